// UTF-8 byte-string replacement: left to right, without overlap, never searching inserted bytes.
#include <gtest/gtest.h>

#include <random>

#include "values/replace.h"

namespace {

// Checks the replacement function in three ways: a table of worked cases, calls with empty, null
// or self-pointing arguments, and random texts compared with a second implementation that edits
// the text step by step. The helper here takes its text by value, so a test can pass a literal or
// a shared string and get the changed copy back.
std::string replaced(std::string text, const char *pattern, const char *replacement) {
    CUTF8StringReplaceString(&text, pattern, replacement);
    return text;
}

TEST(Replace, Cases) {
    struct Case {
        const char *text, *pattern, *replacement, *want, *why;
    } cases[] = {
        {"aaa", "aa", "X", "Xa", "left to right, no overlap"},
        {"aaaa", "aa", "X", "XX", "two occurrences side by side"},
        {"abc", "b", "bb", "abbc", "a replacement holding the pattern is not searched again"},
        {"x", "x", "xx", "xx", "the whole text, not repeated"},
        {"a.b.c", ".", "", "abc", "empty replacement deletes"},
        {"abb", "ab", "a", "ab", "inserted bytes with the bytes after them are not searched"},
        {"abab", "ab", "ba", "baba", "each occurrence once"},
        {"aab", "ab", "a", "aa", "a new occurrence formed before the insertion stays"},
        {"abc", "abcd", "X", "abc", "pattern longer than the text"},
        {"", "a", "X", "", "empty text"},
        {"abc", "x", "Y", "abc", "no occurrence"},
        {"Abc", "a", "X", "Abc", "bytes compared as they are: no case folding"},
        {"abc", "c", "XYZ", "abXYZ", "occurrence at the end"},
        {"abc", "a", "XYZ", "XYZbc", "occurrence at the start"},
        {"h\xc3\xa9llo \xc3\xa9t\xc3\xa9", "\xc3\xa9", "e", "hello ete", "UTF-8 characters"},
        {"a--b---c", "--", "-", "a-b--c", "runs shorter by one per pair"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(replaced(c.text, c.pattern, c.replacement), c.want)
            << c.why << ": «" << c.text << "» «" << c.pattern << "» -> «" << c.replacement << "»";
    }
}

TEST(Replace, ZeroBytesInTheTextAreText) {
    // The explicit counts keep the zero bytes: built from a plain literal, both strings would end
    // before the first zero and the test would compare much less.
    EXPECT_EQ(replaced(std::string("a\0a\0", 4), "a", "XY"), std::string("XY\0XY\0", 6));
}

TEST(Replace, EmptyPatternOrNullArgumentLeavesTheText) {
    EXPECT_EQ(replaced("abc", "", "X"), "abc");
    EXPECT_EQ(replaced("", "", "X"), "");
    EXPECT_EQ(replaced("abc", nullptr, "X"), "abc");
    EXPECT_EQ(replaced("abc", "b", nullptr), "abc");
    CUTF8StringReplaceString(nullptr, "a", "b");  // returns
}

TEST(Replace, ArgumentsMayPointIntoTheText) {
    std::string text = "abcabc";
    CUTF8StringReplaceString(&text, text.c_str() + 3, text.c_str() + 1);  // "abc" -> "bcabc"
    EXPECT_EQ(text, "bcabcbcabc");
    text = "xyz";
    // The pattern is the whole text itself, so the text must not change before the pattern has
    // been fully used.
    CUTF8StringReplaceString(&text, text.c_str(), "");
    EXPECT_EQ(text, "");
}

// The rule as steps over the text in place: find at or after pos, replace, pos = i + r.
std::string replacedInPlace(std::string text, const std::string &p, const std::string &r) {
    std::size_t pos = 0;
    // pos may equal the size after a replacement at the end; find then returns npos. The pattern
    // must not be empty: an empty one is found at each pos, and the loop would not end.
    while (pos <= text.size()) {
        const std::size_t i = text.find(p, pos);
        if (i == std::string::npos) break;
        text.replace(i, p.size(), r);
        // Steps over the inserted bytes. With "abc", "b" -> "bb", i is 1 and pos becomes 3, so the
        // search goes on at 'c' and not at a new 'b'.
        pos = i + r.size();
    }
    return text;
}

TEST(Replace, AgreesWithTheInPlaceStepsOnRandomTexts) {
    std::mt19937 rng(2023);
    auto word = [&rng](std::size_t lo, std::size_t hi) {
        std::string s(std::uniform_int_distribution<std::size_t>(lo, hi)(rng), 'a');
        // Two letters only, so that short patterns occur often, overlap and touch.
        for (char &c : s)
            c = "ab"[rng() % 2];
        return s;
    };
    for (int round = 0; round < 5000; ++round) {
        const std::string text = word(0, 12), p = word(1, 3), r = word(0, 4);
        ASSERT_EQ(replaced(text, p.c_str(), r.c_str()), replacedInPlace(text, p, r))
            << "«" << text << "» «" << p << "» -> «" << r << "»";
    }
}

}  // namespace
