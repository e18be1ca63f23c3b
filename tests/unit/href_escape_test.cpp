// HREF escape: the safe set, the two references, percent-encoding of the rest, the result and
// the one reservation.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "korvane/escaping.h"
#include "tests/unit/escaper_call.h"

namespace {

using namespace korvane_test;
using namespace std::string_literals;
using namespace std::string_view_literals;

// The safe set written out character by character, apart from the table's ranges.
constexpr std::string_view kHrefSafe =
    "!#$%()*+,-./0123456789:;=?@ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
static_assert(kHrefSafe.size() == 80);

bool isSafe(unsigned char b) {
    return kHrefSafe.find(static_cast<char>(b)) != kHrefSafe.npos;
}

// The plain rule for one byte.
std::string escapedByte(unsigned char b) {
    if (isSafe(b)) return std::string(1, static_cast<char>(b));
    if (b == '&') return "&amp;";
    if (b == '\'') return "&#x27;";
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", b);
    return hex;
}

TEST(Href, EveryByte) {
    for (int v = 0; v < 256; ++v) {
        const auto b = static_cast<unsigned char>(v);
        const Call c = call(korvane_escape_href, std::string(1, static_cast<char>(b)));
        if (isSafe(b)) {
            EXPECT_EQ(c.result, 0) << v;
            EXPECT_TRUE(c.untouched) << v;
        } else {
            EXPECT_EQ(c.result, 1) << v;
            EXPECT_EQ(c.output, escapedByte(b)) << v;
        }
    }
}

TEST(Href, Cases) {
    struct {
        std::string input;
        std::string output;  // what was appended
        int result;
        const char *why;
    } cases[] = {
        {"", "", 1, "empty input gives 1 and nothing"},
        {"/a/b?c=1#top", "", 0, "# and the URL punctuation are safe"},
        {"%20", "", 0, "% is safe: escapes already present pass through"},
        {"a&b", "a&amp;b", 1, "ampersand"},
        {"it's", "it&#x27;s", 1, "apostrophe"},
        {"a b", "a%20b", 1, "space"},
        {"<x>", "%3Cx%3E", 1, "angle brackets, first and last byte"},
        {"\"", "%22", 1, "double quote"},
        {"[1]", "%5B1%5D", 1, "square brackets"},
        {"~", "%7E", 1, "tilde"},
        {"\\", "%5C", 1, "backslash"},
        {"^`{|}", "%5E%60%7B%7C%7D", 1, "the other escaped marks"},
        {"\xC3\xA9", "%C3%A9", 1, "each UTF-8 byte"},
        {"\x7F", "%7F", 1, "DEL"},
        {"a\0b"s, "a%00b", 1, "NUL"},
        {"&&''", "&amp;&amp;&#x27;&#x27;", 1, "references side by side"},
        {"https://x.example/?q=a&r='1 2'", "https://x.example/?q=a&amp;r=&#x27;1%202&#x27;", 1,
         "a typical URL"},
    };
    for (const auto &c : cases) {
        const Call got = call(korvane_escape_href, c.input);
        EXPECT_EQ(got.result, c.result) << shown(c.input) << ": " << c.why;
        EXPECT_EQ(got.output, c.output) << shown(c.input) << ": " << c.why;
        if (c.result == 0) {
            EXPECT_TRUE(got.untouched) << c.why;
        }
    }
}

// Each byte is judged by itself: the escape of any input is the escapes of its bytes one after
// another, and it gives 0 exactly when every byte is safe.
TEST(Href, EscapeIsTheEscapesOfItsBytes) {
    std::mt19937 rng(5150);
    for (int n = 0; n < 5000; ++n) {
        const std::string in = randomBytes(rng, "&' %#aZ9<>\"~\0\xC3\xA9"sv, 40);
        std::string want;
        bool allSafe = true;
        for (unsigned char b : in) {
            want += escapedByte(b);
            allSafe = allSafe && isSafe(b);
        }
        const Call c = call(korvane_escape_href, in);
        ASSERT_EQ(c.result, in.empty() || !allSafe ? 1 : 0) << shown(in);
        ASSERT_EQ(finalText(korvane_escape_href, in), want) << shown(in);
    }
}

TEST(Href, ReadsOnlyItsSize) {
    expectReadsOnlyItsSize(korvane_escape_href, "a&b'c d%41");
}

// One reservation of 12/10 of the size, and only when the input begins with a safe byte.
TEST(Href, OneReservationUpFront) {
    EXPECT_EQ(call(korvane_escape_href, std::string(999, 'a') + "&").capacity,
              capacityAfterReserving(1200));
    EXPECT_LT(call(korvane_escape_href, "&" + std::string(999, 'a')).capacity,
              capacityAfterReserving(1200));
}

}  // namespace
