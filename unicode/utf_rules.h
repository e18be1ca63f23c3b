// The UTF-8 and UTF-16 rules every converter of this folder follows: the encoding and decoding
// of one character, by the rules of well-formed UTF-8 in simd/utf8.h (which bytes start a
// sequence and what its second byte may be). The conversions (their plain level is these steps
// alone), their vector kernels and the well-formedness check all use these.
#ifndef KORVANE_UNICODE_UTF_RULES_H
#define KORVANE_UNICODE_UTF_RULES_H

#include <cstddef>
#include <cstdint>

#include "simd/utf8.h"

namespace korvane::utf_rules {

// The conversions read the generalised form of a surrogate (ED A0-BF) as that surrogate unit,
// so that UTF-16 to UTF-8 and back is lossless for every text.
inline constexpr bool kSurrogateForms = true;

// What an ill-formed subpart of UTF-8 becomes.
inline constexpr char16_t kReplacementCharacter = 0xFFFD;

constexpr bool isHighSurrogate(uint32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
constexpr bool isLowSurrogate(uint32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Writes the UTF-8 of units[i] (and of units[i + 1] when the two are a surrogate pair) at
// `out`, advancing it; returns the number of units used. An unpaired surrogate gets its
// three-byte generalised form.
inline std::size_t encodeOne(const char16_t *units, std::size_t i, std::size_t count, char *&out) {
    uint32_t c = units[i];
    if (c < 0x80) {
        *out++ = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        out += 2;
        return 1;
    }
    if (isHighSurrogate(c) && i + 1 < count && isLowSurrogate(units[i + 1])) {
        c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(units[i + 1]) - 0xDC00);
        out[0] = static_cast<char>(0xF0 | (c >> 18));
        out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[3] = static_cast<char>(0x80 | (c & 0x3F));
        out += 4;
        return 2;
    }
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    out += 3;
    return 1;
}

// Adds to `n` the number of bytes encodeOne writes for units[i] (and units[i + 1] when the two
// are a surrogate pair); returns the number of units used.
inline std::size_t lengthOne(const char16_t *units, std::size_t i, std::size_t count,
                             std::size_t &n) {
    const uint32_t c = units[i];
    if (c < 0x80) {
        n += 1;
        return 1;
    }
    if (c < 0x800) {
        n += 2;
        return 1;
    }
    if (isHighSurrogate(c) && i + 1 < count && isLowSurrogate(units[i + 1])) {
        n += 4;
        return 2;
    }
    n += 3;
    return 1;
}

// Reads one character, or one maximal ill-formed subpart, at s[i] (not a zero byte) and writes
// its units at `out` (one or two; U+FFFD for an ill-formed subpart), advancing it; returns the
// number of bytes read.
inline std::size_t decodeOne(const uint8_t *s, std::size_t i, std::size_t count, char16_t *&out) {
    const uint8_t b = s[i];
    if (b < 0x80) {
        *out++ = b;
        return 1;
    }
    const simd::Utf8Lead lead = simd::utf8_lead(b, kSurrogateForms);
    if (lead.length == 0) {
        *out++ = kReplacementCharacter;
        return 1;
    }
    // Take continuation bytes while they fit the sequence; a miss ends the maximal ill-formed
    // subpart before the byte that does not fit.
    uint32_t c = b & (0xFFu >> (lead.length + 1));
    std::size_t k = 1;
    for (; k < lead.length && i + k < count; ++k) {
        const uint8_t next = s[i + k];
        const uint8_t lo = k == 1 ? lead.second_lo : simd::kUtf8ContinuationLo;
        const uint8_t hi = k == 1 ? lead.second_hi : simd::kUtf8ContinuationHi;
        if (next < lo || next > hi) break;
        c = (c << 6) | (next & 0x3Fu);
    }
    if (k < lead.length) {
        *out++ = kReplacementCharacter;
        return k;
    }
    if (c >= 0x10000) {
        c -= 0x10000;
        out[0] = static_cast<char16_t>(0xD800 + (c >> 10));
        out[1] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        out += 2;
    } else {
        *out++ = static_cast<char16_t>(c);
    }
    return k;
}

}  // namespace korvane::utf_rules

#endif
