// Testing a vector of bytes against a stop set, written once over a thin vector type `V` (each
// architecture's vector.h has them): byte for byte for sets of one to three bytes, by ranges
// (b - lo <= span, unsigned) where the instruction set has no byte shuffle, by nibble lookup
// where it has one. Each is a classifier the generic scan and block loops take: the stops of a
// vector as bits (`mask`), the bytes from 0x80 (`high`), a vector moved (`copy`), and the stops
// as a vector of 0xFF and 0 bytes (`stops`).
//
// A thin vector type gives: Reg, kWidth, load, store, splat, zero, eq, or_, and_, sub, min_u8,
// bits (one bit a byte, from its top bit); with a shuffle also kHasShuffle, row (a 16-byte table
// in every lane), nibble_lo, nibble_hi and lookup (a byte table look-up in each 16-byte lane).
#ifndef KORVANE_ESCAPING_KERNELS_GENERIC_CLASSIFY_H
#define KORVANE_ESCAPING_KERNELS_GENERIC_CLASSIFY_H

#include <cstdint>

#include "scan.h"

#define KORVANE_KERNEL_INLINE inline __attribute__((always_inline))

namespace korvane::generic {

// Moves and the high bits, the same for every classifier of one vector type.
template <class V>
struct Moves {
    static constexpr uint64_t kWidth = V::kWidth;
    KORVANE_KERNEL_INLINE static uint64_t high(const uint8_t *p) { return V::bits(V::load(p)); }
    KORVANE_KERNEL_INLINE static void copy(uint8_t *to, const uint8_t *from) {
        V::store(to, V::load(from));
    }
};

// A set of N bytes (1 to 3), compared one by one.
template <class V, unsigned N>
struct Singles : Moves<V> {
    typename V::Reg b[N];

    KORVANE_KERNEL_INLINE explicit Singles(const ScanSet &s) {
        for (unsigned k = 0; k < N; ++k)
            b[k] = V::splat(s.singles[k]);
    }
    KORVANE_KERNEL_INLINE typename V::Reg stops(typename V::Reg v) const {
        typename V::Reg in = V::eq(v, b[0]);
        for (unsigned k = 1; k < N; ++k)
            in = V::or_(in, V::eq(v, b[k]));
        return in;
    }
    KORVANE_KERNEL_INLINE uint64_t mask(const uint8_t *p) const {
        return V::bits(stops(V::load(p)));
    }
};

// A set of up to kScanMaxRanges ranges (the set's `ranges_fit`).
template <class V>
struct Ranges : Moves<V> {
    typename V::Reg lo[kScanMaxRanges];
    typename V::Reg span[kScanMaxRanges];
    unsigned count;

    KORVANE_KERNEL_INLINE explicit Ranges(const ScanSet &s) : count(s.range_count) {
        for (unsigned k = 0; k < count; ++k) {
            lo[k] = V::splat(s.range_lo[k]);
            span[k] = V::splat(s.range_span[k]);
        }
    }
    KORVANE_KERNEL_INLINE typename V::Reg stops(typename V::Reg v) const {
        typename V::Reg in = V::zero();
        for (unsigned k = 0; k < count; ++k) {
            const typename V::Reg t = V::sub(v, lo[k]);
            in = V::or_(in, V::eq(V::min_u8(t, span[k]), t));
        }
        return in;
    }
    KORVANE_KERNEL_INLINE uint64_t mask(const uint8_t *p) const {
        return V::bits(stops(V::load(p)));
    }
};

// Any set, by nibble lookup in `Rounds` rounds of eight row classes (the set's `rounds`).
template <class V, unsigned Rounds>
struct Nibbles : Moves<V> {
    static_assert(V::kHasShuffle);
    typename V::Reg lo[Rounds];
    typename V::Reg hi[Rounds];

    KORVANE_KERNEL_INLINE explicit Nibbles(const ScanSet &s) {
        for (unsigned r = 0; r < Rounds; ++r) {
            lo[r] = V::row(s.nib_lo[r]);
            hi[r] = V::row(s.nib_hi[r]);
        }
    }
    KORVANE_KERNEL_INLINE typename V::Reg stops(typename V::Reg v) const {
        const typename V::Reg l = V::nibble_lo(v);
        const typename V::Reg h = V::nibble_hi(v);
        typename V::Reg t = V::and_(V::lookup(lo[0], l), V::lookup(hi[0], h));
        for (unsigned r = 1; r < Rounds; ++r)
            t = V::or_(t, V::and_(V::lookup(lo[r], l), V::lookup(hi[r], h)));
        return V::not_(V::eq(t, V::zero()));
    }
    // The bytes that no round marks, inverted as bits (a step fewer than through `stops`).
    KORVANE_KERNEL_INLINE uint64_t mask(const uint8_t *p) const {
        const typename V::Reg v = V::load(p);
        const typename V::Reg l = V::nibble_lo(v);
        const typename V::Reg h = V::nibble_hi(v);
        typename V::Reg t = V::and_(V::lookup(lo[0], l), V::lookup(hi[0], h));
        for (unsigned r = 1; r < Rounds; ++r)
            t = V::or_(t, V::and_(V::lookup(lo[r], l), V::lookup(hi[r], h)));
        return V::bits(V::eq(t, V::zero())) ^ kAllBits;
    }
    static constexpr uint64_t kAllBits =
        V::kWidth == 64 ? ~uint64_t{0} : (uint64_t{1} << V::kWidth) - 1;
};

// The first stop at or after `i` (`size` if none), kWidth bytes a step: one vector first (the
// next stop is often near), then two at a time; near the end the last full vector is loaded
// again, overlapping what was seen, with the bytes before `i` ignored, so nothing outside
// [src, src + size) is read. Inputs shorter than a vector go to `shorter`.
template <class C, class Shorter>
KORVANE_KERNEL_INLINE uint64_t scan_with(const C &c, Shorter shorter, const ScanSet &s,
                                         const uint8_t *src, uint64_t i, uint64_t size) {
    constexpr uint64_t W = C::kWidth;
    if (i >= size) return size;
    if (size < W) return shorter(s, src, i, size);
    if (size - i >= W) {
        uint64_t m = c.mask(src + i);
        if (m != 0) return i + static_cast<uint64_t>(__builtin_ctzll(m));
        i += W;
        while (size - i >= 2 * W) {
            const uint64_t m0 = c.mask(src + i);
            const uint64_t m1 = c.mask(src + i + W);
            if ((m0 | m1) != 0) {
                return m0 != 0 ? i + static_cast<uint64_t>(__builtin_ctzll(m0))
                               : i + W + static_cast<uint64_t>(__builtin_ctzll(m1));
            }
            i += 2 * W;
        }
        if (size - i >= W) {
            m = c.mask(src + i);
            if (m != 0) return i + static_cast<uint64_t>(__builtin_ctzll(m));
            i += W;
        }
        if (i == size) return size;
    }
    const uint64_t base = size - W;
    const uint64_t m = c.mask(src + base) >> (i - base);
    return m != 0 ? i + static_cast<uint64_t>(__builtin_ctzll(m)) : size;
}

}  // namespace korvane::generic

#endif
