// XML escape: markup characters become entity references, well-formed UTF-8 of XML characters
// is copied, and every byte or sequence that is neither becomes "?".
#include "xml_escape.h"

#include "korvane/escaping.h"

namespace korvane {
namespace {

// First position at or after `i` whose byte is not simply copied, or `size`. Lead bytes stop
// the scan too: their sequence is checked by the caller.
inline uint64_t find_xml_special(const uint8_t *src, uint64_t i, uint64_t size) {
    while (i < size && XML_LOOKUP_TABLE[src[i]] == XML_COPY)
        ++i;
    return i;
}

// The code points that a well-formed sequence of `n` bytes may carry and that XML allows:
// no overlong forms, no surrogates, not U+FFFE or U+FFFF, nothing above U+10FFFF.
constexpr bool is_xml_char_of_length(uint32_t cp, unsigned n) {
    switch (n) {
        case 2:
            return cp > 0x7F;
        case 3:
            return cp >= 0x800 && cp <= 0xFFFD && !(cp >= 0xD800 && cp <= 0xDFFF);
        default:
            return cp >= 0x10000 && cp <= 0x10FFFF;
    }
}

struct SequenceCheck {
    bool valid;
    uint64_t next;  // position after the sequence, or after what a rejected one covers
};

// Checks the sequence that the lead byte at `p` announces, `n` bytes long (2 to 4).
// A sequence cut off by the end of the input covers only its lead byte, so each continuation
// byte after it is replaced on its own. A byte that is not a continuation byte ends the
// sequence before it: the lead and the continuation bytes so far are rejected together, and
// that byte is looked at again by itself (it may be markup or the lead of a good sequence).
// A complete sequence outside the range for its length is rejected whole.
SequenceCheck check_sequence(const uint8_t *src, uint64_t p, uint64_t size, unsigned n) {
    if (size - p < n) return {false, p + 1};
    uint32_t cp = src[p] & (0xFFu >> n);
    for (unsigned k = 1; k < n; ++k) {
        const uint8_t b = src[p + k];
        if ((b & 0xC0) != 0x80) return {false, p + k};
        cp = (cp << 6) | (b & 0x3Fu);
    }
    return {is_xml_char_of_length(cp, n), p + n};
}

}  // namespace
}  // namespace korvane

extern "C" {

int korvane_escape_xml(mox_buf *ob, const uint8_t *src, uint64_t size) {
    using namespace korvane;
    mox_buf_try_grow(ob, size * 12 / 10, 1);
    if (size == 0) return 1;
    uint64_t i = 0;
    while (i < size) {
        // The run takes copied bytes and valid sequences up to the first thing to write.
        uint64_t stop = i;
        uint8_t code = XML_COPY;
        uint64_t next = size;
        for (;;) {
            stop = find_xml_special(src, stop, size);
            if (stop == size) break;
            const uint8_t cls = XML_LOOKUP_TABLE[src[stop]];
            if (cls >= XML_LEAD2 && cls <= XML_LEAD4) {
                const SequenceCheck seq = check_sequence(src, stop, size, cls);
                if (seq.valid) {
                    stop = seq.next;
                    continue;
                }
                code = XML_INVALID;
                next = seq.next;
            } else {
                code = cls;
                next = stop + 1;
            }
            break;
        }
        if (stop > i) mox_buf_put(ob, src + i, stop - i);
        if (stop == size) return 1;
        mox_buf_puts(ob, XML_ESCAPE_STRINGS[code].data());
        i = next;
    }
    return 1;
}

}  // extern "C"
