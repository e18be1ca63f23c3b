// The AVX2 level of x86-64: the scan and the blocks 32 bytes a vector, the dense-block
// expanders and the UTF-8 check 16 and 32 bytes at a time; inputs shorter than 32 bytes are
// scanned at the SSE2 level.
#include "escaping/kernels/generic/includes.h"
#include "simd/x86.h"

namespace korvane::kernels::sse2 {
KORVANE_ESCAPE_LEVEL_PROTOTYPES
}  // namespace korvane::kernels::sse2

KORVANE_SIMD_AVX2_BEGIN
namespace korvane::kernels::avx2 {

#include "escaping/kernels/generic/kernels.inc"
using Level =
    LevelOf<simd::V32Avx2, sse2::scan, simd::V32Avx2, Expanders16<simd::V16Avx2, simd::V32Avx2>>;
#include "escaping/kernels/generic/jobs.inc"
KORVANE_ESCAPE_LEVEL_SET(dispatch::kAvx2Level);

}  // namespace korvane::kernels::avx2
KORVANE_SIMD_AVX2_END
