// The one dispatcher: one forcing hook sets the level of every kernel family, a level the
// processor lacks is lowered to the best it has, and -1 goes back to that best.
#include <gtest/gtest.h>

#include "dispatch/dispatch_control.h"
#include "escaping/kernels.h"
#include "unicode/utf_arch.h"

namespace {

// The level a family runs when `level` is in effect: that level's kernels, or those of the next
// lower level the build has kernels of this family for.
template <class Kernels>
int familyLevel(const korvane::dispatch::LevelTable<Kernels> &table, int level) {
    while (table.by_level[level] == nullptr)
        --level;
    return table.by_level[level]->level;
}

// The level each family runs now.
struct InEffect {
    int dispatcher;
    int escaping;
    int unicode;
};

InEffect inEffect() {
    return {korvane_level(), korvane::escape_kernels().level, korvane::UTF_KERNELS.active().level};
}

TEST(Dispatch, OneHookSetsTheLevelOfEveryFamily) {
    const int best = korvane_best_level();
    ASSERT_GE(best, 0);
    const struct {
        int forced;
        int expected;
        const char *why;
    } cases[] = {
        {0, 0, "the plain level is always there"},
        {best, best, "the best level the processor has"},
        {best + 1, best, "a level the processor lacks is lowered to the best"},
        {100, best, "far above every level"},
        {-1, best, "-1: back to the best"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(korvane_force_level(c.forced), c.expected) << c.why;
        const InEffect now = inEffect();
        EXPECT_EQ(now.dispatcher, c.expected) << c.why;
        EXPECT_EQ(now.escaping, familyLevel(korvane::ESCAPE_KERNELS, c.expected)) << c.why;
        EXPECT_EQ(now.unicode, familyLevel(korvane::UTF_KERNELS, c.expected)) << c.why;
    }
    for (int level = 0; level <= best; ++level) {
        korvane_force_level(level);
        EXPECT_EQ(inEffect().escaping, familyLevel(korvane::ESCAPE_KERNELS, level));
        EXPECT_EQ(inEffect().unicode, familyLevel(korvane::UTF_KERNELS, level));
        EXPECT_STRNE(korvane_level_name(level), "none") << level;
    }
    korvane_force_level(-1);
    EXPECT_STREQ(korvane_level_name(0), "plain");
    EXPECT_STREQ(korvane_level_name(best + 1), "none");
}

}  // namespace

#if defined(__aarch64__)
// Every AArch64 processor has NEON: where the build has its kernels, both families have them,
// and the dispatcher chooses them without being asked, so the fast-path tests run them.
TEST(Dispatch, NeonIsTheBestLevelOfEveryAArch64Processor) {
    constexpr int neon = korvane::dispatch::kNeonLevel;
    const bool escaping = korvane::ESCAPE_KERNELS.by_level[neon] != nullptr;
    const bool unicode = korvane::UTF_KERNELS.by_level[neon] != nullptr;
    EXPECT_EQ(escaping, unicode) << "both families have NEON kernels, or neither";
    if (!escaping) GTEST_SKIP() << "a build without vector code (KORVANE_PORTABLE)";
    EXPECT_EQ(korvane_best_level(), neon);
    EXPECT_EQ(korvane_level(), neon);
    EXPECT_STREQ(korvane_level_name(neon), "neon");
}
#endif
