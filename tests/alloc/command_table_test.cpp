// The command declaration in the bundle and the plug-in's command table are both made from the
// list of commands: the host learns exactly the commands that the plug-in runs, in the same
// order, with the same names and the same third parameter.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "host/quarnhost.h"
#include "plugin/commands.h"

namespace {

TEST(CommandTable, IsWhatTheBundleDeclares) {
    const quarn::Declaration declared =
        quarn::readDeclaration(KORVANE_BUNDLE_DIR "/Contents/MacOS/commands.json");
    ASSERT_EQ(declared.commands.size(), static_cast<std::size_t>(korvane::kCommandCount));
    for (int32_t k = 0; k < korvane::kCommandCount; ++k) {
        const quarn::CommandDecl &decl = declared.commands[static_cast<std::size_t>(k)];
        const int32_t selector = korvane::kFirstCommandSelector + k;
        const korvane::Command &command = korvane::commandForSelector(selector);
        EXPECT_EQ(decl.selector, selector);
        EXPECT_EQ(decl.name, command.name) << "selector " << selector;
        EXPECT_EQ(decl.takesInteger(), command.reads_option) << command.name;
        EXPECT_EQ(decl.result, "integer") << command.name;
    }
}

}  // namespace
