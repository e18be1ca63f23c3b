// The SSE2 level of x86-64 (every x86-64 processor, no byte shuffle): the scan and the blocks
// by texts 16 bytes a vector, sets by ranges; no dense-block expanders, no UTF-8 check.
#include "escaping/kernels/generic/includes.h"
#include "simd/x86.h"

namespace korvane::kernels::sse2 {

#include "escaping/kernels/generic/kernels.inc"
using Level = LevelOf<simd::V16Sse2, scan_next_plain, void, NoExpanders>;
#include "escaping/kernels/generic/jobs.inc"
KORVANE_ESCAPE_LEVEL_SET(dispatch::kSse2Level);

}  // namespace korvane::kernels::sse2
