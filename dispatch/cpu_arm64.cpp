// AArch64: NEON (Advanced SIMD) is part of every processor of the architecture, so there is
// nothing to examine.
#include "dispatch/cpu.h"

namespace korvane::dispatch {

const char *const LEVEL_NAMES[kLevelSlots] = {"plain", "neon", nullptr, nullptr};

int detect_best_level() {
    return kNeonLevel;
}

}  // namespace korvane::dispatch
