// The thin vector types of AArch64: one NEON vector of 16 bytes, and a pair of them (32 bytes),
// with the interface of the x86-64 types (simd/x86.h says what it holds); the single vector
// also has the lane operations of the UTF conversions, the pair those of their UTF-8 window.
// NEON (Advanced SIMD) is part of every AArch64 processor, so nothing here needs a target
// region.
#ifndef KORVANE_SIMD_NEON_H
#define KORVANE_SIMD_NEON_H

#include <arm_neon.h>

#include <cstdint>

#include "simd/levels.h"

namespace korvane::simd {

// NEON has no movemask: a vector of 0xFF and 0 bytes becomes bits by keeping each byte as its
// weight within its eight and adding across. Each pairwise addition of vectors of weights halves
// their bytes, so one to four vectors (16 to 64 bytes) become bit k for byte k.
inline uint8x16_t bit_weights() {
    static constexpr uint8_t kWeights[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                             1, 2, 4, 8, 16, 32, 64, 128};
    return vld1q_u8(kWeights);
}

// Bit k for byte k of four vectors of 0xFF and 0 bytes, `v[0]` first (64 bits).
inline uint64_t bits64(const uint8x16_t (&v)[4]) {
    const uint8x16_t w = bit_weights();
    const uint8x16_t s01 = vpaddq_u8(vandq_u8(v[0], w), vandq_u8(v[1], w));
    const uint8x16_t s23 = vpaddq_u8(vandq_u8(v[2], w), vandq_u8(v[3], w));
    uint8x16_t sums = vpaddq_u8(s01, s23);
    sums = vpaddq_u8(sums, sums);
    return vgetq_lane_u64(vreinterpretq_u64_u8(sums), 0);
}

// Bit k for byte k of two vectors (32 bits).
inline uint64_t bits32(uint8x16_t lo, uint8x16_t hi) {
    const uint8x16_t w = bit_weights();
    uint8x16_t sums = vpaddq_u8(vandq_u8(lo, w), vandq_u8(hi, w));
    sums = vpaddq_u8(sums, sums);
    sums = vpaddq_u8(sums, sums);
    return vgetq_lane_u32(vreinterpretq_u32_u8(sums), 0);
}

// Bit k for byte k of one vector (16 bits).
inline uint64_t bits16(uint8x16_t v) {
    const uint8x16_t weighted = vandq_u8(v, bit_weights());
    return static_cast<uint64_t>(vaddv_u8(vget_low_u8(weighted))) |
           static_cast<uint64_t>(vaddv_u8(vget_high_u8(weighted))) << 8;
}

// Each byte's top bit over the whole byte (0xFF or 0), as `bits` takes it.
inline uint8x16_t top_bit(uint8x16_t v) {
    return vreinterpretq_u8_s8(vshrq_n_s8(vreinterpretq_s8_u8(v), 7));
}

// 16 bytes with NEON, whose byte table look-up (vqtbl1q_u8) serves the nibble classifier.
struct V16Neon {
    using Reg = uint8x16_t;
    static constexpr uint64_t kWidth = 16;
    static constexpr bool kHasShuffle = true;
    static Reg load(const void *p) { return vld1q_u8(static_cast<const uint8_t *>(p)); }
    static void store(void *p, Reg v) { vst1q_u8(static_cast<uint8_t *>(p), v); }
    static Reg splat(uint8_t b) { return vdupq_n_u8(b); }
    static Reg zero() { return vdupq_n_u8(0); }
    static Reg eq(Reg a, Reg b) { return vceqq_u8(a, b); }
    static Reg or_(Reg a, Reg b) { return vorrq_u8(a, b); }
    static Reg and_(Reg a, Reg b) { return vandq_u8(a, b); }
    static Reg not_(Reg a) { return vmvnq_u8(a); }
    static Reg sub(Reg a, Reg b) { return vsubq_u8(a, b); }
    static Reg min_u8(Reg a, Reg b) { return vminq_u8(a, b); }
    static uint64_t bits(Reg v) { return bits16(top_bit(v)); }
    static Reg row(const uint8_t (&table)[16]) { return vld1q_u8(table); }
    static Reg nibble_lo(Reg v) { return vandq_u8(v, vdupq_n_u8(0x0F)); }
    static Reg nibble_hi(Reg v) { return vshrq_n_u8(v, 4); }
    static Reg lookup(Reg table, Reg index) { return vqtbl1q_u8(table, index); }
    static Reg add(Reg a, Reg b) { return vaddq_u8(a, b); }
    static Reg andnot(Reg a, Reg b) { return vbicq_u8(b, a); }
    static Reg select(Reg m, Reg a, Reg b) { return vbslq_u8(m, a, b); }
    template <int N>
    static Reg shift_left(Reg v) {
        return vshlq_n_u8(v, N);
    }
    static Reg zip_lo8(Reg a, Reg b) { return vzip1q_u8(a, b); }
    static Reg zip_hi8(Reg a, Reg b) { return vzip2q_u8(a, b); }
    static Reg zip_lo16(Reg a, Reg b) {
        return vreinterpretq_u8_u16(vzip1q_u16(vreinterpretq_u16_u8(a), vreinterpretq_u16_u8(b)));
    }
    static Reg zip_hi16(Reg a, Reg b) {
        return vreinterpretq_u8_u16(vzip2q_u16(vreinterpretq_u16_u8(a), vreinterpretq_u16_u8(b)));
    }
    static Reg upper_half(Reg v) { return vextq_u8(v, v, 8); }
    static void store_lookup8(void *p, Reg table, const uint8_t (&control)[8]) {
        vst1_u8(static_cast<uint8_t *>(p), vqtbl1_u8(table, vld1_u8(control)));
    }
    static Reg xor_(Reg a, Reg b) { return veorq_u8(a, b); }
    static Reg subs_u8(Reg a, Reg b) { return vqsubq_u8(a, b); }
    template <int N>
    static Reg prev_bytes(Reg cur, Reg prev) {
        return vextq_u8(prev, cur, 16 - N);
    }

    // 16- and 32-bit lanes
    static uint16x8_t h(Reg v) { return vreinterpretq_u16_u8(v); }
    static uint32x4_t w(Reg v) { return vreinterpretq_u32_u8(v); }
    static Reg r(uint16x8_t v) { return vreinterpretq_u8_u16(v); }
    static Reg r(uint32x4_t v) { return vreinterpretq_u8_u32(v); }
    static Reg splat16(uint16_t u) { return r(vdupq_n_u16(u)); }
    static Reg splat32(uint32_t u) { return r(vdupq_n_u32(u)); }
    // True when `v` and `m` share a set bit.
    static bool test_any(Reg v, Reg m) { return vmaxvq_u32(w(vandq_u8(v, m))) != 0; }
    // The low bytes of the 16-bit lanes of `a`, then of `b` (each lane below 0x100).
    static Reg narrow16(Reg a, Reg b) { return vuzp1q_u8(a, b); }
    // The bytes of half `k` of `v`, or the kWidth / 2 bytes at `p`, one a 16-bit lane.
    static Reg widen8(Reg v, unsigned k) {
        return r(vmovl_u8(k == 0 ? vget_low_u8(v) : vget_high_u8(v)));
    }
    static Reg load_widen8(const void *p) {
        return r(vmovl_u8(vld1_u8(static_cast<const uint8_t *>(p))));
    }
    // The 16-bit lanes of half `k` of `v` in 32-bit lanes, with zeros or with copies of the sign.
    static Reg zext16(Reg v, unsigned k) {
        return r(vmovl_u16(k == 0 ? vget_low_u16(h(v)) : vget_high_u16(h(v))));
    }
    static Reg sext16(Reg v, unsigned k) {
        const int16x8_t s = vreinterpretq_s16_u8(v);
        return vreinterpretq_u8_s32(vmovl_s16(k == 0 ? vget_low_s16(s) : vget_high_s16(s)));
    }
    static Reg add16(Reg a, Reg b) { return r(vaddq_u16(h(a), h(b))); }
    static Reg sub16(Reg a, Reg b) { return r(vsubq_u16(h(a), h(b))); }
    static Reg sub32(Reg a, Reg b) { return r(vsubq_u32(w(a), w(b))); }
    static Reg eq16(Reg a, Reg b) { return r(vceqq_u16(h(a), h(b))); }
    static Reg gt_u16(Reg a, Reg b) { return r(vcgtq_u16(h(a), h(b))); }
    static Reg gt32(Reg a, Reg b) {
        return r(vcgtq_s32(vreinterpretq_s32_u8(a), vreinterpretq_s32_u8(b)));
    }
    static Reg shl16(Reg v, int n) {
        return r(vshlq_u16(h(v), vdupq_n_s16(static_cast<int16_t>(n))));
    }
    static Reg shr16(Reg v, int n) {
        return r(vshlq_u16(h(v), vdupq_n_s16(static_cast<int16_t>(-n))));
    }
    static Reg shl32(Reg v, int n) { return r(vshlq_u32(w(v), vdupq_n_s32(n))); }
    static Reg shr32(Reg v, int n) { return r(vshlq_u32(w(v), vdupq_n_s32(-n))); }
    // One bit a 32-bit lane whose value is all ones.
    static uint64_t bits32(Reg m) {
        static constexpr uint32_t kWeights[4] = {1, 2, 4, 8};
        return vaddvq_u32(vandq_u32(w(m), vld1q_u32(kWeights)));
    }
    // The one 16-byte lane from row index[0] of `table`.
    static Reg rows(const uint8_t (*table)[16], const unsigned *index) {
        return vld1q_u8(table[index[0]]);
    }
    static void store_lane(void *p, Reg v, unsigned) { store(p, v); }
};

// 32 bytes as two NEON vectors, so that a block of the generic loops (two vectors) is 64 bytes,
// the block the dense-block expanders and compactors take whole.
struct V32Neon {
    struct Reg {
        uint8x16_t lo, hi;
    };
    static constexpr uint64_t kWidth = 32;
    static constexpr bool kHasShuffle = true;
    static Reg load(const void *p) {
        const auto *b = static_cast<const uint8_t *>(p);
        return {vld1q_u8(b), vld1q_u8(b + 16)};
    }
    static void store(void *p, Reg v) {
        auto *b = static_cast<uint8_t *>(p);
        vst1q_u8(b, v.lo);
        vst1q_u8(b + 16, v.hi);
    }
    static Reg splat(uint8_t b) { return {vdupq_n_u8(b), vdupq_n_u8(b)}; }
    static Reg zero() { return splat(0); }
    static Reg eq(Reg a, Reg b) { return {vceqq_u8(a.lo, b.lo), vceqq_u8(a.hi, b.hi)}; }
    static Reg or_(Reg a, Reg b) { return {vorrq_u8(a.lo, b.lo), vorrq_u8(a.hi, b.hi)}; }
    static Reg and_(Reg a, Reg b) { return {vandq_u8(a.lo, b.lo), vandq_u8(a.hi, b.hi)}; }
    static Reg not_(Reg a) { return {vmvnq_u8(a.lo), vmvnq_u8(a.hi)}; }
    static Reg sub(Reg a, Reg b) { return {vsubq_u8(a.lo, b.lo), vsubq_u8(a.hi, b.hi)}; }
    static Reg min_u8(Reg a, Reg b) { return {vminq_u8(a.lo, b.lo), vminq_u8(a.hi, b.hi)}; }
    static uint64_t bits(Reg v) { return bits32(top_bit(v.lo), top_bit(v.hi)); }
    static Reg row(const uint8_t (&table)[16]) { return {vld1q_u8(table), vld1q_u8(table)}; }
    static Reg nibble_lo(Reg v) {
        return {vandq_u8(v.lo, vdupq_n_u8(0x0F)), vandq_u8(v.hi, vdupq_n_u8(0x0F))};
    }
    static Reg nibble_hi(Reg v) { return {vshrq_n_u8(v.lo, 4), vshrq_n_u8(v.hi, 4)}; }
    static Reg lookup(Reg table, Reg index) {
        return {vqtbl1q_u8(table.lo, index.lo), vqtbl1q_u8(table.hi, index.hi)};
    }

    // 16- and 32-bit lanes
    // `v` as a value the compiler cannot see through, so that a constant is made once.
    static KORVANE_SIMD_INLINE Reg pinned(Reg v) {
        __asm__("" : "+w"(v.lo), "+w"(v.hi));
        return v;
    }
    // Bit k for byte k of two vectors of 0xFF and 0 bytes, the second's from bit 32.
    static uint64_t bits2(Reg a, Reg b) { return bits64({a.lo, a.hi, b.lo, b.hi}); }
    // Byte k - N of the pair (prev, cur) at byte k: cur moved up N bytes, prev's last N below.
    template <int N>
    static Reg prev_bytes(Reg cur, Reg prev) {
        return {vextq_u8(prev.hi, cur.lo, 16 - N), vextq_u8(cur.lo, cur.hi, 16 - N)};
    }
};

}  // namespace korvane::simd

#endif
