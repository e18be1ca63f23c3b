// The well-formed prefix of UTF-8 bytes: where quarnhost says an input stops being UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "unicode/utf.h"

namespace {

// Checks the function that measures how many leading bytes are well-formed UTF-8, together with
// the yes-or-no check of a whole input. A table fixes the cut for typical errors, then each
// two-byte input is used to test one function against the other.
TEST(WellFormedUtf8Length, StopsAtTheFirstSequenceThatIsNotWellFormed) {
    struct Case {
        std::string bytes;
        std::size_t length;
        const char *why;
    } cases[] = {
        {"", 0, "empty"},
        {"abc", 3, "ASCII"},
        {std::string("a\0b", 3), 3, "a zero byte is a character"},
        {"caf\xC3\xA9", 5, "two-byte sequence"},
        {"\xE2\x82\xAC\xF0\x9F\x98\x80", 7, "three and four bytes"},
        {"caf\xE9!", 3, "ISO-8859-1 byte"},
        {"ab\x80", 2, "lone continuation byte"},
        {"a\xC0\x80", 1, "overlong zero"},
        {"a\xE0\x80\x80", 1, "overlong three-byte form"},
        {"ab\xED\xA0\x80", 2, "surrogate form"},
        {"\xF4\x90\x80\x80", 0, "above U+10FFFF"},
        {"\xF5\x80\x80\x80", 0, "lead byte that never occurs"},
        {"xy\xE2\x82", 2, "sequence cut off by the end"},
        {"x\xE2\x82y", 1, "sequence broken inside"},
        {"\xEF\xBB\xBFx", 4, "byte-order mark is well-formed"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(korvane::wellFormedUtf8Length(c.bytes.data(), c.bytes.size()), c.length) << c.why;
        // The whole input is well-formed exactly when the prefix covers it, so each row also gives
        // the answer for the second function.
        EXPECT_EQ(korvane::isWellFormedUtf8(c.bytes.data(), c.bytes.size()),
                  c.length == c.bytes.size())
            << c.why;
    }
}

// Every two-byte input: the prefix length agrees with a check of each possible cut.
TEST(WellFormedUtf8Length, AllBytePairsAgreeWithTheWholeCheck) {
    // The counters are int because an 8-bit counter could not reach 256 and the loop would not
    // end.
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            const char bytes[2] = {static_cast<char>(a), static_cast<char>(b)};
            // For 'a' followed by 0x80 the result is 1: 'a' stands alone and the lone continuation
            // byte is left out. For C3 41 it is 0, because C3 lacks its continuation byte.
            const std::size_t n = korvane::wellFormedUtf8Length(bytes, 2);
            ASSERT_LE(n, 2u);
            ASSERT_TRUE(korvane::isWellFormedUtf8(bytes, n)) << a << " " << b;
            if (n < 2) {
                // No longer well-formed prefix exists.
                ASSERT_FALSE(korvane::isWellFormedUtf8(bytes, 2)) << a << " " << b;
                // A length of 0 also claims that the first byte alone is not well-formed, so that
                // shorter cut is checked too.
                if (n == 0) {
                    ASSERT_FALSE(korvane::isWellFormedUtf8(bytes, 1)) << a << " " << b;
                }
            }
        }
    }
}

}  // namespace
