// Chooses the level once: the best the processor has, or the one tests forced.
#include "dispatch/dispatch.h"

#include "dispatch/cpu.h"
#include "dispatch/dispatch_control.h"

namespace korvane::dispatch {

std::atomic<int> g_level{-1};

namespace {

std::atomic<int> g_forced{-1};

}  // namespace

int best_level() {
    // Every thread that gets here first finds the same answer.
    static std::atomic<int> best{-1};
    int level = best.load(std::memory_order_relaxed);
    if (level < 0) {
        level = detect_best_level();
        best.store(level, std::memory_order_relaxed);
    }
    return level;
}

int choose_level() {
    const int best = best_level();
    const int forced = g_forced.load(std::memory_order_relaxed);
    const int level = forced < 0 || forced > best ? best : forced;
    // Threads that race here all store the same choice.
    g_level.store(level, std::memory_order_relaxed);
    return level;
}

}  // namespace korvane::dispatch

extern "C" {

int korvane_force_level(int level) {
    korvane::dispatch::g_forced.store(level < 0 ? -1 : level, std::memory_order_relaxed);
    return korvane::dispatch::choose_level();
}

int korvane_level(void) {
    return korvane::dispatch::active_level();
}

int korvane_best_level(void) {
    return korvane::dispatch::best_level();
}

const char *korvane_level_name(int level) {
    using korvane::dispatch::LEVEL_NAMES;
    if (level < 0 || level >= korvane::dispatch::kLevelSlots || LEVEL_NAMES[level] == nullptr)
        return "none";
    return LEVEL_NAMES[level];
}

}  // extern "C"
