// Builds without vector code: the plain level is the only one.
#include "dispatch/cpu.h"

namespace korvane::dispatch {

const char *const LEVEL_NAMES[kLevelSlots] = {"plain", nullptr, nullptr, nullptr};

int detect_best_level() {
    return kPlainLevel;
}

}  // namespace korvane::dispatch
