// Korvane_Escape_XML and Korvane_Unescape_HTML through the built plug-in, as the host runs them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/plugin_fixture.h"
#include "tests/e2e/quarnhost_program.h"

namespace {

using namespace korvane_test;

// Runs the XML escaping and HTML unescaping commands through the loaded plug-in and compares the
// output text and the result number with tables of expected values. A table goes to runCases,
// which makes one plug-in call per row and names the row's reason on a failure. The last two tests
// chain an escape with an unescape and start the host program as a separate process. Inputs are
// UTF-16, so a row can hold an unpaired surrogate.
struct Case {
    std::u16string input;
    std::u16string output;
    int32_t result;
    const char *why;
};

void runCases(std::string_view command, const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        const quarn::RunResult r = plugin().run(command, c.input);
        // Expectations rather than assertions, so one failing row does not hide the rows after it.
        EXPECT_EQ(u8(r.output), u8(c.output)) << command << ": " << c.why;
        EXPECT_EQ(r.result, c.result) << command << ": " << c.why;
    }
}

TEST(XmlHtmlCommands, EscapeXml) {
    runCases(
        "Korvane_Escape_XML",
        {
            {u"a<b", u"a&lt;b", 1, "markup"},
            {u"Tom's <b> & \"co\"", u"Tom&apos;s &lt;b&gt; &amp; &quot;co&quot;", 1, "all five"},
            {u"abc", u"abc", 1, "nothing to escape still stores the text and gives 1"},
            {u"", u"", 1, "empty"},
            {u"100% sure", u"100% sure", 1, "percent passes"},
            {u"caf\u00E9 \u20AC \U0001F600", u"caf\u00E9 \u20AC \U0001F600", 1,
             "characters of every length"},
            {u"a\tb\r\nc", u"a\tb\r\nc", 1, "tab, CR and LF"},
            {u"x\u0001y\u001Fz", u"x?y?z", 1, "control characters"},
            {u"\uFFFE\uFFFF\uFDD0", u"??\uFDD0", 1, "U+FFFE and U+FFFF, not U+FDD0"},
            {u"\uFEFF<", u"\uFEFF&lt;", 1, "a leading U+FEFF reaches the escaper"},
            {std::u16string{u'a', 0xD800, u'<'}, u"a?&lt;", 1,
             "a lone surrogate arrives as ED A0 80, one ?"},
            {std::u16string{0xDC00}, u"?", 1, "a lone low surrogate"},
            {std::u16string{0xDBFF, u'x'}, u"?x", 1, "a high surrogate before text"},
            {std::u16string(u"<\0>", 3), u"&lt;?&gt;", 1,
             "U+0000 arrives as a NUL byte and becomes ?, so nothing is cut"},
        });
}

// Result 0 comes with an empty output when a non-empty text holds no &, while the empty text gives
// 1, so the output alone cannot tell the two apart.
TEST(XmlHtmlCommands, UnescapeHtml) {
    runCases("Korvane_Unescape_HTML",
             {
                 {u"a &amp; b", u"a & b", 1, "named"},
                 {u"&lt;p&gt;&quot;x&quot;&apos;", u"<p>\"x\"'", 1, "markup references"},
                 {u"abc", u"", 0, "no &: empty output, result 0"},
                 {u"100%", u"", 0, "percent alone needs no change"},
                 {u"50% &amp; more", u"50% & more", 1, "percent beside a reference"},
                 {u"", u"", 1, "empty"},
                 {u"&lang;&rang;", u"\u27E8\u27E9", 1, "angle brackets"},
                 {u"&nbsp;&euro;", u"\u00A0\u20AC", 1, "two- and three-byte values"},
                 {u"&#128512;", u"\U0001F600", 1, "astral code point becomes a pair"},
                 {u"&#x80;&#xFFFE;", u"\u0080\uFFFE", 1, "code points as they are"},
                 {u"&#xD800;|&#1114112;", u"?|?", 1, "surrogate and out of range"},
                 {u"x&#9;", u"x\t", 1, "a short reference at the end"},
                 {u"&#0;x", u"", 1, "a decoded NUL ends the text"},
                 {u"ab&#x;cd", u"ab", 1, "hex without digits is NUL too"},
                 {u"&AMP; &upsih; &amp", u"&AMP; &upsih; &amp", 1, "not references"},
                 {u"&#38;amp;", u"&amp;", 1, "decoded once"},
             });
}

TEST(XmlHtmlCommands, UnescapeHtmlUndoesEscapeHtml) {
    // The third text already looks escaped and must come back with its references intact, which
    // works only if unescaping decodes once.
    for (const char16_t *text : {u"plain", u"Tom & \"Jerry\" <b>'s</b>", u"&amp; &#38; &lt;",
                                 u"a/b", u"\u00E9 & \u20AC"}) {
        for (int32_t secure : {0, 1}) {
            const quarn::RunResult escaped = plugin().run("Korvane_Escape_HTML", text, secure);
            // With result 0 the output is not used and the text itself goes on as the HTML.
            const std::u16string html = escaped.result ? escaped.output : std::u16string(text);
            const quarn::RunResult back = plugin().run("Korvane_Unescape_HTML", html);
            // The same fallback on the way back: "plain" holds no &, so unescaping gives 0 and an
            // empty output.
            EXPECT_EQ(u8(back.result ? back.output : html), u8(text)) << "secure " << secure;
        }
    }
}

TEST(XmlHtmlCommands, QuarnhostRunsBoth) {
    // The single quotes keep the shell from reading < as a redirection.
    const std::string command = quarnhostShellCommand() + " --plugin '" + KORVANE_BUNDLE_DIR +
                                "' run Korvane_Escape_XML 'a<b'";
    FILE *pipe = popen(command.c_str(), "r");
    // An assertion, because reading from a null stream is undefined.
    ASSERT_NE(pipe, nullptr);
    char out[64] = {};
    const std::size_t n = std::fread(out, 1, sizeof out - 1, pipe);
    // pclose gives the exit status of the command, so it comes after the output has been read.
    EXPECT_EQ(pclose(pipe), 0);
    // Compared over exactly n bytes, so an added line feed would fail.
    EXPECT_EQ(std::string(out, n), "a&lt;b");
}

}  // namespace
