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
#include "simd/neon.h"

#define KORVANE_KERNEL_INLINE KORVANE_SIMD_INLINE

namespace korvane::arm64 {

using Neon = simd::V16Neon;
using Neon2 = simd::V32Neon;
using simd::bits64;

namespace neon {
#include "escaping/kernels/generic/blocks.inc"
#include "escaping/kernels/generic/classify.inc"
}  // namespace neon

}  // namespace korvane::arm64

#endif
