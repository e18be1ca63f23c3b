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

// One bit a byte (bit k for byte k) for each of four 32-byte masks of 0xFF and 0 bytes, two
// vectors each (bits 0-15 from the first), mask j in lane j. NEON has no movemask: the bytes
// are kept as their weights within their eight, then three rounds of pairwise additions leave
// the sums side by side.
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
