// Processors without vector kernels in this build: the plain table loops serve every scan.
#include "scan_arch.h"

namespace korvane::arch {

int best_scan_level() {
    return 0;
}

const ScanKernels *scan_kernels_for_level(int) {
    return nullptr;
}

}  // namespace korvane::arch
