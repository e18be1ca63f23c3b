// XML escape: markup characters become entity references, well-formed UTF-8 of XML characters
// is copied, and every byte or sequence that is neither becomes "?".
#include "escaping/xml_escape.h"

#include "escaping/buffer_append.h"
#include "escaping/engine.h"
#include "escaping/split_rules.h"
#include "korvane/escaping.h"
#include "simd/utf8.h"

namespace korvane {
namespace {

// The characters of well-formed UTF-8 that XML refuses: U+FFFE and U+FFFF (the others it
// refuses are ASCII control bytes, in the table).
constexpr bool is_xml_noncharacter(uint32_t cp) {
    return cp == 0xFFFE || cp == 0xFFFF;
}
static_assert(simd::utf8_lead(0xEF).length == 3, "U+FFFE and U+FFFF are three bytes long");

// A lead byte announces the length its high bits give (XML_LOOKUP_TABLE); the sequence is an XML
// character when it is well-formed UTF-8 of that length (no overlong form, no surrogate,
// nothing above U+10FFFF) and no noncharacter XML refuses.
constexpr bool is_xml_char(const uint8_t *seq, unsigned n, uint32_t cp) {
    const simd::Utf8Lead lead = simd::utf8_lead(seq[0]);
    return lead.length == n && seq[1] >= lead.second_lo && seq[1] <= lead.second_hi &&
           !is_xml_noncharacter(cp);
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
        if (!simd::is_utf8_continuation(b)) return {false, p + k};
        cp = (cp << 6) | (b & 0x3Fu);
    }
    return {is_xml_char(src + p, n, cp), p + n};
}

// The run takes copied bytes and well-formed sequences of XML characters; it ends at the first
// byte to write a text for, or at a sequence that is rejected. The reservation comes first, for
// every input, and the result is never 0.
struct XmlEscape : EscaperDefaults, BlocksBy<&EscapeKernels::xml, XML_ESCAPING> {
    static constexpr bool kReserveFirst = true;
    static constexpr bool kZeroWhenUnchanged = false;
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

// ---- Input in pieces: the split rule (see escaping/split_rules.h) -----------------------------

using namespace pieces;

constexpr bool is_xml_lead(uint8_t cls) {
    return cls >= XML_LEAD2 && cls <= XML_LEAD4;
}
static_assert(XML_LEAD4 == 4, "the longest sequence a lead byte announces has four bytes");

// Every byte that is not a continuation byte starts a decision of its own (a sequence that
// breaks off gives back the byte that broke it). Continuation bytes are never leads.
constexpr bool continuation_bytes_lead_nothing() {
    for (unsigned b = 0x80; b <= 0xBF; ++b) {
        if (is_xml_lead(XML_LOOKUP_TABLE[b])) return false;
    }
    return true;
}
static_assert(continuation_bytes_lead_nothing());

uint64_t xml_escape_prefix(const uint8_t *src, uint64_t size) {
    // A lead byte whose sequence would run past the end of the prefix: cut short there, its
    // lead and each continuation byte become a "?" of their own; read on, the lead and the
    // continuation bytes after it are copied or become one "?" together. The two agree only
    // when the byte after the lead is known (in the piece) and is no continuation byte. Only
    // the last three bytes of a prefix can hold such a lead. Cutting before it may cut short a
    // sequence that began just before, so the rule is applied again to what is left: a row of
    // leads each followed by too few continuation bytes is held back as far as it goes.
    uint64_t cut = size;
    for (;;) {
        uint64_t next = cut;
        for (uint64_t p = cut > 3 ? cut - 3 : 0; p < cut; ++p) {
            const uint8_t cls = XML_LOOKUP_TABLE[src[p]];
            if (!is_xml_lead(cls) || p + cls <= cut) continue;
            if (p + 1 == size || is_continuation(src[p + 1])) {
                next = p;
                break;
            }
        }
        if (next == cut) return cut;
        cut = next;
    }
}

}  // namespace
}  // namespace korvane

KORVANE_ESCAPER_ENTRY_POINTS(escape, xml, korvane::XmlEscape, korvane::xml_escape_prefix)
