// Reading the character reference after an "&" for the HTML5 unescaper and for its block
// kernels, which compile it into their own loops. Internal to the library.
//
// reference_stop is the reader of the rules, the plain level's. reference_stop_flat gives the
// same for every input, faster where 16 bytes follow the "&".
#ifndef KORVANE_ESCAPING_REFERENCES_HTML5_H
#define KORVANE_ESCAPING_REFERENCES_HTML5_H

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "escaping/hex_digits.h"
#include "escaping/html5_entities.h"
#include "escaping/references/html.h"

namespace korvane::html5_reference {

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

// ---- The block kernels' reader ------------------------------------------------------------------
//
// Where at least kFlatReach bytes follow the "&" (inside the block kernels, nearly always), a
// name of 2 to 7 bytes followed by ";" is read from one 8-byte load and found under a key of its
// bytes and its length by one multiplication and a probe or two; a number of up to six digits is
// read without the bounds and the clamp that longer ones need. Whatever falls outside these
// shapes goes to the readers above, so every input gives what reference_stop gives: the plain
// level keeps reference_stop itself, against which the tests hold this one.

inline constexpr uint32_t kFlatNameMax = 7;
inline constexpr uint32_t kFlatBits = 12;
inline constexpr uint32_t kFlatMask = (uint32_t{1} << kFlatBits) - 1;
inline constexpr uint64_t kFlatMultiplier = 0x9E3779B97F4A7C15ull;
inline constexpr uint64_t kFlatReach = 16;

// The names of at most kFlatNameMax bytes by key: the name's bytes in memory order (little
// endian), its length in the top byte; 0 marks an empty slot. Probed linearly.
struct FlatNames {
    std::array<uint64_t, std::size_t{1} << kFlatBits> keys;
    std::array<uint16_t, std::size_t{1} << kFlatBits> entity;  // index in HTML5_ENTITIES
};

constexpr uint32_t flat_slot(uint64_t key) {
    return static_cast<uint32_t>((key * kFlatMultiplier) >> (64 - kFlatBits));
}

constexpr FlatNames make_flat_names() {
    FlatNames f{};
    for (uint32_t i = 0; i < html5::HTML5_NAME_COUNT; ++i) {
        const Html5Entity &e = html5::HTML5_ENTITIES[i];
        if (e.length > kFlatNameMax) continue;
        uint64_t key = uint64_t{e.length} << 56;
        for (uint32_t k = 0; k < e.length; ++k)
            key |= uint64_t{static_cast<uint8_t>(html5::HTML5_NAME_BYTES[e.name + k])} << (8 * k);
        uint32_t slot = flat_slot(key);
        while (f.keys[slot] != 0)
            slot = (slot + 1) & kFlatMask;
        f.keys[slot] = key;
        f.entity[slot] = static_cast<uint16_t>(i);
    }
    return f;
}
inline constexpr FlatNames kFlatNames = make_flat_names();
static_assert(html5::HTML5_NAME_COUNT < 65536);

// s[0..8) holds the name and its ";" (at s[2] to s[7]), or the flat reading does not apply.
inline uint64_t read_name_flat(const uint8_t *s, uint64_t n, const Html5Entity *&found) {
    uint64_t word;
    std::memcpy(&word, s, 8);
    const uint64_t semicolons = html_reference::bytes_equal(word, ';') & ~uint64_t{0xFFFF};
    if (semicolons == 0) return read_name(s, n, found);
    const uint32_t j = html_reference::first_flagged(semicolons);  // the name is s[0..j)
    const uint64_t key = (word & ((uint64_t{1} << (8 * j)) - 1)) | uint64_t{j} << 56;
    for (uint32_t slot = flat_slot(key);; slot = (slot + 1) & kFlatMask) {
        const uint64_t k = kFlatNames.keys[slot];
        if (k == key) {
            // A name matched: its bytes are letters and digits, and the ";" after them ends
            // the run, so it is the longest match.
            found = &html5::HTML5_ENTITIES[kFlatNames.entity[slot]];
            return j + 1;
        }
        if (k == 0) return read_name(s, n, found);  // a byte that no name holds, or a legacy name
    }
}

// "#" at s[0], with kFlatReach bytes at `s`: at most kFlatMostDigits digits are read here, a
// number of more goes to read_number.
inline uint64_t read_number_flat(const uint8_t *s, uint64_t n, Decoded &out) {
    const bool hex = (s[1] | 0x20) == 'x';
    const uint8_t *first = s + 1 + hex;  // the digits
    uint32_t v;
    const uint32_t k = html_reference::read_digits_flat(first, hex ? 16 : 10, v);
    if (k > html_reference::kFlatMostDigits) return read_number(s, n, out);
    if (k == 0) return 0;
    out = html_reference::encode_code_point(numeric_character(v));
    return 1 + hex + k + (first[k] == ';');
}

// reference_stop, by the readers above where kFlatReach bytes follow the "&".
inline uint8_t reference_stop_flat(const uint8_t *src, uint64_t a, uint64_t size, uint8_t *out,
                                   uint64_t *next) {
    const uint64_t n = size - a - 1;
    if (std::endian::native != std::endian::little || n < kFlatReach)
        return reference_stop(src, a, size, out, next);
    const uint8_t *s = src + a + 1;
    if (s[0] == '#') {
        Decoded d{};
        const uint64_t used = read_number_flat(s, n, d);
        html_reference::put_word(out, used != 0 ? d.word : uint32_t{'&'});
        *next = a + 1 + used;
        return used != 0 ? d.count : 1;
    }
    const Html5Entity *e = nullptr;
    const uint64_t used = read_name_flat(s, n, e);
    if (used == 0) {
        out[0] = '&';
        *next = a + 1;
        return 1;
    }
    std::memcpy(out, e->value, sizeof e->value);
    *next = a + 1 + used;
    return e->value_length;
}

}  // namespace korvane::html5_reference

#endif
