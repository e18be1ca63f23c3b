// What a processor-specific kernel file offers the scan dispatcher: one set of kernels per
// vector level the build has for this architecture (scan_x86.cpp; scan_portable.cpp has none).
#ifndef KORVANE_ESCAPING_SCAN_ARCH_H
#define KORVANE_ESCAPING_SCAN_ARCH_H

#include "scan.h"

namespace korvane::arch {

// Highest level this processor runs: 0 (plain only), 1 (16 bytes a step) or 2 (32 bytes).
int best_scan_level();

// The kernels of a level from 1 to best_scan_level(), or null.
const ScanKernels *scan_kernels_for_level(int level);

}  // namespace korvane::arch

#endif
