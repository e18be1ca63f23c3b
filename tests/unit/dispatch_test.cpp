// The one dispatcher: one forcing hook sets the level of every kernel family, a level the
// processor lacks is lowered to the best it has, and -1 goes back to that best.
#include <gtest/gtest.h>

#include "dispatch_control.h"
#include "kernels.h"
#include "utf_arch.h"

namespace {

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
        EXPECT_EQ(now.escaping, c.expected) << c.why;
        EXPECT_EQ(now.unicode, c.expected) << c.why;
    }
    for (int level = 0; level <= best; ++level) {
        korvane_force_level(level);
        EXPECT_EQ(inEffect().escaping, level);
        EXPECT_EQ(inEffect().unicode, level);
        EXPECT_STRNE(korvane_level_name(level), "none") << level;
    }
    korvane_force_level(-1);
    EXPECT_STREQ(korvane_level_name(0), "plain");
    EXPECT_STREQ(korvane_level_name(best + 1), "none");
}

}  // namespace
