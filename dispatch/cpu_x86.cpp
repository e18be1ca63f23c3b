// x86-64: SSE2 is part of every processor; AVX2 where the processor has it.
#include "cpu.h"
#include "dispatch.h"

namespace korvane::dispatch {

int detect_best_level() {
    __builtin_cpu_init();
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
        default:
            return "none";
    }
}

}  // namespace korvane::dispatch
