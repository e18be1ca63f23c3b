// Processors without vector kernels in this build: the plain loops serve every conversion.
#include "utf_arch.h"

namespace korvane::arch {

int bestUtfLevel() {
    return 0;
}

const UtfKernels *utfKernelsForLevel(int) {
    return nullptr;
}

}  // namespace korvane::arch
