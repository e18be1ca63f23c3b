// The HTML5 unescaper: against Python's html.unescape over every name of the table and over
// html5lib's tokenizer cases (both written at build time by tools/gen_html5_entities.py),
// against html5lib's own expected text, and edge cases with their reasons.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "korvane/escaping.h"
#include "tests/unit/byte_strings.h"
#include "tests/unit/escaper_call.h"
#include "tests/unit/peer_data.h"

namespace {

using korvane_test::call;
using korvane_test::hex;
using korvane_test::utf8;
using namespace std::string_literals;

// What a caller goes on with: the output for 1, the input itself for 0.
std::string unescaped(std::string_view in) {
    const korvane_test::Call c = call(korvane_unescape_html5, in);
    return c.result == 1 ? c.output : std::string(in);
}

nlohmann::json readGenerated(const char *name) {
    const std::string path = std::string(KORVANE_TEST_GENERATED_DIR "/") + name;
    std::ifstream in(path);
    if (!in) throw std::runtime_error("missing generated test data " + path);
    return nlohmann::json::parse(in);
}

std::string fromHex(const std::string &digits) {
    std::string out;
    for (std::size_t k = 0; k + 1 < digits.size(); k += 2)
        out.push_back(static_cast<char>(std::stoi(digits.substr(k, 2), nullptr, 16)));
    return out;
}

// Every name with and without ";", alone and before text: "&notin;", "&notin", "&notin;x",
// "&notinx;", "a&notin=b", "&notin&lt;".
TEST(Html5Unescape, AgreesWithPythonOnEveryName) {
    const nlohmann::json data = readGenerated("html5_names.json");
    std::size_t count = 0;
    for (const nlohmann::json &c : data.at("cases")) {
        const std::string in = c.at(0), expected = c.at(1);
        ASSERT_EQ(hex(expected), hex(unescaped(in))) << in;
        ++count;
    }
    EXPECT_EQ(count, 2231u * 6);
}

// Python drops the control and noncharacter code points of numeric references, which the
// standard keeps: the cases hold Python's output both ways, and ours is the one keeping them.
TEST(Html5Unescape, AgreesWithPythonKeepingControlsOnHtml5libCases) {
    const nlohmann::json data = readGenerated("html5_peer.json");
    std::size_t count = 0, kept = 0;
    for (const nlohmann::json &c : data.at("cases")) {
        const std::string in = fromHex(c.at("input")), expected = fromHex(c.at("expected"));
        ASSERT_EQ(hex(expected), hex(unescaped(in)))
            << c.at("file").get<std::string>() << " case " << c.at("index").get<int>();
        ++count;
        kept += c.at("python") != c.at("expected");
    }
    std::printf("  %zu cases, %zu of them with a code point Python drops\n", count, kept);
    EXPECT_GT(count, 4000u);
    EXPECT_GT(kept, 50u);
}

// html5lib's own expected text, for the cases the tokenizer reads in the data state with
// characters alone: the standard's output, written by others.
TEST(Html5Unescape, GivesHtml5libsTextInTheDataState) {
    std::size_t count = 0;
    for (const korvane_test::TokenizerCase &c : korvane_test::html5libReferenceCases()) {
        const nlohmann::json &test = c.test;
        if (test.value("doubleEscaped", false)) continue;
        if (test.contains("initialStates") &&
            test.at("initialStates") != nlohmann::json::array({"Data state"})) {
            continue;
        }
        if (!c.characters_only) continue;
        const std::string input = test.at("input");
        EXPECT_EQ(hex(c.text), hex(unescaped(input)))
            << c.file << ": " << test.at("description").get<std::string>();
        ++count;
    }
    EXPECT_GT(count, 4000u);
}

TEST(Html5Unescape, EdgeCases) {
    const struct {
        std::string in, out, reason;
    } cases[] = {
        {"&amp;", "&", "a name with its ;"},
        {"&amp", "&", "a legacy name stands without ;"},
        {"&ampx", "&x", "a legacy name before a letter, in text"},
        {"&AMP;", "&", "upper-case AMP is a name of its own"},
        {"&lT;", "&lT;", "names are case-sensitive"},
        {"&check;", "\xE2\x9C\x93", "a name HTML 4.01 does not have"},
        {"&check", "&check", "a name that needs its ;"},
        {"&notin;", "\xE2\x88\x89", "the longest name wins"},
        {"&notin", "\xC2\xACin", "without ;, notin is no name; the legacy not is"},
        {"&notit;", "\xC2\xACit;", "the longest match is the legacy not"},
        {"&copy2",
         "\xC2\xA9"
         "2",
         "a digit after a legacy name is text"},
        {"&nGt;", "\xE2\x89\xAB\xE2\x83\x92", "two code points, longer than the reference"},
        {"&fjlig;", "fj", "two ASCII letters"},
        {"&CounterClockwiseContourIntegral;", "\xE2\x88\xB3", "the longest name"},
        {"&CounterClockwiseContourIntegralx;", "&CounterClockwiseContourIntegralx;",
         "one letter more is no name"},
        {"&#65", "A", "a number without ;"},
        {"&#65;;", "A;", "one ; is taken"},
        {"&#x41g", "Ag", "hex digits end at a byte that is none"},
        {"&#X0041;", "A", "X and leading zeros"},
        {"&#;", "&#;", "no digit"},
        {"&#x;", "&#x;", "no hex digit"},
        {"&#", "&#", "the end after #"},
        {"&", "&", "a lone &"},
        {"AT&T", "AT&T", "no name T"},
        {"&&amp;", "&&", "the first & starts nothing, the second a name"},
        {"&#38;amp;", "&amp;", "decoded text is not read again"},
        {"&#0;", "\xEF\xBF\xBD", "NUL becomes U+FFFD"},
        {"&#xD800;", "\xEF\xBF\xBD", "a surrogate becomes U+FFFD"},
        {"&#x110000;", "\xEF\xBF\xBD", "past the last code point"},
        {"&#99999999999999999999;", "\xEF\xBF\xBD", "far past it, however many digits"},
        {"&#x10FFFF;", "\xF4\x8F\xBF\xBF", "the last code point (a noncharacter) is kept"},
        {"&#x80;", "\xE2\x82\xAC", "0x80 through windows-1252: the euro sign"},
        {"&#x9F;", "\xC5\xB8", "0x9F: Y with diaeresis"},
        {"&#x81;", "\xC2\x81", "0x81 has no windows-1252 character: itself"},
        {"&#1;", "\x01", "a control character is kept (Python drops it)"},
        {"&#x7F;", "\x7F", "DEL is kept (Python drops it)"},
        {"&#xFDD0;", "\xEF\xB7\x90", "a noncharacter is kept (Python drops it)"},
        {"&#xFFFE;", "\xEF\xBF\xBE", "U+FFFE is kept (Python drops it)"},
        {"&#13;", "\r", "a carriage return is kept"},
        {"\xFF&amp;\xC3", "\xFF&\xC3", "ill-formed UTF-8 around a reference is copied"},
        {"&\xC3\xA9;", "&\xC3\xA9;", "a name holds ASCII letters and digits only"},
        {"&nbsp&nbsp;", "\xC2\xA0\xC2\xA0", "with and without ;, back to back"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(hex(c.out), hex(unescaped(c.in))) << c.in << ": " << c.reason;
}

// The windows-1252 column of the numeric references, 0x80 to 0x9F, as the standard lists it
// (written here by hand; the library's comes from Python).
TEST(Html5Unescape, WindowsCharactersOfTheC1Range) {
    const uint32_t kExpected[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                    0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    for (uint32_t v = 0x80; v <= 0x9F; ++v) {
        const std::string in = "&#" + std::to_string(v) + ";";
        EXPECT_EQ(hex(utf8(kExpected[v - 0x80])), hex(unescaped(in))) << in;
    }
}

// The result and the reservation are the other unescapers': 0 and the buffer untouched without
// "&", 1 for an empty input, and the input size reserved before the first append.
TEST(Html5Unescape, ResultAndReservationAsTheOtherUnescapers) {
    const korvane_test::Call none = call(korvane_unescape_html5, "no reference here");
    EXPECT_EQ(0, none.result);
    EXPECT_TRUE(none.untouched);
    const korvane_test::Call empty = call(korvane_unescape_html5, "");
    EXPECT_EQ(1, empty.result);
    EXPECT_TRUE(empty.untouched);
    for (const std::string &in : {"a&amp;b"s, "&lt;"s, std::string(500, 'x') + "&;" + "y"s}) {
        const korvane_test::Call h5 = call(korvane_unescape_html5, in);
        EXPECT_EQ(1, h5.result) << in;
        // The unescaper of the same family reserves the same for an input it decodes alike.
        EXPECT_EQ(call(korvane_unescape_html, in).capacity, h5.capacity) << in;
    }
}

}  // namespace
