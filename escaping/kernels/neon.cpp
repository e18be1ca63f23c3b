// The NEON level of AArch64 (every AArch64 processor, so no target region): the scan and the
// blocks by texts 16 bytes a vector, the dense-block expanders and the UTF-8 check 16 bytes at
// a time, in blocks of 64 classified by pairs of vectors. Also the levels of AArch64 as the
// dispatcher looks them up.
#include "simd/neon.h"
#include "escaping/kernels/generic/includes.h"

namespace korvane::kernels::neon {

#include "escaping/kernels/generic/kernels.inc"
using Level = LevelOf<simd::V16Neon, scan_next_plain, simd::V16Neon,
                      Expanders16<simd::V16Neon, simd::V32Neon>>;
#include "escaping/kernels/generic/jobs.inc"
KORVANE_ESCAPE_LEVEL_SET(dispatch::kNeonLevel);

}  // namespace korvane::kernels::neon

namespace korvane {

const dispatch::LevelTable<EscapeKernels> ESCAPE_KERNELS = {
    {&kernels::plain::kKernels, &kernels::neon::kKernels, nullptr, nullptr}};

}  // namespace korvane
