// The thin vector types of AArch64 (one NEON vector, and a pair of them), and the generic
// kernels (kernels/generic/) included once for them in namespace neon. NEON (Advanced SIMD) is
// part of every AArch64 processor, so nothing here needs a target region.
#ifndef KORVANE_ESCAPING_KERNELS_ARM64_VECTOR_H
#define KORVANE_ESCAPING_KERNELS_ARM64_VECTOR_H

#include <arm_neon.h>

#include <cstdint>
#include <cstring>

#include "escaping/kernels.h"
#include "escaping/scan.h"

#define KORVANE_KERNEL_INLINE inline __attribute__((always_inline))

namespace korvane::arm64 {

// 16 bytes with NEON, whose byte table look-up (vqtbl1q_u8) serves the nibble classifier.
struct Neon {
    using Reg = uint8x16_t;
    static constexpr uint64_t kWidth = 16;
    static constexpr bool kHasShuffle = true;
    static Reg load(const uint8_t *p) { return vld1q_u8(p); }
    static void store(uint8_t *p, Reg v) { vst1q_u8(p, v); }
    static Reg splat(uint8_t b) { return vdupq_n_u8(b); }
    static Reg zero() { return vdupq_n_u8(0); }
    static Reg eq(Reg a, Reg b) { return vceqq_u8(a, b); }
    static Reg or_(Reg a, Reg b) { return vorrq_u8(a, b); }
    static Reg and_(Reg a, Reg b) { return vandq_u8(a, b); }
    static Reg not_(Reg a) { return vmvnq_u8(a); }
    static Reg sub(Reg a, Reg b) { return vsubq_u8(a, b); }
    static Reg min_u8(Reg a, Reg b) { return vminq_u8(a, b); }
    // One bit a byte, from its top bit, as the generic loops expect (bit k for byte k, 16 bits):
    // NEON has no movemask, so each byte's top bit is spread over the byte, kept as the byte's
    // weight within its half, and each half summed across.
    static uint64_t bits(Reg v) {
        static constexpr uint8_t kWeights[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                                 1, 2, 4, 8, 16, 32, 64, 128};
        const uint8x16_t top = vreinterpretq_u8_s8(vshrq_n_s8(vreinterpretq_s8_u8(v), 7));
        const uint8x16_t weighted = vandq_u8(top, vld1q_u8(kWeights));
        return static_cast<uint64_t>(vaddv_u8(vget_low_u8(weighted))) |
               static_cast<uint64_t>(vaddv_u8(vget_high_u8(weighted))) << 8;
    }
    static Reg row(const uint8_t (&table)[16]) { return vld1q_u8(table); }
    static Reg nibble_lo(Reg v) { return vandq_u8(v, vdupq_n_u8(0x0F)); }
    static Reg nibble_hi(Reg v) { return vshrq_n_u8(v, 4); }
    static Reg lookup(Reg table, Reg index) { return vqtbl1q_u8(table, index); }
};

// 32 bytes as two NEON vectors, so that a block of the generic loops (two vectors) is 64 bytes,
// the block the dense-block expanders and compactors take whole; the stops of both halves are
// gathered into bits by pairwise additions.
struct Neon2 {
    struct Reg {
        uint8x16_t lo, hi;
    };
    static constexpr uint64_t kWidth = 32;
    static constexpr bool kHasShuffle = true;
    static Reg load(const uint8_t *p) { return {vld1q_u8(p), vld1q_u8(p + 16)}; }
    static void store(uint8_t *p, Reg v) {
        vst1q_u8(p, v.lo);
        vst1q_u8(p + 16, v.hi);
    }
    static Reg splat(uint8_t b) { return {vdupq_n_u8(b), vdupq_n_u8(b)}; }
    static Reg zero() { return splat(0); }
    static Reg eq(Reg a, Reg b) { return {vceqq_u8(a.lo, b.lo), vceqq_u8(a.hi, b.hi)}; }
    static Reg or_(Reg a, Reg b) { return {vorrq_u8(a.lo, b.lo), vorrq_u8(a.hi, b.hi)}; }
    static Reg and_(Reg a, Reg b) { return {vandq_u8(a.lo, b.lo), vandq_u8(a.hi, b.hi)}; }
    static Reg not_(Reg a) { return {vmvnq_u8(a.lo), vmvnq_u8(a.hi)}; }
    static Reg sub(Reg a, Reg b) { return {vsubq_u8(a.lo, b.lo), vsubq_u8(a.hi, b.hi)}; }
    static Reg min_u8(Reg a, Reg b) { return {vminq_u8(a.lo, b.lo), vminq_u8(a.hi, b.hi)}; }
    // Bit k for byte k (32 bits), from each byte's top bit: each byte kept as its weight within
    // its eight, then three pairwise additions leave the four sums side by side.
    static uint64_t bits(Reg v) {
        static constexpr uint8_t kWeights[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                                 1, 2, 4, 8, 16, 32, 64, 128};
        const uint8x16_t weights = vld1q_u8(kWeights);
        const uint8x16_t lo =
            vandq_u8(vreinterpretq_u8_s8(vshrq_n_s8(vreinterpretq_s8_u8(v.lo), 7)), weights);
        const uint8x16_t hi =
            vandq_u8(vreinterpretq_u8_s8(vshrq_n_s8(vreinterpretq_s8_u8(v.hi), 7)), weights);
        uint8x16_t sums = vpaddq_u8(lo, hi);
        sums = vpaddq_u8(sums, sums);
        sums = vpaddq_u8(sums, sums);
        return vgetq_lane_u32(vreinterpretq_u32_u8(sums), 0);
    }
    static Reg row(const uint8_t (&table)[16]) { return {vld1q_u8(table), vld1q_u8(table)}; }
    static Reg nibble_lo(Reg v) {
        return {vandq_u8(v.lo, vdupq_n_u8(0x0F)), vandq_u8(v.hi, vdupq_n_u8(0x0F))};
    }
    static Reg nibble_hi(Reg v) { return {vshrq_n_u8(v.lo, 4), vshrq_n_u8(v.hi, 4)}; }
    static Reg lookup(Reg table, Reg index) {
        return {vqtbl1q_u8(table.lo, index.lo), vqtbl1q_u8(table.hi, index.hi)};
    }
};

// Bit k for byte k of the 64 bytes of four vectors of 0xFF and 0 bytes, `v[0]` first.
inline uint64_t bits64(const uint8x16_t (&v)[4]) {
    static constexpr uint8_t kWeights[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                             1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t weights = vld1q_u8(kWeights);
    const uint8x16_t s01 = vpaddq_u8(vandq_u8(v[0], weights), vandq_u8(v[1], weights));
    const uint8x16_t s23 = vpaddq_u8(vandq_u8(v[2], weights), vandq_u8(v[3], weights));
    uint8x16_t sums = vpaddq_u8(s01, s23);
    sums = vpaddq_u8(sums, sums);
    return vgetq_lane_u64(vreinterpretq_u64_u8(sums), 0);
}

namespace neon {
#include "escaping/kernels/generic/blocks.inc"
#include "escaping/kernels/generic/classify.inc"
}  // namespace neon

}  // namespace korvane::arm64

#endif
