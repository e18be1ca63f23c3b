// The scan for the next stop (scan_with, generic), 16 bytes a step with SSE2 and 32 with AVX2.
// Inputs shorter than a vector go to the level below: AVX2 to SSE2, SSE2 to the plain loop.
#include "kernels/x86/vector.h"
#include "kernels/x86/x86.h"

namespace korvane::x86 {

uint64_t scan_sse2(const ScanSet &s, const uint8_t *src, uint64_t i, uint64_t size) {
    switch (s.single_count) {
        case 1:
            return sse2::scan_with(SinglesSse2<1>(s), scan_next_plain, s, src, i, size);
        case 2:
            return sse2::scan_with(SinglesSse2<2>(s), scan_next_plain, s, src, i, size);
        case 3:
            return sse2::scan_with(SinglesSse2<3>(s), scan_next_plain, s, src, i, size);
        default:
            break;
    }
    if (!s.ranges_fit) return scan_next_plain(s, src, i, size);
    return sse2::scan_with(RangesSse2(s), scan_next_plain, s, src, i, size);
}

}  // namespace korvane::x86

KORVANE_AVX2_BEGIN
namespace korvane::x86 {

__attribute__((flatten)) uint64_t scan_avx2(const ScanSet &s, const uint8_t *src, uint64_t i,
                                            uint64_t size) {
    switch (s.single_count) {
        case 1:
            return avx2::scan_with(SinglesAvx2<1>(s), scan_sse2, s, src, i, size);
        case 2:
            return avx2::scan_with(SinglesAvx2<2>(s), scan_sse2, s, src, i, size);
        case 3:
            return avx2::scan_with(SinglesAvx2<3>(s), scan_sse2, s, src, i, size);
        default:
            break;
    }
    if (s.rounds == 1) return avx2::scan_with(NibblesAvx2<1>(s), scan_sse2, s, src, i, size);
    return avx2::scan_with(NibblesAvx2<2>(s), scan_sse2, s, src, i, size);
}

}  // namespace korvane::x86
KORVANE_AVX2_END
