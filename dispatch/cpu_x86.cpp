// x86-64: SSE2 is part of every processor; AVX2 and AVX-512 where the processor (and the
// operating system, which must save their registers) has them.
#include "dispatch/cpu.h"
#include "dispatch/dispatch.h"

namespace korvane::dispatch {

int detect_best_level() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
        __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2")) {
        return kAvx512Level;
    }
    return __builtin_cpu_supports("avx2") ? kAvx2Level : kSse2Level;
}

const char *level_name(int level) {
    switch (level) {
        case kPlainLevel:
            return "plain";
        case kSse2Level:
            return "sse2";
        case kAvx2Level:
            return "avx2";
        case kAvx512Level:
            return "avx512";
        default:
            return "none";
    }
}

}  // namespace korvane::dispatch
