// What the processor runs, examined by the one file of its architecture (cpu_x86.cpp,
// cpu_arm64.cpp; cpu_portable.cpp where the build has no vector code).
#ifndef KORVANE_DISPATCH_CPU_H
#define KORVANE_DISPATCH_CPU_H

namespace korvane::dispatch {

// The highest level of this architecture that the processor runs.
int detect_best_level();

// The name of a level of this architecture, or "none".
const char *level_name(int level);

}  // namespace korvane::dispatch

#endif
