// Reading the character reference after an "&", for the HTML unescaper and for its block
// kernels, which compile it into their own loops. Internal to the library.
//
// reference_stop is the reader of the rules, the plain level's. reference_stop_flat gives the
// same for every input, faster where 16 bytes follow the "&".
#ifndef KORVANE_ESCAPING_REFERENCES_HTML_H
#define KORVANE_ESCAPING_REFERENCES_HTML_H

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "escaping/hex_digits.h"
#include "escaping/html_entities.h"

namespace korvane::html_reference {

// What a recognised reference writes: `count` bytes, byte k in bits 8k to 8k + 7 of `word`.
struct Decoded {
    uint32_t word;
    uint8_t count;
};

// Stores the four bytes of a Decoded word at `out`, in order.
inline void put_word(uint8_t *out, uint32_t word) {
    const uint32_t ordered =
        std::endian::native == std::endian::little ? word : __builtin_bswap32(word);
    std::memcpy(out, &ordered, 4);
}

// Values above the last code point all read as this one, however many digits follow.
inline constexpr uint32_t kOutOfRange = 0x110000;

// UTF-8 of a code point; surrogates and values past U+10FFFF cannot be written and give "?".
// U+FFFE and U+FFFF are written like any other.
inline Decoded encode_code_point(uint32_t v) {
    // Lead byte first, each next byte eight bits up.
    if (v < 0x80) return {v, 1};
    if (v < 0x800) return {(0xC0 + (v >> 6)) | (0x80 + (v & 0x3F)) << 8, 2};
    if (v >= 0xD800 && v <= 0xDFFF) return {'?', 1};
    if (v < 0x10000) {
        return {(0xE0 + (v >> 12)) | (0x80 + ((v >> 6) & 0x3F)) << 8 | (0x80 + (v & 0x3F)) << 16,
                3};
    }
    if (v <= 0x10FFFF) {
        return {(0xF0 + (v >> 18)) | (0x80 + ((v >> 12) & 0x3F)) << 8 |
                    (0x80 + ((v >> 6) & 0x3F)) << 16 | (0x80 + (v & 0x3F)) << 24,
                4};
    }
    return {'?', 1};
}

// The replacement of an entity as a Decoded word.
constexpr Decoded entity_value(const html_entity &e) {
    return {uint32_t{e.value[0]} | uint32_t{e.value[1]} << 8 | uint32_t{e.value[2]} << 16,
            e.value_len};
}

// ---- Reading a reference ----------------------------------------------------------------------
//
// A named reference is read a word at a time: the first ";" among s[2..8] and any space before
// it are found in one step each, and the name is compared with its table entry in one step,
// against the entry's name packed into eight bytes. Both readers serve the escaper's own loop
// and the block kernels alike.

// The names by slot, packed into eight bytes each (zero beyond the name) in memory order.
inline constexpr std::array<uint64_t, HTML_ENTITY_SLOTS> kPackedNames = [] {
    std::array<uint64_t, HTML_ENTITY_SLOTS> packed{};
    for (uint32_t slot = 0; slot < HTML_ENTITY_SLOTS; ++slot) {
        const char *name = wordlist[slot].name;
        if (name == nullptr) continue;
        uint64_t word = 0;
        for (uint32_t k = 0; k < 8 && name[k] != '\0'; ++k) {
            const uint32_t shift = std::endian::native == std::endian::little ? 8 * k : 56 - 8 * k;
            word |= uint64_t{static_cast<uint8_t>(name[k])} << shift;
        }
        packed[slot] = word;
    }
    return packed;
}();
static_assert(std::endian::native == std::endian::little ||
              std::endian::native == std::endian::big);

// The first `len` bytes of a word loaded from memory (the rest cleared).
inline uint64_t leading_bytes(uint64_t word, uint32_t len) {
    if (len >= 8) return word;
    const uint64_t keep = (uint64_t{1} << (8 * len)) - 1;
    return std::endian::native == std::endian::little ? word & keep
                                                      : word & ~(~uint64_t{0} >> (8 * len));
}

// Bit 8k + 7 set for the bytes of `word` equal to `c`; exact up to and including the first one.
inline uint64_t bytes_equal(uint64_t word, uint8_t c) {
    const uint64_t x = word ^ (0x0101010101010101ull * c);
    return (x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull;
}

// Byte index, in memory order, of the lowest-addressed byte flagged in `bits`.
inline uint32_t first_flagged(uint64_t bits) {
    return std::endian::native == std::endian::little
               ? static_cast<uint32_t>(__builtin_ctzll(bits)) / 8
               : static_cast<uint32_t>(__builtin_clzll(bits)) / 8;
}

// Up to eight bytes from `p`, as many as `n` allows, in memory order; zero beyond them. With
// `Whole`, the caller knows all eight are there: one load.
template <bool Whole>
inline uint64_t load_up_to_8(const uint8_t *p, uint64_t n) {
    uint64_t word = 0;
    std::memcpy(&word, p, Whole || n >= 8 ? 8 : n);
    return word;
}

// A name of 2 to 8 bytes and ";", within the first 9 bytes at `s` (of `n`); a space ends the
// attempt. Only the first ";" is tried. Returns the bytes covered, ";" included, or 0. `Whole`:
// all 9 bytes are there (the common case, compiled apart so its loads are single moves).
template <bool Whole>
inline __attribute__((always_inline)) uint64_t read_named(const uint8_t *s, uint64_t n,
                                                          Decoded &out) {
    if (!Whole && n < 3) return 0;
    const uint64_t word =
        load_up_to_8<Whole>(s + 1, n - 1);  // s[1..8]; a zero is neither ";" nor " "
    const uint64_t from_second = std::endian::native == std::endian::little
                                     ? ~uint64_t{0xFF}
                                     : ~(uint64_t{0xFF} << 56);  // s[2..8]
    const uint64_t semicolons = bytes_equal(word, ';') & from_second;
    if (semicolons == 0) return 0;
    const uint32_t j = first_flagged(semicolons) + 1;  // the name is s[0..j-1]
    const uint64_t spaces = bytes_equal(word, ' ') & from_second;
    if (spaces != 0 && first_flagged(spaces) + 1 < j) return 0;
    const uint32_t h = hash_entity(reinterpret_cast<const char *>(s), j);
    if (h > HTML_ENTITY_MAX_HASH || lengthtable[h] != j) return 0;
    if (leading_bytes(load_up_to_8<Whole>(s, n), j) != kPackedNames[h]) return 0;
    out = entity_value(wordlist[h]);
    return j + 1;
}

// "#" digits ";" at `s` (n >= 3, s[0] is "#"): decimal digits, or "x"/"X" and zero or more hex
// digits. Returns the bytes the reference covers, ";" included, or 0 if it is none.
inline __attribute__((always_inline)) uint64_t read_numeric(const uint8_t *s, uint64_t n,
                                                            Decoded &out) {
    const bool hex = s[1] == 'x' || s[1] == 'X';
    const uint32_t base = hex ? 16 : 10;
    if (!hex && HEX_DIGIT_VALUE[s[1]] >= 10) return 0;
    uint64_t k = hex ? 2 : 1;
    uint32_t v = 0;
    for (; k < n; ++k) {
        const uint32_t d = HEX_DIGIT_VALUE[s[k]];
        if (d >= base) break;  // not a digit of the base (NOT_HEX_DIGIT included)
        v = v * base + d;      // v stays at most kOutOfRange before this
        if (v > 0x10FFFF) v = kOutOfRange;
    }
    if (k == n || s[k] != ';') return 0;
    out = encode_code_point(v);
    return k + 1;
}

// At the "&" at `a`: writes what the reference there stands for (or the "&" alone, when none is
// recognised) at `out` and returns the number of bytes, 1 to 4; `*next` is the position after
// the reference's ";", or after the "&", whose following bytes are then read as text.
inline __attribute__((always_inline)) uint8_t reference_stop(const uint8_t *src, uint64_t a,
                                                             uint64_t size, uint8_t *out,
                                                             uint64_t *next) {
    // The reference may run to the end of the input, no further.
    const uint8_t *s = src + a + 1;
    const uint64_t n = size - a - 1;
    Decoded d{};
    const uint64_t used = n >= 3 && s[0] == '#' ? read_numeric(s, n, d)
                          : n >= 9              ? read_named<true>(s, n, d)
                                                : read_named<false>(s, n, d);
    if (used != 0) {
        put_word(out, d.word);
        *next = a + 1 + used;
        return d.count;
    }
    out[0] = '&';
    *next = a + 1;
    return 1;
}

// ---- The block kernels' reader ------------------------------------------------------------------
//
// Where at least 16 bytes follow the "&" (inside the block kernels, nearly always), a name of
// 2 to 7 bytes is read from one 8-byte load and found by a multiplicative hash of its bytes and
// its length packed into one word: one multiplication, two table reads and one comparison, in
// place of the five reads of hash_entity and the comparison with the slot's name; and a number
// of up to six digits is read without the bound and the clamp that longer ones need. Whatever
// falls outside these shapes goes to the readers above, so every input gives what
// reference_stop gives. The plain level keeps reference_stop itself, against which the tests
// hold this one.

// The most digits a flat reader of numbers reads itself; a number of more goes to the reader of
// the rules. Below seven digits the value needs no clamp.
inline constexpr uint32_t kFlatMostDigits = 6;

// The digits of `base` at `first`, where kFlatMostDigits + 1 bytes can be read: their count,
// kFlatMostDigits + 1 where there are more than kFlatMostDigits, and their value in `v`.
inline __attribute__((always_inline)) uint32_t read_digits_flat(const uint8_t *first, uint32_t base,
                                                                uint32_t &v) {
    v = 0;
    uint32_t k = 0;
    for (; k <= kFlatMostDigits; ++k) {
        const uint32_t d = HEX_DIGIT_VALUE[first[k]];
        if (d >= base) break;
        v = v * base + d;
    }
    return k;
}

// "#" at s[0], with 16 bytes at `s`, as read_numeric reads it: at most kFlatMostDigits digits
// are read here, a number of more goes to read_numeric.
inline __attribute__((always_inline)) uint64_t read_numeric_flat(const uint8_t *s, uint64_t n,
                                                                 Decoded &out) {
    const bool hex = (s[1] | 0x20) == 'x';
    const uint8_t *first = s + 1 + hex;  // the digits
    uint32_t v;
    const uint32_t k = read_digits_flat(first, hex ? 16 : 10, v);
    if (k > kFlatMostDigits) return read_numeric(s, n, out);
    if ((k == 0 && !hex) || first[k] != ';') return 0;
    out = encode_code_point(v);
    return 1 + hex + k + 1;
}

// A name of at most seven bytes as the flat lookup keys it: its bytes in memory order and its
// length in the top byte.
constexpr uint64_t name_key(uint64_t packed_name, uint32_t len) {
    return packed_name | uint64_t{len} << 56;
}

inline constexpr uint32_t kFlatNameMax = 7;
inline constexpr uint32_t kFlatHashBits = 12;

// The names of at most kFlatNameMax bytes, with their replacements, in slot order; entry 0 is
// no name (its key is no name's key).
struct FlatName {
    uint64_t key;
    Decoded value;
};
struct FlatNames {
    std::array<FlatName, HTML_ENTITY_COUNT + 1> entries;
    std::array<uint8_t, std::size_t{1} << kFlatHashBits> index;  // by flat hash; 0 is none
    uint64_t multiplier;
};
static_assert(HTML_ENTITY_COUNT < 256);

constexpr uint32_t flat_hash(uint64_t key, uint64_t multiplier) {
    return static_cast<uint32_t>((key * multiplier) >> (64 - kFlatHashBits));
}

// Derived from wordlist: the first multiplier from a starting one that gives every such name a
// slot of its own. The start is one found to do so, so the search ends at once; a changed
// table searches on from it (and a table no multiplier in reach serves stops the build).
constexpr FlatNames make_flat_names() {
    FlatNames f{};
    uint64_t multiplier = 0x6656e97162601755ull;
    for (int attempt = 0; attempt < 200; ++attempt) {
        f = FlatNames{};
        f.multiplier = multiplier;
        bool distinct = true;
        uint32_t count = 0;
        for (uint32_t slot = 0; slot < HTML_ENTITY_SLOTS && distinct; ++slot) {
            const uint32_t len = lengthtable[slot];
            if (len == 0 || len > kFlatNameMax) continue;
            const uint64_t key = name_key(kPackedNames[slot], len);
            const uint32_t h = flat_hash(key, multiplier);
            if (f.index[h] != 0) distinct = false;
            ++count;
            f.entries[count] = {key, entity_value(wordlist[slot])};
            f.index[h] = static_cast<uint8_t>(count);
        }
        if (distinct) return f;
        multiplier = (multiplier * 6364136223846793005ull + 1442695040888963407ull) | 1;
    }
    kernel_description_does_not_fit();
    return f;
}
inline constexpr FlatNames kFlatNames = make_flat_names();

// Every name of at most kFlatNameMax bytes is found under its own key, and no other.
constexpr bool flat_names_agree() {
    uint32_t found = 0;
    for (uint32_t slot = 0; slot < HTML_ENTITY_SLOTS; ++slot) {
        const uint32_t len = lengthtable[slot];
        if (len == 0 || len > kFlatNameMax) continue;
        const uint64_t key = name_key(kPackedNames[slot], len);
        const FlatName &e =
            kFlatNames.entries[kFlatNames.index[flat_hash(key, kFlatNames.multiplier)]];
        const Decoded v = entity_value(wordlist[slot]);
        if (e.key != key || e.value.word != v.word || e.value.count != v.count) return false;
        ++found;
    }
    return kFlatNames.entries[0].key == 0 && kFlatNames.entries[found + 1].key == 0;
}
static_assert(flat_names_agree());

// No name holds a space or a ";", so a name that would hold one is found by no lookup.
constexpr bool names_hold_no_space_or_semicolon() {
    for (uint32_t slot = 0; slot < HTML_ENTITY_SLOTS; ++slot) {
        for (const char *c = wordlist[slot].name; c != nullptr && *c != '\0'; ++c) {
            if (*c == ' ' || *c == ';') return false;
        }
    }
    return true;
}
static_assert(names_hold_no_space_or_semicolon());

// A name and ";" within the 9 bytes at `s` (of `n`, at least 16), as read_named reads it; a ";"
// at s[8] or none goes to read_named. A space before the ";" needs no test of its own: a name
// holding one is no entry's. The lowest ";" flagged from s[2] on is the first one there, or
// lies above a ";" at s[0] or s[1], in a name that is no entry's either.
inline __attribute__((always_inline)) uint64_t read_named_flat(const uint8_t *s, uint64_t n,
                                                               Decoded &out) {
    const uint64_t word = load_up_to_8<true>(s, 8);
    const uint64_t semicolons = bytes_equal(word, ';') & ~uint64_t{0xFFFF};
    if (semicolons == 0) return read_named<true>(s, n, out);
    const uint32_t j = first_flagged(semicolons);  // the name is s[0..j-1]
    const uint64_t key = name_key(word & ((uint64_t{1} << (8 * j)) - 1), j);
    const FlatName &e = kFlatNames.entries[kFlatNames.index[flat_hash(key, kFlatNames.multiplier)]];
    if (e.key != key) return 0;
    out = e.value;
    return j + 1;
}

// reference_stop, by the readers above where 16 bytes follow the "&".
inline uint8_t reference_stop_flat(const uint8_t *src, uint64_t a, uint64_t size, uint8_t *out,
                                   uint64_t *next) {
    const uint64_t n = size - a - 1;
    if (std::endian::native != std::endian::little || n < 16)
        return reference_stop(src, a, size, out, next);
    Decoded d{};
    const uint8_t *s = src + a + 1;
    const uint64_t used = s[0] == '#' ? read_numeric_flat(s, n, d) : read_named_flat(s, n, d);
    put_word(out, used != 0 ? d.word : uint32_t{'&'});
    *next = a + 1 + used;
    return used != 0 ? d.count : 1;
}

}  // namespace korvane::html_reference

#endif
