// The scan for the next stop (scan_with, generic), 16 bytes a step with SSE2, 32 with AVX2 and 64
// with AVX-512. Inputs shorter than a vector go to the level below: AVX-512 to AVX2, AVX2 to SSE2,
// SSE2 to the plain loop.
#include "escaping/kernels/x86/vector.h"
#include "escaping/kernels/x86/x86.h"

namespace korvane::x86 {

uint64_t scan_sse2(const ScanSet &s, const uint8_t *src, uint64_t i, uint64_t size) {
    return sse2::with_classifier<Sse2>(
        s, [&](const auto &c) { return sse2::scan_with(c, scan_next_plain, s, src, i, size); },
        [&] { return scan_next_plain(s, src, i, size); });
}

}  // namespace korvane::x86

KORVANE_AVX2_BEGIN
namespace korvane::x86 {

// Flattened, so that the classifier's helpers inline into the scan loop instantiated here.
__attribute__((flatten)) uint64_t scan_avx2(const ScanSet &s, const uint8_t *src, uint64_t i,
                                            uint64_t size) {
    return avx2::with_classifier<Avx2>(
        s, [&](const auto &c) { return avx2::scan_with(c, scan_sse2, s, src, i, size); },
        [&] { return scan_sse2(s, src, i, size); });
}

}  // namespace korvane::x86
KORVANE_AVX2_END

KORVANE_AVX512_BEGIN
namespace korvane::x86 {

__attribute__((flatten)) uint64_t scan_avx512(const ScanSet &s, const uint8_t *src, uint64_t i,
                                              uint64_t size) {
    return avx512::with_classifier<Avx512>(
        s, [&](const auto &c) { return avx512::scan_with(c, scan_avx2, s, src, i, size); },
        [&] { return scan_avx2(s, src, i, size); });
}

}  // namespace korvane::x86
KORVANE_AVX512_END
