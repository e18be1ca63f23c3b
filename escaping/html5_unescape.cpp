// HTML5 unescape: character references in text content as the HTML standard's tokenizer reads
// them. Numeric references with or without ";" and with the standard's replacements, and the
// named references of the standard's table, the longest name that the text begins with, the
// legacy names without ";" among them; everything else is copied.
#include <cstring>

#include "buffer_append.h"
#include "engine.h"
#include "hex_digits.h"
#include "html5_entities.h"
#include "html_reference.h"
#include "html_unescape.h"
#include "korvane/escaping.h"

namespace korvane {
namespace {

using html5::Html5Entity;
using html_reference::Decoded;

inline constexpr uint32_t kReplacementCharacter = 0xFFFD;
inline constexpr uint32_t kLastCodePoint = 0x10FFFF;

// The character a numeric reference stands for: U+FFFD for 0, a surrogate or a value past the
// last code point; the windows-1252 character for 0x80-0x9F; the value itself for every other,
// control characters and noncharacters included.
constexpr uint32_t numeric_character(uint32_t v) {
    if (v == 0 || v > kLastCodePoint || (v >= 0xD800 && v <= 0xDFFF)) return kReplacementCharacter;
    if (v >= 0x80 && v <= 0x9F) return html5::HTML5_WINDOWS_1252[v - 0x80];
    return v;
}
static_assert(numeric_character(0x80) == 0x20AC && numeric_character(0x81) == 0x81);

// "#" at s[0] (n >= 1 bytes at `s`): decimal digits, or "x"/"X" and hex digits, at least one,
// then ";" if it is there. Returns the bytes covered, or 0 when no digit comes.
inline uint64_t read_number(const uint8_t *s, uint64_t n, Decoded &out) {
    if (n < 2) return 0;
    const bool hex = (s[1] | 0x20) == 'x';
    const uint32_t base = hex ? 16 : 10;
    const uint64_t first = hex ? 2 : 1;
    uint64_t k = first;
    uint32_t v = 0;
    for (; k < n; ++k) {
        const uint32_t d = HEX_DIGIT_VALUE[s[k]];
        if (d >= base) break;  // not a digit of the base (NOT_HEX_DIGIT included)
        v = v * base + d;      // v stays at most kLastCodePoint + 1 before this
        if (v > kLastCodePoint) v = kLastCodePoint + 1;
    }
    if (k == first) return 0;
    if (k < n && s[k] == ';') ++k;
    out = html_reference::encode_code_point(numeric_character(v));
    return k;
}

// The longest name, ";" included where it has one, that the `n` bytes at `s` begin with. The
// run of name bytes is read once (at most one byte past the longest name), hashing on the way:
// a name with ";" can only be the whole run, a legacy name only a prefix of it of at most
// HTML5_LEGACY_NAME_MAX bytes. Returns the bytes covered, or 0.
inline uint64_t read_name(const uint8_t *s, uint64_t n, const Html5Entity *&found) {
    const uint64_t limit = n < html5::HTML5_NAME_MAX + 1 ? n : html5::HTML5_NAME_MAX + 1;
    uint32_t prefix_hash[html5::HTML5_LEGACY_NAME_MAX + 1];
    uint32_t h = html5::HTML5_FNV_OFFSET;
    uint64_t run = 0;
    for (; run < limit && html5::is_name_byte(s[run]); ++run) {
        h = html5::hash_step(h, s[run]);
        if (run < html5::HTML5_LEGACY_NAME_MAX) prefix_hash[run + 1] = h;
    }
    if (run < n && s[run] == ';' && run >= html5::HTML5_NAME_MIN && run <= html5::HTML5_NAME_MAX) {
        found = html5::find_name(s, static_cast<uint32_t>(run), h);
        if (found != nullptr) return run + 1;
    }
    for (uint64_t len = run < html5::HTML5_LEGACY_NAME_MAX ? run : html5::HTML5_LEGACY_NAME_MAX;
         len >= html5::HTML5_NAME_MIN; --len) {
        found = html5::find_name(s, static_cast<uint32_t>(len), prefix_hash[len]);
        if (found != nullptr && found->legacy != 0) return len;
    }
    return 0;
}

// At the "&" at `a`: writes what the reference there stands for (or the "&" alone, when there
// is none) at `out`, which has room for 8 bytes, and returns their number, 1 to 7; `*next` is
// the position after the reference, or after the "&", whose following bytes are then read as
// text.
inline uint8_t reference_stop(const uint8_t *src, uint64_t a, uint64_t size, uint8_t *out,
                              uint64_t *next) {
    // The reference may run to the end of the input, no further.
    const uint8_t *s = src + a + 1;
    const uint64_t n = size - a - 1;
    if (n != 0 && s[0] == '#') {
        Decoded d{};
        const uint64_t used = read_number(s, n, d);
        if (used != 0) {
            html_reference::put_word(out, d.word);
            *next = a + 1 + used;
            return d.count;
        }
    } else if (n != 0) {
        const Html5Entity *e = nullptr;
        const uint64_t used = read_name(s, n, e);
        if (used != 0) {
            std::memcpy(out, e->value, sizeof e->value);
            *next = a + 1 + used;
            return e->value_length;
        }
    }
    out[0] = '&';
    *next = a + 1;
    return 1;
}

// The reader of the copy with replacement texts.
uint8_t read_reference(const uint8_t *src, uint64_t a, uint64_t size, uint8_t *out,
                       uint64_t *next) {
    return reference_stop(src, a, size, out, next);
}

constexpr StopTexts kUnescapeTexts = make_stop_reader(HTML_AMPERSANDS, read_reference);

struct Html5Unescape : UnescaperDefaults {
    static uint64_t blocks(const EscapeKernels &k, mox_buf *ob, const uint8_t *src, uint64_t i,
                           uint64_t size) {
        return k.copy_texts(kUnescapeTexts, ob, src, i, size);
    }
    static uint64_t next(const EscapeKernels &k, const uint8_t *src, uint64_t i, uint64_t size) {
        return k.scan(HTML_AMPERSANDS, src, i, size);
    }
    // One byte is appended on its own, several with one append.
    static uint64_t put_stop(mox_buf *ob, const uint8_t *src, uint64_t a, uint64_t size) {
        uint8_t text[8];
        uint64_t next;
        const uint8_t n = reference_stop(src, a, size, text, &next);
        if (n == 1) {
            put_byte(ob, text[0]);
        } else {
            put_bytes(ob, text, n);
        }
        return next;
    }
};

}  // namespace
}  // namespace korvane

extern "C" {

int korvane_unescape_html5(mox_buf *ob, const uint8_t *src, uint64_t size) {
    return korvane::run_escaper<korvane::Html5Unescape>(ob, src, size);
}

}  // extern "C"
