// What the processor runs, examined by the one file of its architecture (cpu_x86.cpp,
// cpu_arm64.cpp; cpu_portable.cpp where the build has no vector code).
#ifndef KORVANE_DISPATCH_CPU_H
#define KORVANE_DISPATCH_CPU_H

#include "dispatch/dispatch.h"

namespace korvane::dispatch {

// The highest level of this architecture that the processor runs.
int detect_best_level();

// The names of the levels of this architecture, by level; null past the last.
extern const char *const LEVEL_NAMES[kLevelSlots];

}  // namespace korvane::dispatch

#endif
