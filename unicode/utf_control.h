// For the project's own tests, fuzzers and benchmarks only: which kernels the UTF conversions
// run. Levels: 0 the plain loops, 1 the 16-byte kernels (SSE2 on x86-64), 2 the 32-byte kernels
// (AVX2). By default the best level the processor has is chosen at first use; every level gives
// the same results.
#ifndef KORVANE_VALUES_UTF_CONTROL_H
#define KORVANE_VALUES_UTF_CONTROL_H

namespace korvane {

// Runs the kernels of `level` from now on (-1: the best there is; a level above what the
// processor offers is lowered to it). Returns the level now in effect. Not to be called while
// another thread converts.
int forceUtfLevel(int level);

// The level in effect, and the best level the processor offers.
int utfLevel();
int utfBestLevel();

}  // namespace korvane

#endif
