// The UTF-16 / UTF-8 conversions of text values: a lossless pair.
#include "unicode/utf.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/unit/peer_data.h"
#include "values/text.h"

namespace {

using korvane_test::bytesFromHex;
using korvane_test::readPeerJson;

// Tests both directions of the text conversion through two small wrappers: units to bytes and
// bytes to units. Lone surrogates are written in a generalised three-byte form and read back as
// the same units, which makes the pair lossless except that decoding ends at the first zero unit.
// Ill-formed bytes become U+FFFD. Fixed tables, peer data files and random texts check these
// rules, and a last test shows that the separate validator is stricter than the decoder.
std::string toUtf8(const std::u16string &s) {
    CUTF8String out;
    C_TEXT::convertToUTF8(&s, &out);
    return out;
}

std::u16string fromUtf8(const std::string &s) {
    CUTF16String out;
    C_TEXT::convertFromUTF8(&s, &out);
    return out;
}

// Turns code points written in hex into UTF-16 units, the form the decoder returns. A value from
// 0x10000 up becomes a pair: 1F600 less 0x10000 is F600, its upper bits give 3D and so D83D, its
// low ten bits give 200 and so DE00.
std::u16string unitsFromHex(const nlohmann::json &codePoints) {
    std::u16string out;
    for (const auto &cp : codePoints) {
        const unsigned long v = std::stoul(cp.get<std::string>(), nullptr, 16);
        if (v >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((v - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((v - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(v));
        }
    }
    return out;
}

TEST(Utf, EncodesEveryTextWithoutLoss) {
    struct Case {
        std::u16string in;
        std::string out;
        const char *why;
    } cases[] = {
        {u"abc", "abc", "ASCII"},
        {std::u16string(u"a\0b", 3), std::string("a\0b", 3), "zero units stay zero bytes"},
        {u"\u00e9\u20ac", "\xC3\xA9\xE2\x82\xAC", "two and three bytes"},
        {u"\U0001F600", "\xF0\x9F\x98\x80", "a surrogate pair is one four-byte character"},
        {u"\uFEFFx", "\xEF\xBB\xBFx", "a leading U+FEFF is text"},
        {{u'a', 0xD800, u'<'}, "a\xED\xA0\x80<", "lone high surrogate: generalised form"},
        {{0xDC00}, "\xED\xB0\x80", "lone low surrogate"},
        {{0xDC00, 0xD800}, "\xED\xB0\x80\xED\xA0\x80", "reversed pair is two lone surrogates"},
        {{0xD800}, "\xED\xA0\x80", "high surrogate at the end"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(toUtf8(c.in), c.out) << c.why;
        // Rows with a zero unit are only encoded: decoding "a\0b" would give back just "a".
        if (c.in.find(u'\0') == std::u16string::npos) {
            EXPECT_EQ(fromUtf8(c.out), c.in) << "back: " << c.why;
        }
    }
}

// One U+FFFD stands for each longest piece that could still have begun a valid sequence. E2 82 is
// one such piece and gives one; C0 can't begin anything, so C0 80 gives two.
TEST(Utf, DecodingReplacesIllFormedSubpartsAndKeepsTheRest) {
    // In one row the letter A is a literal of its own, because a hex escape takes all hex digits
    // that follow and would swallow it.
    struct Case {
        std::string in;
        std::u16string out;
        const char *why;
    } cases[] = {
        {"\xFF", u"\uFFFD", "a byte that never starts a sequence"},
        {"caf\xC3\xA9", u"caf\u00e9", "well-formed"},
        {"\xEF\xBB\xBFx", u"\uFEFFx", "no byte-order mark is dropped"},
        {std::string("a\0b", 3), u"a", "the text ends at the first zero unit"},
        {"\xED\xA0", u"\uFFFD", "a surrogate form cut short is one subpart"},
        {"\xED\xA0"
         "A",
         u"\uFFFDA", "cut short inside the input"},
        {"\xC0\x80", u"\uFFFD\uFFFD", "overlong: each byte on its own"},
        {"\xE2\x82", u"\uFFFD", "truncated three-byte sequence"},
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", "above U+10FFFF"},
        {"\xED\xA0\x80\xED\xB0\x80", {0xD800, 0xDC00}, "two generalised forms read as units"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fromUtf8(c.in), c.out) << c.why;
}

// Peer data: WHATWG's decoder and the Unicode Standard's maximal-subpart examples. Where the
// bytes hold the generalised form of a surrogate, our reading is that surrogate unit.
TEST(Utf, PeerDecodingCases) {
    // Keys must match the "bytes" strings of the data files exactly, including spaces and upper
    // case. These results take the place of the U+FFFD sequences that a strict decoder expects.
    const std::map<std::string, std::u16string> surrogateForms = {
        {"ED A0 80", {0xD800}},
        {"ED B0 80", {0xDC00}},
        {"ED A0 80 ED B0 80", {0xD800, 0xDC00}},
        {"ED A0 80 ED BF BF ED AF 41", {0xD800, 0xDFFF, 0xFFFD, u'A'}},
    };
    int checked = 0;
    for (const char *file :
         {"wpt/encoding/utf8-decode-cases.json", "unicode-ch3/fffd-substitution-examples.json"}) {
        const nlohmann::json data = readPeerJson(file);
        for (const auto &c : data.at("cases")) {
            const std::string hex = c.at("bytes").get<std::string>();
            const auto special = surrogateForms.find(hex);
            std::u16string expected =
                special != surrogateForms.end() ? special->second : unitsFromHex(c.at("expected"));
            // A text ends at its first zero unit.
            expected = expected.substr(0, expected.find(u'\0'));
            // A case that the data marks as a surrogate form must have an entry above; otherwise
            // the strict expectation would be applied to it.
            if (c.value("surrogate_form", false)) {
                ASSERT_NE(special, surrogateForms.end()) << "no rule for " << hex;
            }
            EXPECT_EQ(fromUtf8(bytesFromHex(hex)), expected) << file << ": " << hex;
            ++checked;
        }
    }
    // Guards against data files with too few cases, where the loops would pass having checked
    // little or nothing.
    EXPECT_GT(checked, 40);
}

TEST(Utf, RandomTextsRoundTrip) {
    std::mt19937 rng(20261222);
    for (int n = 0; n < 2000; ++n) {
        std::u16string text(rng() % 40, u'x');
        for (auto &u : text) {
            // Mostly interesting units: surrogates, BMP edges, ASCII.
            static const char16_t picks[] = {u'a',   0x7F,   0x80,   0x7FF,  0x800,
                                             0xD7FF, 0xD800, 0xDBFF, 0xDC00, 0xDFFF,
                                             0xE000, 0xFFFD, 0xFFFE, 0xFFFF, 0xFEFF};
            // Two units in three come from the list, the rest from 1 to 0xFFFF. Zero is left out
            // on purpose, since decoding would end the text there. A high surrogate may land
            // before a low one by chance; the two then travel as one four-byte character and still
            // come back as the same units.
            u = rng() % 3 ? picks[rng() % std::size(picks)]
                          : static_cast<char16_t>(1 + rng() % 0xFFFF);
        }
        const std::string bytes = toUtf8(text);
        EXPECT_EQ(fromUtf8(bytes), text);
    }
}

TEST(Utf, WellFormedValidatorIsStrict) {
    // The length counts bytes, not characters: 3 for "caf", 2 for the accented letter, 1 for the
    // space and 4 for the last character make 10.
    EXPECT_TRUE(korvane::isWellFormedUtf8("caf\xC3\xA9 \xF0\x9F\x98\x80", 10));
    EXPECT_TRUE(korvane::isWellFormedUtf8("", 0));
    // The decoder above reads these same three bytes as the unit D800, so the validator can't be
    // used to predict what it accepts.
    EXPECT_FALSE(korvane::isWellFormedUtf8("\xED\xA0\x80", 3));  // no surrogates
    EXPECT_FALSE(korvane::isWellFormedUtf8("\xC0\x80", 2));
    EXPECT_FALSE(korvane::isWellFormedUtf8("\xE2\x82", 2));
    EXPECT_FALSE(korvane::isWellFormedUtf8("\xF4\x90\x80\x80", 4));
}

}  // namespace
