// The one processor dispatcher of the project: the processor is examined once, a level is
// chosen once (the best it runs, or the one a test forced), and every family of kernels (the
// escapers', the UTF conversions') looks its set for that level up in its own table.
//
// A level is a number per architecture: 0 is always the plain code, the fallback and the
// reference every other level is held to; higher numbers are wider vector sets (on x86-64:
// 1 SSE2, 2 AVX2, 3 AVX-512; on AArch64: 1 NEON). A family's table has one slot per level; a level
// the build has no kernels for is left empty, and the lookup takes the next lower level that has
// some.
#ifndef KORVANE_DISPATCH_DISPATCH_H
#define KORVANE_DISPATCH_DISPATCH_H

#include <atomic>

namespace korvane::dispatch {

// Slots of a level table: the plain level and up to three vector levels of one architecture.
inline constexpr int kLevelSlots = 4;
inline constexpr int kPlainLevel = 0;

// The levels of x86-64, in the order they build on one another.
inline constexpr int kSse2Level = 1;
inline constexpr int kAvx2Level = 2;
// AVX-512 F, BW, VL, VBMI and VBMI2 together, with BMI2 (Ice Lake and Zen 4 onwards): byte compress
// and expand, byte permutes across 64 bytes, masked loads and stores.
inline constexpr int kAvx512Level = 3;

// The level of AArch64: NEON (Advanced SIMD), part of every AArch64 processor.
inline constexpr int kNeonLevel = 1;

// The highest level this processor runs and this build has kernels for (examined once).
int best_level();

// Chooses the level in effect (the forced one, lowered to best_level(), or best_level()) and
// returns it.
int choose_level();

extern std::atomic<int> g_level;  // the level in effect, or -1 before the first choice

// The level in effect, chosen at first use.
inline int active_level() {
    const int level = g_level.load(std::memory_order_relaxed);
    return level >= 0 ? level : choose_level();
}

// One family's kernel sets by level; `Kernels` carries the family's function pointers.
template <class Kernels>
struct LevelTable {
    const Kernels *by_level[kLevelSlots];

    // The set of the level in effect: one look-up per call of a family's entry point, which
    // then passes the set on.
    const Kernels &active() const {
        int level = active_level();
        while (by_level[level] == nullptr)
            --level;  // the plain slot is never empty
        return *by_level[level];
    }
};

}  // namespace korvane::dispatch

#endif
