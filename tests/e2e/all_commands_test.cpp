// Every command of the declaration through the built plug-in and the host: a typical input, an
// input that needs no change, and an empty input.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/e2e/plugin_fixture.h"

namespace {

using namespace korvane_test;

// Runs a command with parameter 2 holding stale text and the result slot all ones, so that a
// command that stores nothing, or stores only part of its result, is seen.
Outcome runOverStaleOutput(const std::string &name, std::string_view input, int32_t integer) {
    const quarn::CommandDecl *decl = plugin().declaration().find(name);
    EXPECT_NE(decl, nullptr) << name;
    if (decl == nullptr) return {"", -1};
    quarn::HostText in(u16(input));
    quarn::HostText out(u"stale");
    int32_t number = integer;
    unsigned char *params[3] = {reinterpret_cast<unsigned char *>(in.record()),
                                reinterpret_cast<unsigned char *>(out.record()),
                                reinterpret_cast<unsigned char *>(&number)};
    long long slot;
    std::memset(&slot, 0xFF, sizeof slot);
    plugin().call(decl->selector, params, nullptr, &slot);
    int32_t low;
    std::memcpy(&low, &slot, sizeof low);
    return {u8(out.value()), low};
}

TEST(AllCommands, DeclarationListsTheTenInSelectorOrder) {
    const char *const names[] = {
        "Korvane_Escape_XML",   "Korvane_Unescape_HTML", "Korvane_Escape_HTML",
        "Korvane_Escape_URI",   "Korvane_Escape_URL",    "Korvane_Escape_HREF",
        "Korvane_Unescape_URI", "Korvane_Unescape_URL",  "Korvane_Escape_JS",
        "Korvane_Unescape_JS",
    };
    const auto &commands = plugin().declaration().commands;
    ASSERT_EQ(commands.size(), 10u);
    for (std::size_t k = 0; k < commands.size(); ++k) {
        EXPECT_EQ(commands[k].selector, static_cast<int32_t>(k + 1));
        EXPECT_EQ(commands[k].name, names[k]);
        EXPECT_EQ(commands[k].takesInteger(), commands[k].name == "Korvane_Escape_HTML")
            << commands[k].name;
        EXPECT_EQ(commands[k].result, "integer") << commands[k].name;
    }
}

TEST(AllCommands, TypicalUnchangedAndEmptyInputs) {
    struct Row {
        std::string name;
        int32_t integer;
        const char *input;
        const char *output;
        const char *unchanged;  // an input the command leaves alone (result 0); null: none
    } rows[] = {
        {"Korvane_Escape_XML", 0, "Tom's <b> & co", "Tom&apos;s &lt;b&gt; &amp; co", nullptr},
        {"Korvane_Unescape_HTML", 0, "&lt;p&gt; &amp;amp; &#x41;", "<p> &amp; A", "abc"},
        {"Korvane_Escape_HTML", 1, "a</b> & 'c'", "a&lt;&#47;b&gt; &amp; &#39;c&#39;", "abc"},
        {"Korvane_Escape_URI", 0, "a b/caf\xC3\xA9?x=1", "a%20b/caf%C3%A9?x=1", "a/b?c=d&e"},
        {"Korvane_Escape_URL", 0, "a b/c+d", "a+b%2Fc%2Bd", "a-b.c_d"},
        {"Korvane_Escape_HREF", 0, "/q?a=1&b='x y'", "/q?a=1&amp;b=&#x27;x%20y&#x27;",
         "/a/b?c=1#top"},
        {"Korvane_Unescape_URI", 0, "a%20b+c%2B", "a b+c+", "a+b"},
        {"Korvane_Unescape_URL", 0, "a%20b+c%2B", "a b c+", nullptr},
        {"Korvane_Escape_JS", 0, "<!-- say \"hi\"\r\n</script>",
         "<\\!-- say \\\"hi\\\"\\n<\\/script>", "Hello!"},
        {"Korvane_Unescape_JS", 0, "a\\nb\\!\\'c\\t", "a\nb!'c\\t", "abc"},
    };
    for (const Row &row : rows) {
        const Outcome typical = runOverStaleOutput(row.name, row.input, row.integer);
        EXPECT_EQ(typical.output, row.output) << row.name;
        EXPECT_EQ(typical.result, 1) << row.name;

        const Outcome empty = runOverStaleOutput(row.name, "", row.integer);
        EXPECT_EQ(empty.output, "") << row.name << " of the empty text";
        EXPECT_EQ(empty.result, 1) << row.name << " of the empty text";

        if (row.unchanged != nullptr) {
            const Outcome same = runOverStaleOutput(row.name, row.unchanged, row.integer);
            EXPECT_EQ(same.output, "") << row.name << " of " << row.unchanged;
            EXPECT_EQ(same.result, 0) << row.name << " of " << row.unchanged;
        }
    }
}

// Bytes become text again after unescaping: ill-formed UTF-8 as U+FFFD, a byte-order mark kept,
// a decoded NUL ending the text; and a NUL of the text reaching the escaper as a byte.
TEST(AllCommands, PercentCommandsAndTheTextConversion) {
    struct {
        const char *name;
        std::u16string input;
        std::u16string output;
        const char *why;
    } cases[] = {
        {"Korvane_Unescape_URI", u"%FF", u"\uFFFD", "0xFF alone is not UTF-8"},
        {"Korvane_Unescape_URI", u"caf%C3%A9", u"caf\u00E9", "UTF-8 decoded to text"},
        {"Korvane_Unescape_URI", u"%EF%BB%BFx", u"\uFEFFx", "a leading U+FEFF is kept"},
        {"Korvane_Unescape_URI", u"a%00b", u"a", "a decoded NUL ends the text"},
        {"Korvane_Unescape_URL", u"%FE%FF+x", u"\uFFFD\uFFFD x", "URL form, ill-formed bytes"},
        {"Korvane_Escape_URI", std::u16string(u"a\0b", 3), u"a%00b", "U+0000 reaches it as NUL"},
    };
    for (const auto &c : cases) {
        const quarn::RunResult r = plugin().run(c.name, c.input);
        EXPECT_EQ(r.output, c.output) << c.name << ": " << c.why;
        EXPECT_EQ(r.result, 1) << c.name << ": " << c.why;
    }
}

}  // namespace
