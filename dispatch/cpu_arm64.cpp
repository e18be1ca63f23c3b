// AArch64: NEON (Advanced SIMD) is part of every processor of the architecture, so there is
// nothing to examine.
#include "dispatch/cpu.h"
#include "dispatch/dispatch.h"

namespace korvane::dispatch {

int detect_best_level() {
    return kNeonLevel;
}

const char *level_name(int level) {
    switch (level) {
        case kPlainLevel:
            return "plain";
        case kNeonLevel:
            return "neon";
        default:
            return "none";
    }
}

}  // namespace korvane::dispatch
