// Chooses the scan kernels once: the best level of the processor, or the level tests forced.
#include <algorithm>
#include <atomic>

#include "scan.h"
#include "scan_arch.h"
#include "scan_control.h"

namespace korvane {

std::atomic<const ScanKernels *> g_scan_kernels{nullptr};

namespace {

std::atomic<int> g_forced_level{-1};

uint64_t next_plain(const ScanSet &set, const uint8_t *src, uint64_t i, uint64_t size) {
    return scan_next_plain(set, src, i, size);
}

uint64_t blocks_plain(const BlockEscaper &, mox_buf *, const uint8_t *, uint64_t i, uint64_t) {
    return i;
}

constexpr ScanKernels kPlainKernels = {0, next_plain, blocks_plain, blocks_plain};

}  // namespace

const ScanKernels *choose_scan_kernels() {
    const int best = arch::best_scan_level();
    const int forced = g_forced_level.load(std::memory_order_relaxed);
    const int level = forced < 0 ? best : std::min(forced, best);
    const ScanKernels *kernels = level > 0 ? arch::scan_kernels_for_level(level) : nullptr;
    if (kernels == nullptr) kernels = &kPlainKernels;
    // Threads that race here all store the same choice.
    g_scan_kernels.store(kernels, std::memory_order_release);
    return kernels;
}

}  // namespace korvane

extern "C" {

int korvane_scan_force_level(int level) {
    korvane::g_forced_level.store(level < 0 ? -1 : level, std::memory_order_relaxed);
    return korvane::choose_scan_kernels()->level;
}

void korvane_force_plain_scan(int plain) {
    korvane_scan_force_level(plain ? 0 : -1);
}

int korvane_scan_level(void) {
    return korvane::scan_kernels()->level;
}

int korvane_scan_best_level(void) {
    return korvane::arch::best_scan_level();
}

}  // extern "C"
