// The UTF-8 checks of the vector kernels, for every instruction set.
//
// The pair lookups check well-formed UTF-8 a vector at a time: three nibble lookups on each byte
// and the one before it (the method of Keiser and Lemire). A set bit in a lookup result names a
// way the pair can be wrong; a byte is in error when all three lookups agree on one. The lookups
// reject overlong forms, surrogates, values above U+10FFFF, continuation bytes out of place or
// missing, and bytes that never occur (C0, C1, F5-FF).
//
// The window check takes a 32-byte window of UTF-8 from its byte classes as bit masks (bit k for
// byte k), for the kernels that convert sequences sixteen positions at a time: C2-DF take one
// continuation byte, E0-EF two and F0-F4 three, the second byte of E0 from A0, of F0 from 90, of
// F4 up to 8F (ED takes the generalised surrogate forms too, as the conversions do). The window
// ends after the last sequence that starts in its first sixteen bytes.
#ifndef KORVANE_SIMD_UTF8_H
#define KORVANE_SIMD_UTF8_H

#include <cstdint>

namespace korvane::simd {

// The ways a pair of bytes can be wrong, one bit each.
namespace utf8_pair {
constexpr uint8_t kTooShort = 1 << 0;      // a lead, then no continuation byte
constexpr uint8_t kTooLong = 1 << 1;       // ASCII, then a continuation byte
constexpr uint8_t kOverlong3 = 1 << 2;     // E0 80-9F
constexpr uint8_t kTooLarge = 1 << 3;      // F4 90-BF, F5-FF 90-BF
constexpr uint8_t kSurrogate = 1 << 4;     // ED A0-BF
constexpr uint8_t kOverlong2 = 1 << 5;     // C0-C1, then a continuation byte
constexpr uint8_t kTooLarge1000 = 1 << 6;  // F5-FF 80-8F
constexpr uint8_t kOverlong4 = 1 << 6;     // F0 80-8F
constexpr uint8_t kTwoConts = 1 << 7;      // a continuation byte after another one
constexpr uint8_t kCarry = kTooShort | kTooLong | kTwoConts;
constexpr uint8_t kLarge = kCarry | kTooLarge | kTooLarge1000;

// By the high nibble of the first byte of the pair.
alignas(16) constexpr uint8_t kFirstHigh[16] = {
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,  // ASCII
    kTwoConts,
    kTwoConts,
    kTwoConts,
    kTwoConts,                                           // continuation bytes
    kTooShort | kOverlong2,                              // C0-CF
    kTooShort,                                           // D0-DF
    kTooShort | kOverlong3 | kSurrogate,                 // E0-EF
    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4,  // F0-FF
};
// By the low nibble of the first byte.
alignas(16) constexpr uint8_t kFirstLow[16] = {
    kCarry | kOverlong3 | kOverlong2 | kOverlong4,  // _0
    kCarry | kOverlong2,                            // _1
    kCarry,
    kCarry,              // _2, _3
    kCarry | kTooLarge,  // _4
    kLarge,
    kLarge,
    kLarge,
    kLarge,
    kLarge,
    kLarge,
    kLarge,
    kLarge,               // _5 to _C
    kLarge | kSurrogate,  // _D
    kLarge,
    kLarge,  // _E, _F
};
// By the high nibble of the second byte.
alignas(16) constexpr uint8_t kSecondHigh[16] = {
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,  // 80-8F
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,                   // 90-9F
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,                   // A0-AF
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,                   // B0-BF
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
};
}  // namespace utf8_pair

struct Utf8Window {
    unsigned end;   // the bytes up to the window's end
    unsigned take;  // the bytes to convert now (0: none; the plain steps go on)
    // The first sixteen positions whose unit is written: the start of each taken character, and
    // the position after a four-byte lead, which holds the low surrogate of its pair.
    unsigned keep;
};

// The byte classes of a window.
struct Utf8Classes {
    unsigned cont;   // 80-BF
    unsigned lead2;  // C2-DF
    unsigned lead3;  // E0-EF
    unsigned lead4;  // F0-F4; none for a kernel that leaves four-byte sequences to the plain steps
    unsigned ascii;  // 01-7F
    unsigned wrong_second;  // second bytes out of their lead's range (after E0, F0 or F4)
};

inline Utf8Window check_utf8_window(const Utf8Classes &k) {
    // Only sequences that start in the first sixteen bytes are taken; a four-byte lead at 15
    // would have its low surrogate in a seventeenth slot, so the window ends before it and the
    // next step starts there.
    const unsigned lead2 = k.lead2 & 0xFFFF;
    const unsigned lead3 = k.lead3 & 0xFFFF;
    const unsigned lead4 = k.lead4 & 0x7FFF;
    const unsigned end = (k.lead4 & 0x8000) != 0
                             ? 15
                             : 16 + static_cast<unsigned>(__builtin_ctz(~(k.cont >> 16) | 0x10000));
    const unsigned inside = end >= 32 ? ~0u : (1u << end) - 1;
    const unsigned expected = (lead2 | lead3 | lead4) << 1 | (lead3 | lead4) << 2 | lead4 << 3;
    const unsigned handled = k.ascii | k.cont | lead2 | lead3 | lead4;
    const unsigned errors =
        ((~handled | (k.cont ^ expected) | k.wrong_second) & inside) | (expected & ~k.cont);
    // With an error at e, the sequences before the last one to start ahead of e are whole and
    // well-formed: take those, and leave the rest to the plain steps.
    unsigned take = end;
    if (errors != 0) {
        const unsigned e = static_cast<unsigned>(__builtin_ctz(errors));
        const unsigned starts = ~k.cont & ((1u << e) - 1);
        take = starts == 0 ? 0 : 31 - static_cast<unsigned>(__builtin_clz(starts));
    }
    const unsigned starts = ~k.cont & (take >= 16 ? 0xFFFFu : (1u << take) - 1);
    return {end, take, starts | (starts & lead4) << 1};
}

// For a kernel of one-, two- and three-byte sequences: `cont`: bytes 80-BF; `lead2`: C2-DF;
// `lead3`: E0-EF; `ascii`: 01-7F; `e0`: E0; `low`: 80-9F.
inline Utf8Window check_utf8_window(unsigned cont, unsigned lead2, unsigned lead3, unsigned ascii,
                                    unsigned e0, unsigned low) {
    return check_utf8_window({cont, lead2, lead3, 0, ascii, e0 << 1 & low});
}

}  // namespace korvane::simd

#endif
