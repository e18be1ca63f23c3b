// Builds without vector code: the plain level is the only one.
#include "dispatch/cpu.h"
#include "dispatch/dispatch.h"

namespace korvane::dispatch {

int detect_best_level() {
    return kPlainLevel;
}

const char *level_name(int level) {
    return level == kPlainLevel ? "plain" : "none";
}

}  // namespace korvane::dispatch
