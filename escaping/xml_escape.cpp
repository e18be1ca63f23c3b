// XML escape: markup characters become entity references, well-formed UTF-8 of XML characters
// is copied, and every byte or sequence that is neither becomes "?".
#include "escaping/xml_escape.h"

#include "escaping/buffer_append.h"
#include "escaping/engine.h"
#include "korvane/escaping.h"

namespace korvane {
namespace {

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

// The run takes copied bytes and well-formed sequences of XML characters; it ends at the first
// byte to write a text for, or at a sequence that is rejected. The reservation comes first, for
// every input, and the result is never 0.
struct XmlEscape : EscaperDefaults {
    static constexpr bool kReserveFirst = true;
    static constexpr bool kZeroWhenUnchanged = false;
    static BlockEnd blocks(const EscapeKernels &k, const uint8_t *src, uint64_t i, uint64_t size,
                           uint8_t *out, uint8_t *out_end) {
        return k.xml(XML_ESCAPING, src, i, size, out, out_end);
    }
    static uint64_t next(const EscapeKernels &k, const uint8_t *src, uint64_t i, uint64_t size) {
        for (uint64_t stop = i;;) {
            stop = k.scan(XML_STOPS, src, stop, size);
            if (stop == size) return size;
            const uint8_t cls = XML_LOOKUP_TABLE[src[stop]];
            if (cls < XML_LEAD2 || cls > XML_LEAD4) return stop;
            const SequenceCheck seq = check_sequence(src, stop, size, cls);
            if (!seq.valid) return stop;
            stop = seq.next;
        }
    }
    // A markup character or an invalid byte, or a lead byte whose sequence next() rejected.
    static uint64_t put_stop(mox_buf *ob, const uint8_t *src, uint64_t j, uint64_t size) {
        const uint8_t cls = XML_LOOKUP_TABLE[src[j]];
        uint8_t code = cls;
        uint64_t next = j + 1;
        if (cls >= XML_LEAD2 && cls <= XML_LEAD4) {
            code = XML_INVALID;
            next = check_sequence(src, j, size, cls).next;
        }
        put_bytes(ob, XML_ESCAPE_STRINGS[code].data(), XML_ESCAPE_STRINGS[code].size());
        return next;
    }
};

}  // namespace
}  // namespace korvane

extern "C" {

int korvane_escape_xml(mox_buf *ob, const uint8_t *src, uint64_t size) {
    return korvane::run_escaper<korvane::XmlEscape>(ob, src, size);
}

}  // extern "C"
