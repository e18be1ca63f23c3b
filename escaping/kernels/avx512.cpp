// The AVX-512 level of x86-64: the scan and the blocks 64 bytes a vector (blocks of markup by
// slots, with byte compress), the dense-block expanders of x86/avx512_expanders.inc, the UTF-8
// check of the AVX2 level; inputs shorter than 64 bytes are scanned at the AVX2 level. Also the
// levels of x86-64 as the dispatcher looks them up.
#include "escaping/kernels/generic/includes.h"
#include "simd/x86.h"

namespace korvane::kernels {
namespace sse2 {
KORVANE_ESCAPE_LEVEL_PROTOTYPES
}  // namespace sse2
namespace avx2 {
KORVANE_ESCAPE_LEVEL_PROTOTYPES
}  // namespace avx2
}  // namespace korvane::kernels

KORVANE_SIMD_AVX512_BEGIN
namespace korvane::kernels::avx512 {

#include "escaping/kernels/generic/kernels.inc"
#include "escaping/kernels/x86/avx512_expanders.inc"
using Level = LevelOf<simd::V64Avx512, avx2::scan, simd::V32Avx2, Expanders64>;
#include "escaping/kernels/generic/jobs.inc"
KORVANE_ESCAPE_LEVEL_SET(dispatch::kAvx512Level);

}  // namespace korvane::kernels::avx512
KORVANE_SIMD_AVX512_END

namespace korvane {

const dispatch::LevelTable<EscapeKernels> ESCAPE_KERNELS = {
    {&kernels::plain::kKernels, &kernels::sse2::kKernels, &kernels::avx2::kKernels,
     &kernels::avx512::kKernels}};

}  // namespace korvane
