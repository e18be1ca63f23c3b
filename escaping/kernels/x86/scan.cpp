// The scan for the next stop, 16 bytes a step (SSE2) and 32 bytes a step (AVX2).
//
// Every kernel reads only bytes inside [src, src + size): near the end it loads the last full
// vector of the input again, overlapping what it has seen, and ignores the bytes before `i`.
// Inputs shorter than one vector go to the plain loop.
#include "kernels/generic/blocks.h"
#include "kernels/x86/vector.h"
#include "kernels/x86/x86.h"

namespace korvane::x86 {
namespace {

using generic::first_bit;

template <class Classifier>
uint64_t drive_sse2(const Classifier &c, const ScanSet &s, const uint8_t *src, uint64_t i,
                    uint64_t size) {
    if (size < 16) return scan_next_plain(s, src, i, size);
    while (size - i >= 16) {
        const uint32_t m = c.mask16(load16(src + i));
        if (m != 0) return i + first_bit(m);
        i += 16;
    }
    if (i == size) return size;
    const uint64_t base = size - 16;
    const uint32_t m = c.mask16(load16(src + base)) >> (i - base);
    return m != 0 ? i + first_bit(m) : size;
}

template <class Classifier>
KORVANE_AVX2 uint64_t drive_avx2(const Classifier &c, const ScanSet &s, const uint8_t *src,
                                 uint64_t i, uint64_t size) {
    if (size - i >= 32) {
        // One vector first: the next stop is often near.
        uint32_t m = c.mask32(load32(src + i));
        if (m != 0) return i + first_bit(m);
        i += 32;
        while (size - i >= 64) {
            const uint32_t m0 = c.mask32(load32(src + i));
            const uint32_t m1 = c.mask32(load32(src + i + 32));
            if ((m0 | m1) != 0) return m0 != 0 ? i + first_bit(m0) : i + 32 + first_bit(m1);
            i += 64;
        }
        if (size - i >= 32) {
            m = c.mask32(load32(src + i));
            if (m != 0) return i + first_bit(m);
            i += 32;
        }
        if (i == size) return size;
    }
    if (size >= 32) {
        const uint64_t base = size - 32;
        const uint32_t m = c.mask32(load32(src + base)) >> (i - base);
        return m != 0 ? i + first_bit(m) : size;
    }
    if (size < 16) return scan_next_plain(s, src, i, size);
    if (size - i >= 16) {
        const uint32_t m = c.mask16(load16(src + i));
        if (m != 0) return i + first_bit(m);
        i += 16;
        if (i == size) return size;
    }
    const uint64_t base = size - 16;
    const uint32_t m = c.mask16(load16(src + base)) >> (i - base);
    return m != 0 ? i + first_bit(m) : size;
}

}  // namespace

uint64_t scan_sse2(const ScanSet &s, const uint8_t *src, uint64_t i, uint64_t size) {
    if (i >= size) return size;
    switch (s.single_count) {
        case 1:
            return drive_sse2(SinglesSse2<1>(s), s, src, i, size);
        case 2:
            return drive_sse2(SinglesSse2<2>(s), s, src, i, size);
        case 3:
            return drive_sse2(SinglesSse2<3>(s), s, src, i, size);
        default:
            break;
    }
    if (!s.ranges_fit) return scan_next_plain(s, src, i, size);
    return drive_sse2(RangesSse2(s), s, src, i, size);
}

KORVANE_AVX2 uint64_t scan_avx2(const ScanSet &s, const uint8_t *src, uint64_t i, uint64_t size) {
    if (i >= size) return size;
    switch (s.single_count) {
        case 1:
            return drive_avx2(SinglesAvx2<1>(s), s, src, i, size);
        case 2:
            return drive_avx2(SinglesAvx2<2>(s), s, src, i, size);
        case 3:
            return drive_avx2(SinglesAvx2<3>(s), s, src, i, size);
        default:
            break;
    }
    if (s.rounds == 1) return drive_avx2(NibblesAvx2<1>(s), s, src, i, size);
    return drive_avx2(NibblesAvx2<2>(s), s, src, i, size);
}

}  // namespace korvane::x86
