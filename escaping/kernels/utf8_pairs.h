// The pair lookups of the vector UTF-8 check of the XML escaper's blocks, shared by every
// instruction set: three nibble lookups on each byte and the one before it (the method of Keiser
// and Lemire). A set bit in a lookup result names a way the pair can be wrong; a byte is in
// error when all three lookups agree on one. The lookups reject what the escaper rejects:
// overlong forms, surrogates, values above U+10FFFF, continuation bytes out of place or missing,
// and bytes that never occur (C0, C1, F5-FF). XML also refuses U+FFFE and U+FFFF, which the
// kernels test on their own.
#ifndef KORVANE_ESCAPING_KERNELS_UTF8_PAIRS_H
#define KORVANE_ESCAPING_KERNELS_UTF8_PAIRS_H

#include <cstdint>

namespace korvane {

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

}  // namespace korvane

#endif
