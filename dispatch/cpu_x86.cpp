// x86-64: SSE2 is part of every processor; AVX2 and AVX-512 where the processor (and the
// operating system, which must save their registers) has every feature of the level's list,
// the list its code is compiled for (simd/levels.h).
#include <cstring>

#include "dispatch/cpu.h"
#include "simd/levels.h"

namespace korvane::dispatch {

const char *const LEVEL_NAMES[kLevelSlots] = {"plain", "sse2", "avx2", "avx512"};

// Whether the processor has the feature named by the `length` bytes at `name`; false for a name
// not known here, so that a level that names one is never taken. (No std::string_view: the
// library must need nothing of the C++ runtime, which its checked accesses would.)
bool cpu_has_feature(const char *name, std::size_t length) {
    // The check takes its name as a literal.
#define KORVANE_CPU_FEATURE(feature)                                                \
    if (length == sizeof(#feature) - 1 && std::memcmp(name, #feature, length) == 0) \
        return __builtin_cpu_supports(#feature) != 0;
    KORVANE_CPU_FEATURE(popcnt)
    KORVANE_CPU_FEATURE(bmi)
    KORVANE_CPU_FEATURE(bmi2)
    KORVANE_CPU_FEATURE(avx2)
    KORVANE_CPU_FEATURE(avx512f)
    KORVANE_CPU_FEATURE(avx512bw)
    KORVANE_CPU_FEATURE(avx512vl)
    KORVANE_CPU_FEATURE(avx512vbmi)
    KORVANE_CPU_FEATURE(avx512vbmi2)
#undef KORVANE_CPU_FEATURE
    return false;
}

// Whether the processor has every feature of a comma-separated list.
bool cpu_has_features(const char *list) {
    for (;;) {
        const std::size_t length = std::strcspn(list, ",");
        if (!cpu_has_feature(list, length)) return false;
        if (list[length] == '\0') return true;
        list += length + 1;
    }
}

int detect_best_level() {
    __builtin_cpu_init();
    if (cpu_has_features(simd::kAvx512Features)) return kAvx512Level;
    return cpu_has_features(simd::kAvx2Features) ? kAvx2Level : kSse2Level;
}

}  // namespace korvane::dispatch
