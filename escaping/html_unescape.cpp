// HTML unescape: numeric character references and the named references of the entity table
// become the UTF-8 of their characters; everything else is copied.
#include <cstring>

#include "html_entities.h"
#include "korvane/escaping.h"

namespace korvane {

uint32_t hash_entity(const char *str, uint32_t len) {
    const auto *s = reinterpret_cast<const uint8_t *>(str);
    uint32_t h = len;
    h += asso_values[s[1] + 1u];
    h += asso_values[s[0]];
    h += asso_values[s[len - 1]];
    if (len >= 3) h += asso_values[s[2]];
    if (len >= 5) h += asso_values[s[4]];
    return h;
}

const html_entity *find_entity(const char *str, uint32_t len) {
    if (len < HTML_ENTITY_MIN_LENGTH || len > HTML_ENTITY_MAX_LENGTH) return nullptr;
    const uint32_t h = hash_entity(str, len);
    if (h > HTML_ENTITY_MAX_HASH) return nullptr;
    if (lengthtable[h] != len) return nullptr;
    const html_entity &e = wordlist[h];
    if (e.name == nullptr || e.name[0] != str[0] || std::memcmp(e.name + 1, str + 1, len - 1) != 0)
        return nullptr;
    return &e;
}

namespace {

// First "&" at or after `i`, or `size`.
inline uint64_t find_ampersand(const uint8_t *src, uint64_t i, uint64_t size) {
    const void *hit = std::memchr(src + i, '&', size - i);
    return hit == nullptr ? size : static_cast<uint64_t>(static_cast<const uint8_t *>(hit) - src);
}

// What a recognised reference writes.
struct Decoded {
    uint8_t bytes[4];
    uint8_t count;
};

// Values above the last code point all read as this one, however many digits follow.
inline constexpr uint32_t kOutOfRange = 0x110000;

constexpr int digit_value(uint8_t c, bool hex) {
    if (c >= '0' && c <= '9') return c - '0';
    if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// UTF-8 of a code point; surrogates and values past U+10FFFF cannot be written and give "?".
// U+FFFE and U+FFFF are written like any other.
Decoded encode_code_point(uint32_t v) {
    auto byte = [](uint32_t b) { return static_cast<uint8_t>(b); };
    if (v < 0x80) return {{byte(v)}, 1};
    if (v < 0x800) return {{byte(0xC0 + (v >> 6)), byte(0x80 + (v & 0x3F))}, 2};
    if (v >= 0xD800 && v <= 0xDFFF) return {{'?'}, 1};
    if (v < 0x10000)
        return {{byte(0xE0 + (v >> 12)), byte(0x80 + ((v >> 6) & 0x3F)), byte(0x80 + (v & 0x3F))},
                3};
    if (v <= 0x10FFFF)
        return {{byte(0xF0 + (v >> 18)), byte(0x80 + ((v >> 12) & 0x3F)),
                 byte(0x80 + ((v >> 6) & 0x3F)), byte(0x80 + (v & 0x3F))},
                4};
    return {{'?'}, 1};
}

// "#" digits ";" at `s` (n >= 3, s[0] is "#"): decimal digits, or "x"/"X" and zero or more hex
// digits. Returns the bytes the reference covers, ";" included, or 0 if it is none.
uint64_t read_numeric(const uint8_t *s, uint64_t n, Decoded &out) {
    bool hex;
    uint64_t k;
    if (digit_value(s[1], false) >= 0) {
        hex = false;
        k = 1;
    } else if (s[1] == 'x' || s[1] == 'X') {
        hex = true;
        k = 2;
    } else {
        return 0;
    }
    const uint32_t base = hex ? 16 : 10;
    uint32_t v = 0;
    for (; k < n; ++k) {
        const int d = digit_value(s[k], hex);
        if (d < 0) break;
        v = v * base + static_cast<uint32_t>(d);  // v stays at most kOutOfRange before this
        if (v > 0x10FFFF) v = kOutOfRange;
    }
    if (k == n || s[k] != ';') return 0;
    out = encode_code_point(v);
    return k + 1;
}

// A name of 2 to 8 bytes and ";", within the first 9 bytes at `s`; a space ends the attempt.
// Only the first ";" is tried. Returns the bytes covered, ";" included, or 0.
uint64_t read_named(const uint8_t *s, uint64_t n, Decoded &out) {
    const uint64_t window = n < 9 ? n : 9;
    for (uint64_t j = 2; j < window; ++j) {
        if (s[j] == ' ') return 0;
        if (s[j] == ';') {
            const html_entity *e =
                find_entity(reinterpret_cast<const char *>(s), static_cast<uint32_t>(j));
            if (e == nullptr) return 0;
            std::memcpy(out.bytes, e->value, e->value_len);
            out.count = e->value_len;
            return j + 1;
        }
    }
    return 0;
}

}  // namespace
}  // namespace korvane

extern "C" {

int korvane_unescape_html(mox_buf *ob, const uint8_t *src, uint64_t size) {
    using namespace korvane;
    if (size == 0) return 1;
    uint64_t i = 0;
    while (i < size) {
        const uint64_t a = find_ampersand(src, i, size);
        if (a > i) {
            if (i == 0) {
                if (a == size) return 0;
                mox_buf_try_grow(ob, size, 1);
            }
            mox_buf_put(ob, src + i, a - i);
        }
        if (a == size) break;

        // The reference may run to the end of the input, no further.
        const uint8_t *s = src + a + 1;
        const uint64_t n = size - a - 1;
        Decoded d{};
        if (n >= 3 && s[0] == '#') {
            const uint64_t used = read_numeric(s, n, d);
            if (used != 0) {
                if (d.count == 1) {
                    mox_buf_putc(ob, d.bytes[0]);
                } else {
                    mox_buf_put(ob, d.bytes, d.count);
                }
                i = a + 1 + used;
                continue;
            }
        } else {
            const uint64_t used = read_named(s, n, d);
            if (used != 0) {
                mox_buf_put(ob, d.bytes, d.count);
                i = a + 1 + used;
                continue;
            }
        }
        // Not a reference: the "&" stands for itself and what follows is read as text.
        mox_buf_putc(ob, '&');
        i = a + 1;
    }
    return 1;
}

}  // extern "C"
