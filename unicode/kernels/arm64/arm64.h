// The UTF kernels of AArch64 at the NEON level, one file per job (to_utf8.cpp, to_utf16.cpp);
// levels.cpp makes the set. Each kernel is described in utf_arch.h.
#ifndef KORVANE_UNICODE_KERNELS_ARM64_ARM64_H
#define KORVANE_UNICODE_KERNELS_ARM64_ARM64_H

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

namespace korvane::utf_arm64 {

std::size_t toUtf8Neon(const char16_t *units, std::size_t i, std::size_t count, char **out);
std::size_t utf8LengthNeon(const char16_t *units, std::size_t count);
std::size_t toUtf16Neon(const uint8_t *bytes, std::size_t i, std::size_t count, char16_t **out);

// One bit a byte (bit k for byte k), from each byte's top bit: NEON has no movemask.
inline unsigned bits(uint8x16_t v) {
    static constexpr uint8_t kWeights[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                             1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t top = vreinterpretq_u8_s8(vshrq_n_s8(vreinterpretq_s8_u8(v), 7));
    const uint8x16_t weighted = vandq_u8(top, vld1q_u8(kWeights));
    return static_cast<unsigned>(vaddv_u8(vget_low_u8(weighted))) |
           static_cast<unsigned>(vaddv_u8(vget_high_u8(weighted))) << 8;
}

// The same for 32 bytes in two vectors: bits 0-15 from `lo`, 16-31 from `hi`.
inline unsigned bits(uint8x16_t lo, uint8x16_t hi) {
    return bits(lo) | bits(hi) << 16;
}

// One bit a byte for each of four 32-byte masks of 0xFF and 0 bytes, two vectors each (bits 0-15
// from the first), mask j in lane j: the bytes kept as their weights within their eight, then
// three rounds of pairwise additions leave the sums side by side.
inline uint32x4_t bits4(const uint8x16_t (&a)[2], const uint8x16_t (&b)[2],
                        const uint8x16_t (&c)[2], const uint8x16_t (&d)[2]) {
    static constexpr uint8_t kWeights[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                             1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t w = vld1q_u8(kWeights);
    const auto pairs = [&](const uint8x16_t(&m)[2]) {
        return vpaddq_u8(vandq_u8(m[0], w), vandq_u8(m[1], w));
    };
    const uint8x16_t ab = vpaddq_u8(pairs(a), pairs(b));
    const uint8x16_t cd = vpaddq_u8(pairs(c), pairs(d));
    return vreinterpretq_u32_u8(vpaddq_u8(ab, cd));
}

}  // namespace korvane::utf_arm64

#endif
