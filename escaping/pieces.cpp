// Input in pieces: for each escaper and unescaper, the longest prefix of a piece of text whose
// output cannot change whatever text follows it, so that a text read in pieces can be escaped
// piece by piece and give exactly the output of the whole.
//
// Every escaper reads its input as a row of decisions (a run of bytes, one byte, a sequence, an
// escape or a reference). A prefix may be escaped on its own when it ends where a decision ends
// and when no decision inside it looks at, or counts, the bytes after its end. Each function
// below finds the first decision that could still change and cuts the piece before it; what it
// holds back is carried to the next call. Each rule reads the escaper's own tables.
#include <cstring>

#include "escaping/hex_digits.h"
#include "escaping/html5_entities.h"
#include "escaping/html_entities.h"
#include "escaping/html_unescape.h"
#include "escaping/js.h"
#include "escaping/percent.h"
#include "escaping/xml_escape.h"
#include "korvane/escaping.h"

// The names here are in a namespace of their own, so that they can sit beside the escapers'
// internal headers whatever those add.
namespace korvane::pieces {
namespace {

// ---- JavaScript ------------------------------------------------------------------------------

// Escaping decides a byte by itself and by the byte before it: "/" and "!" after "<", and a line
// feed after a carriage return (the pair is one line break). So the last byte of a piece waits
// for the next one when it is the "<" that changes the byte after it, or a carriage return that
// may take a line feed with it.
static_assert(JS_ESCAPE[kJsLess] == kJsPlain);
constexpr bool js_waits_for_next(uint8_t b) {
    return b == kJsLess || JS_ESCAPE[b] == kJsCarriageReturn;
}

// A backslash escapes the byte after it when that byte is one of the letters of JS_UNESCAPE; a
// backslash is one of them, so backslashes pair up from the left.
inline constexpr uint8_t kJsBackslash = '\\';
static_assert(JS_BACKSLASH[kJsBackslash] == 1 && count_nonzero(JS_BACKSLASH) == 1);
static_assert(JS_UNESCAPE[kJsBackslash] == kJsBackslash);

// ---- XML -------------------------------------------------------------------------------------

constexpr bool is_continuation(uint8_t b) {
    return (b & 0xC0) == 0x80;
}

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

// ---- Percent-encoding ------------------------------------------------------------------------

inline constexpr uint8_t kPercent = '%';
static_assert(URI_UNESCAPE[kPercent] == kUnescapeEscape &&
              URL_UNESCAPE[kPercent] == kUnescapeEscape);
static_assert(count_value(URI_UNESCAPE, kUnescapeEscape) == 1 &&
              count_value(URL_UNESCAPE, kUnescapeEscape) == 1);
// A hex digit is never "%": the digits of an escape never start one.
static_assert(HEX_DIGIT_VALUE[kPercent] == NOT_HEX_DIGIT);

inline bool is_hex_digit(uint8_t b) {
    return HEX_DIGIT_VALUE[b] != NOT_HEX_DIGIT;
}

// "%" with two hex digits is an escape, "%" with anything else a "%". Either needs the two
// bytes after the "%" inside the input.
uint64_t percent_prefix(const uint8_t *src, uint64_t size) {
    if (size >= 1 && src[size - 1] == kPercent) return size - 1;
    if (size >= 2 && src[size - 2] == kPercent && is_hex_digit(src[size - 1])) return size - 2;
    return size;
}

// ---- HTML references -------------------------------------------------------------------------

inline constexpr uint8_t kAmpersand = '&';
static_assert(HTML_UNESCAPE_TABLE[kAmpersand] == 1 && count_nonzero(HTML_UNESCAPE_TABLE) == 1);
inline constexpr uint8_t kNumberSign = '#';
inline constexpr uint8_t kSemicolon = ';';
inline constexpr uint8_t kSpace = ' ';

// The named reading looks at the first bytes after the "&" only: a name of up to the longest
// entity name and its ";".
inline constexpr uint64_t kNamedWindow = 9;
static_assert(kNamedWindow == HTML_ENTITY_MAX_LENGTH + 1);

// No entity name begins with "#", holds a ";" or a space, or holds an "&": so a numeric
// reference never reads as a named one, a name ends at the first ";" or space, and every "&"
// of the input starts a decision of its own (recognised references hold no "&").
constexpr bool entity_names_are_plain() {
    for (const html_entity &e : wordlist) {
        if (e.name == nullptr) continue;
        if (e.name[0] == kNumberSign) return false;
        for (const char *c = e.name; *c != '\0'; ++c) {
            const auto b = static_cast<uint8_t>(*c);
            if (b == kSemicolon || b == kSpace || b == kAmpersand) return false;
        }
    }
    return true;
}
static_assert(entity_names_are_plain());

inline bool is_decimal_digit(uint8_t b) {
    return b >= '0' && b <= '9';
}

// True when the `n` bytes are the start of some entity name (1 <= n <= the longest name).
bool starts_an_entity_name(const uint8_t *s, uint64_t n) {
    for (uint32_t slot = 0; slot < HTML_ENTITY_SLOTS; ++slot) {
        if (lengthtable[slot] >= n && std::memcmp(wordlist[slot].name, s, n) == 0) return true;
    }
    return false;
}

// Whether the reading of the "&" before `s` (with `n` bytes after it in the piece) is the same
// for every text that may follow the piece.
bool reference_settled(const uint8_t *s, uint64_t n) {
    if (n == 0) return false;  // a lone "&" at the end may begin anything
    if (s[0] == kNumberSign) {
        // "#", then decimal digits, or "x"/"X" and hex digits, then ";": settled by the first
        // byte after the digits, reference or not. Any number of digits may come.
        if (n == 1) return false;
        uint64_t k;
        bool hex;
        if (is_decimal_digit(s[1])) {
            hex = false;
            k = 1;
        } else if (s[1] == 'x' || s[1] == 'X') {
            hex = true;
            k = 2;
        } else {
            return true;  // not a reference, whatever follows
        }
        while (k < n && (hex ? is_hex_digit(s[k]) : is_decimal_digit(s[k])))
            ++k;
        return k < n;
    }
    // A name: settled once the window lies in the piece, or a ";" or space inside it ends the
    // attempt. Before that only a name that may still be completed can change the reading.
    if (n >= kNamedWindow) return true;
    for (uint64_t j = 2; j < n; ++j) {
        if (s[j] == kSemicolon || s[j] == kSpace) return true;
    }
    return !starts_an_entity_name(s, n);
}

// The "&" whose numeric reference runs with its digits to the end of the piece, if any (it may
// lie far back: a number may have any count of digits), or `size`.
uint64_t numeric_reference_at_end(const uint8_t *src, uint64_t size) {
    uint64_t p = size;
    while (p > 0 && is_hex_digit(src[p - 1]))
        --p;
    if (p >= 2 && src[p - 1] == kNumberSign && src[p - 2] == kAmpersand) return p - 2;
    if (p >= 3 && (src[p - 1] == 'x' || src[p - 1] == 'X') && src[p - 2] == kNumberSign &&
        src[p - 3] == kAmpersand) {
        return p - 3;
    }
    return size;
}

// ---- HTML5 references ------------------------------------------------------------------------

// A reading of the HTML5 unescaper looks at the bytes after its "&" up to the first one that is
// no letter or digit (a number's digits, the "x" of a hex number and a name are all letters and
// digits), and at that byte, which ends it. So only the last "&" of a piece can still wait for
// the next piece: the reading of any other one ends at the latest at the next "&".
static_assert(!html5::is_name_byte(kAmpersand) && !html5::is_name_byte(kNumberSign) &&
              !html5::is_name_byte(kSemicolon));
static_assert(html5::is_name_byte('x') && html5::is_name_byte('X'));

uint64_t html5_unescape_prefix(const uint8_t *src, uint64_t size) {
    uint64_t p = size;  // the letters and digits that reach the end start at p
    while (p > 0 && html5::is_name_byte(src[p - 1]))
        --p;
    const uint8_t *run = src + p;
    const uint64_t n = size - p;
    if (p >= 1 && src[p - 1] == kAmpersand) {
        // A name: it may still grow while it begins some name of the table.
        if (n == 0 || (n <= html5::HTML5_NAME_MAX && html5::begins_a_name(run, n))) return p - 1;
        return size;
    }
    if (p >= 2 && src[p - 1] == kNumberSign && src[p - 2] == kAmpersand) {
        // A number: its digits may go on, and its ";" may come. Settled by a byte after the
        // digits inside the piece.
        const bool hex = n >= 1 && (run[0] == 'x' || run[0] == 'X');
        for (uint64_t k = hex ? 1 : 0; k < n; ++k) {
            if (hex ? !is_hex_digit(run[k]) : !is_decimal_digit(run[k])) return size;
        }
        return p - 2;
    }
    return size;
}

uint64_t js_escape_prefix(const uint8_t *src, uint64_t size) {
    return size > 0 && js_waits_for_next(src[size - 1]) ? size - 1 : size;
}

uint64_t js_unescape_prefix(const uint8_t *src, uint64_t size) {
    // The backslashes at the end pair up from the first of them (the byte before it is no
    // backslash, or the piece starts there); an odd one out waits for the byte it escapes.
    uint64_t run = 0;
    while (run < size && src[size - 1 - run] == kJsBackslash)
        ++run;
    return run % 2 == 1 ? size - 1 : size;
}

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

uint64_t html_unescape_prefix(const uint8_t *src, uint64_t size) {
    // The first "&" whose reading may still change. A named reading is settled within the
    // window after its "&", so only the last ones can wait, and the one numeric reference whose
    // digits reach the end.
    uint64_t cut = size;
    const uint64_t numeric = numeric_reference_at_end(src, size);
    if (numeric < size && !reference_settled(src + numeric + 1, size - numeric - 1)) cut = numeric;
    for (uint64_t a = size > kNamedWindow ? size - kNamedWindow : 0; a < cut; ++a) {
        if (src[a] == kAmpersand && !reference_settled(src + a + 1, size - a - 1)) return a;
    }
    return cut;
}

}  // namespace
}  // namespace korvane::pieces

extern "C" {

// The escapers that decide each byte by itself: every piece may be escaped whole.
uint64_t korvane_escape_html_prefix(const uint8_t *src, uint64_t size) {
    (void)src;
    return size;
}

uint64_t korvane_escape_uri_prefix(const uint8_t *src, uint64_t size) {
    (void)src;
    return size;
}

uint64_t korvane_escape_url_prefix(const uint8_t *src, uint64_t size) {
    (void)src;
    return size;
}

uint64_t korvane_escape_href_prefix(const uint8_t *src, uint64_t size) {
    (void)src;
    return size;
}

uint64_t korvane_unescape_uri_prefix(const uint8_t *src, uint64_t size) {
    return korvane::pieces::percent_prefix(src, size);
}

uint64_t korvane_unescape_url_prefix(const uint8_t *src, uint64_t size) {
    return korvane::pieces::percent_prefix(src, size);
}

uint64_t korvane_escape_js_prefix(const uint8_t *src, uint64_t size) {
    return korvane::pieces::js_escape_prefix(src, size);
}

uint64_t korvane_unescape_js_prefix(const uint8_t *src, uint64_t size) {
    return korvane::pieces::js_unescape_prefix(src, size);
}

uint64_t korvane_escape_xml_prefix(const uint8_t *src, uint64_t size) {
    return korvane::pieces::xml_escape_prefix(src, size);
}

uint64_t korvane_unescape_html_prefix(const uint8_t *src, uint64_t size) {
    return korvane::pieces::html_unescape_prefix(src, size);
}

uint64_t korvane_unescape_html5_prefix(const uint8_t *src, uint64_t size) {
    return korvane::pieces::html5_unescape_prefix(src, size);
}

}  // extern "C"
