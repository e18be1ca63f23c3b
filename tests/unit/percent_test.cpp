// URI and URL percent-encoding: the safe sets, the escapes read back, the results, the one
// reservation, the round trips, and the WPT form-decoding data.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "korvane/escaping.h"
#include "tests/unit/escaper_call.h"
#include "unicode/utf.h"

namespace {

using namespace korvane_test;
using namespace std::string_literals;
using namespace std::string_view_literals;

// The safe sets written out character by character, apart from the tables' ranges.
constexpr std::string_view kUriSafe =
    "!$&'()*+,-./0123456789:;=?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]_abcdefghijklmnopqrstuvwxyz~";
constexpr std::string_view kUrlSafe =
    "-.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
// A character dropped or doubled in a literal above breaks the build here. The 65 URL bytes are 62
// letters and digits plus "-", "." and "_"; the URI set has 18 more marks, which makes 83.
static_assert(kUriSafe.size() == 83 && kUrlSafe.size() == 65);

// The escape expected for one byte, as in 10 giving "%0A" and 0xC3 giving "%C3". The parameter
// must stay unsigned: a negative char would be widened to a negative int and print as more than
// two digits.
std::string percentOf(unsigned char b) {
    // Exactly "%", two digits and the terminating NUL.
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", b);
    return hex;
}

// An escaper with the unescaper that reverses it and the bytes the escaper leaves as they are.
// Tests that hold for both modes loop over these rows and put the name in their messages.
struct Mode {
    const char *name;
    Escaper escape;
    Escaper unescape;
    std::string_view safe;
    // Turns on the rules for "+": escaping writes a space as "+", and unescaping reads an input
    // "+" as a space and gives 1 even where nothing changes.
    bool url;
};
const Mode kModes[] = {
    {"URI", korvane_escape_uri, korvane_unescape_uri, kUriSafe, false},
    {"URL", korvane_escape_url, korvane_unescape_url, kUrlSafe, true},
};

// Each byte is an input of its own, so the result shows how that byte alone is classed: 0 with the
// buffer untouched for a safe byte, 1 with the replacement appended for the others.
TEST(Percent, EveryByteThroughEscape) {
    for (const Mode &m : kModes) {
        // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop
        // would not end.
        for (int v = 0; v < 256; ++v) {
            const auto b = static_cast<unsigned char>(v);
            // Built by count, so that byte 0 is an input of one byte and not an empty string.
            const Call c = call(m.escape, std::string(1, static_cast<char>(b)));
            if (m.safe.find(static_cast<char>(b)) != std::string_view::npos) {
                EXPECT_EQ(c.result, 0) << m.name << " safe byte " << v;
                EXPECT_TRUE(c.untouched) << m.name << " safe byte " << v;
            } else {
                // A space is in neither safe set, so both modes reach this line with it: URL mode
                // expects "+", URI mode "%20".
                const std::string want = m.url && b == ' ' ? "+" : percentOf(b);
                EXPECT_EQ(c.result, 1) << m.name << " byte " << v;
                EXPECT_EQ(c.output, want) << m.name << " byte " << v;
            }
        }
    }
}

TEST(Percent, EveryByteThroughUnescape) {
    for (const Mode &m : kModes) {
        for (int v = 0; v < 256; ++v) {
            const std::string in(1, static_cast<char>(v));
            const Call c = call(m.unescape, in);
            // Without a "%" there is nothing to decode in URI mode, and the unescaper reports that
            // with 0 instead of copying the input.
            if (!m.url && v != '%') {
                EXPECT_EQ(c.result, 0) << m.name << " byte " << v;
                EXPECT_TRUE(c.untouched) << m.name << " byte " << v;
                continue;
            }
            // What remains is "%" in URI mode and all 256 bytes in URL mode. A lone "%" is no
            // escape and comes out as itself, yet the result is 1, since it was appended.
            EXPECT_EQ(c.result, 1) << m.name << " byte " << v;
            EXPECT_EQ(c.output, m.url && v == '+' ? " " : in) << m.name << " byte " << v;
        }
    }
}

// "%" followed by every pair of bytes: exactly the 22 hex digits, in either case and mixed,
// make an escape; anything else leaves the three bytes as they are (with "+" as a space in
// URL mode).
TEST(Percent, EveryPercentPairThroughUnescape) {
    for (const Mode &m : kModes) {
        for (int x = 0; x < 256; ++x) {
            for (int y = 0; y < 256; ++y) {
                // The braces make a string of three chars, so pairs that contain a NUL keep their
                // full length.
                const std::string in = {'%', static_cast<char>(x), static_cast<char>(y)};
                std::string want;
                // The ints run from 0 to 255, the range isxdigit accepts; a plain char could be
                // negative here.
                if (std::isxdigit(x) && std::isxdigit(y)) {
                    // stoi alone would be too lenient, as it skips leading spaces, takes a sign
                    // and stops quietly at a bad second digit ("4g" would read as 4). The check
                    // above rules these out. For "%4a" it reads "4a", which is 74, or "J".
                    want = std::string(1, static_cast<char>(std::stoi(in.substr(1), nullptr, 16)));
                } else {
                    want = in;
                    // Only pairs that failed as escapes get here, so the "+" decoded from "%2B" is
                    // not turned into a space, while "%+4" becomes "% 4".
                    if (m.url) {
                        for (char &ch : want) {
                            if (ch == '+') ch = ' ';
                        }
                    }
                }
                const Call c = call(m.unescape, in);
                // ASSERT stops at the first wrong pair; with 65536 pairs in each mode, one fault
                // could otherwise print thousands of messages.
                ASSERT_EQ(c.result, 1) << m.name << " " << shown(in);
                ASSERT_EQ(c.output, want) << m.name << " " << shown(in);
            }
        }
    }
}

// One row of the tables below. Input and output are std::string so that they can hold NUL bytes.
struct Case {
    Escaper f;
    std::string input;
    std::string output;  // what was appended
    // 0 when the input needs no change, in which case output is empty because nothing is appended;
    // otherwise 1, which includes empty input.
    int result;
    const char *why;
};

// Runs one row. A result of 0 has a further condition: the buffer must not have been touched at
// all, which an empty output would not prove.
void check(const Case &c) {
    const Call got = call(c.f, c.input);
    EXPECT_EQ(got.result, c.result) << shown(c.input) << ": " << c.why;
    EXPECT_EQ(shown(got.output), shown(c.output)) << shown(c.input) << ": " << c.why;
    if (c.result == 0) {
        EXPECT_TRUE(got.untouched) << c.why;
    }
}

TEST(Percent, EscapeCases) {
    const auto uri = korvane_escape_uri;
    const auto url = korvane_escape_url;
    // Rows with a NUL need the s suffix: a std::string made from a plain literal would end at the
    // NUL, and "a\0b" would test just "a".
    const Case cases[] = {
        {uri, "", "", 1, "empty input gives 1 and nothing"},
        {url, "", "", 1, "empty input gives 1 and nothing"},
        {uri, "abc/def?x=1", "", 0, "all URI-safe: no change"},
        {url, "abc/def?x=1", "abc%2Fdef%3Fx%3D1", 1, "URL escapes / ? ="},
        {url, "a-b.c_D9", "", 0, "all URL-safe: no change"},
        {uri, " ", "%20", 1, "space in URI mode"},
        {url, " ", "+", 1, "space in URL mode"},
        {url, "a b c", "a+b+c", 1, "spaces between runs"},
        {uri, "~", "", 0, "~ is URI-safe"},
        {url, "~", "%7E", 1, "~ is escaped in URL mode"},
        {uri, "+", "", 0, "+ is URI-safe"},
        {url, "+", "%2B", 1, "+ is escaped in URL mode, unlike a space"},
        {uri, "#", "%23", 1, "# in URI mode"},
        {url, "#", "%23", 1, "# in URL mode"},
        {uri, "%", "%25", 1, "% in URI mode"},
        {url, "%", "%25", 1, "% in URL mode"},
        {uri, "%41", "%2541", 1, "an existing escape is escaped again"},
        {url, "%41", "%2541", 1, "an existing escape is escaped again"},
        {uri, "\xC3\xA9", "%C3%A9", 1, "each UTF-8 byte, upper-case hex"},
        {url, "\xC3\xA9", "%C3%A9", 1, "each UTF-8 byte, upper-case hex"},
        {uri, "a\0b"s, "a%00b", 1, "NUL is an ordinary byte"},
        {url, "\0"s, "%00", 1, "NUL alone"},
        {uri, "<a>", "%3Ca%3E", 1, "escaped first and last byte"},
        {uri, "ab{", "ab%7B", 1, "escape after a run"},
        {uri, "\x7F\xFF", "%7F%FF", 1, "DEL and 0xFF"},
        {uri, "[x]@'!*", "", 0, "brackets and sub-delimiters are URI-safe"},
        {uri, "\\^`{|}\"", "%5C%5E%60%7B%7C%7D%22", 1, "the escaped ASCII marks"},
    };
    for (const Case &c : cases)
        check(c);
}

TEST(Percent, UnescapeCases) {
    const auto uri = korvane_unescape_uri;
    const auto url = korvane_unescape_url;
    // A failed "%" uses up one byte only. In "%4%41" the first "%" is followed by "4%", so it is
    // copied; "4" is then copied as an ordinary byte, and "%41" gives "A", which makes "%4A".
    const Case cases[] = {
        {uri, "", "", 1, "empty input gives 1 and nothing"},
        {url, "", "", 1, "empty input gives 1 and nothing"},
        {uri, "a+b", "", 0, "no % in URI mode: no change"},
        {url, "a+b", "a b", 1, "+ is a space in URL mode"},
        {url, "abc", "abc", 1, "URL mode never gives 0: the input is copied"},
        {url, "+", " ", 1, "input that begins with +"},
        {url, "++a++", "  a  ", 1, "+ at both ends"},
        {uri, "%41", "A", 1, "an escape"},
        {uri, "%4a", "J", 1, "lower-case digit"},
        {uri, "%4A", "J", 1, "upper-case digit"},
        {uri, "%aF", "\xAF", 1, "mixed case"},
        {uri, "%4", "%4", 1, "one digit, then the end"},
        {uri, "%", "%", 1, "lone %"},
        {uri, "x%", "x%", 1, "% last"},
        {uri, "%G1", "%G1", 1, "G is not a digit"},
        {uri, "%1G", "%1G", 1, "second digit missing"},
        {uri, "%%41", "%A", 1, "a % that fails starts no escape; the next one does"},
        {uri, "%zz%41", "%zzA", 1, "bad escape then good escape"},
        {uri, "%4%41", "%4A", 1, "the bytes after a failed % are read afresh"},
        {uri, "%41%42c%43", "ABcC", 1, "adjacent escapes and a run between"},
        {uri, "caf%C3%A9", "caf\xC3\xA9", 1, "UTF-8 bytes"},
        {uri, "%FF", "\xFF", 1, "any byte is written, UTF-8 or not"},
        {uri, "a%00b", "a\0b"s, 1, "NUL is written"},
        {uri, "%2B", "+", 1, "%2B in URI mode"},
        {url, "%2B", "+", 1, "%2B stays + in URL mode: only input + bytes are spaces"},
        {url, "+%2B+", " + ", 1, "input + and decoded + side by side"},
        {uri, "%00+", "\0+"s, 1, "URI mode leaves +"},
        {url, "%00+", "\0 "s, 1, "a NUL before + changes nothing"},
        {url, "a\0+b"s, "a\0 b"s, 1, "a NUL byte of the input changes nothing"},
        {url, "%20+%2b", "  +", 1, "%20 and + are both spaces"},
    };
    for (const Case &c : cases)
        check(c);
}

// An escape cut short by the end of the input stays as it is, whatever bytes lie beyond.
TEST(Percent, ReadsOnlyItsSize) {
    // The unescape input is dense with escapes, so that a shorter size easily ends inside one: its
    // first five bytes are "%41%4", where the second escape lacks a digit.
    for (const Mode &m : kModes) {
        expectReadsOnlyItsSize(m.escape, "a b%41+~");
        expectReadsOnlyItsSize(m.unescape, "%41%4a+%2B%%7e");
    }
}

// Escapers append after what the buffer holds and never rewrite it.
TEST(Percent, EarlierContentOfTheBufferIsLeftAlone) {
    // The earlier contents are chosen to be spoiled by an escaper that works over the whole
    // buffer: "x+y" would lose its "+", "%41" would be decoded and "p q" would be escaped.
    struct {
        Escaper f;
        const char *before;
        const char *input;
        const char *after;
    } cases[] = {
        {korvane_unescape_url, "x+y", "a+b", "x+ya b"},
        {korvane_unescape_url, "x+y", "%41", "x+yA"},
        {korvane_unescape_url, "+", "", "+"},
        {korvane_escape_url, "p q", "a b", "p qa+b"},
        {korvane_unescape_uri, "%41", "%42", "%41B"},
    };
    for (const auto &c : cases) {
        mox_buf buf;
        mox_buf_init(&buf, 0);
        mox_buf_sets(&buf, c.before);
        const std::string_view in = c.input;
        // Every row expects 1, the one with empty input too, so each either appends something or
        // has nothing to append.
        EXPECT_EQ(c.f(&buf, reinterpret_cast<const uint8_t *>(in.data()), in.size()), 1);
        EXPECT_EQ(std::string(buf.bytes, buf.length), c.after) << c.before << " + " << c.input;
        mox_buf_free(&buf);
    }
}

// One reservation, before the first append, and only when the input begins with a byte that
// is copied: 12/10 of the size for escaping, the size for unescaping.
TEST(Percent, OneReservationUpFront) {
    // 1000 bytes that begin with a copied byte, so the reservation is 1000 * 12 / 10 = 1200.
    const std::string mostlySafe = std::string(999, 'a') + " ";    // output 1001 or 1002
    const std::string escapedFirst = " " + std::string(999, 'a');  // same, escape first
    std::string manyEscapes = "a";                                 // output 334 of 1000
    // 1 + 333 * 3 = 1000 bytes of input, which decode to 1 + 333 = 334. Output this short would
    // not bring the buffer to the reserved capacity by itself.
    for (int k = 0; k < 333; ++k)
        manyEscapes += "%41";
    // The same 1000 bytes with the "a" moved from the front to the end, so that the input begins
    // with an escape.
    const std::string percentFirst = manyEscapes.substr(1) + "a";
    // With a std::string, the second argument of append is a position, not a count: everything
    // after the leading "a" is added, and the "+" takes its place.
    const std::string plusFirst = std::string("+").append(manyEscapes, 1);

    for (Escaper f : {korvane_escape_uri, korvane_escape_url}) {
        EXPECT_EQ(call(f, mostlySafe).capacity, capacityAfterReserving(1200));
        // Without the reservation the buffer grows by its appends alone and must end below the
        // reserved capacity.
        EXPECT_LT(call(f, escapedFirst).capacity, capacityAfterReserving(1200));
    }
    for (Escaper f : {korvane_unescape_uri, korvane_unescape_url}) {
        EXPECT_EQ(call(f, manyEscapes).capacity, capacityAfterReserving(1000));
        EXPECT_LT(call(f, percentFirst).capacity, capacityAfterReserving(1000));
    }
    // In URL mode a leading "+" is copied work, not an escape: the reservation stands.
    EXPECT_EQ(call(korvane_unescape_url, plusFirst).capacity, capacityAfterReserving(1000));
}

// Where no reservation is made (the input begins with an escape), the buffer grows by the
// appends alone: each run is one append, and a URL run's "+" become spaces after it, so the
// capacity is that of a buffer given the same appends.
TEST(Percent, WithoutAReservationTheRunsAreOneAppendEach) {
    struct {
        Escaper f;
        std::string_view input;
        std::vector<std::string_view> appends;  // one byte: mox_buf_putc; more: mox_buf_put
        // The expected capacity as a fixed figure, or 0 where the comparison with the replayed
        // appends is enough.
        uint64_t capacity;
        const char *why;
    } cases[] = {
        {korvane_unescape_url,
         "%41aaaaaaaaaa+aaaaaaaaaaaa",
         {"A", "aaaaaaaaaa aaaaaaaaaaaa"},
         32,
         "the run with its + is one append of 23 bytes (not 10, 1 and 12)"},
        {korvane_unescape_url,
         "%41a+b%2B+",
         {"A", "a b", "+", " "},
         8,
         "a + from %2B stays, the input's + become spaces"},
        {korvane_unescape_uri,
         "%41aaaaaaaaaa+aaaaaaaaaaaa",
         {"A", "aaaaaaaaaa+aaaaaaaaaaaa"},
         32,
         "URI mode keeps the +"},
        {korvane_escape_url,
         " aaaaaaaaaa aaaaaaaaaa",
         {"+", "aaaaaaaaaa", "+", "aaaaaaaaaa"},
         0,
         "escaping appends a run, then its escape"},
    };
    for (const auto &c : cases) {
        mox_buf expected;
        mox_buf_init(&expected, 0);
        // Replays the listed appends on a fresh buffer. How the output is divided matters as well
        // as its bytes, since a buffer's growth can depend on the size of each append.
        for (std::string_view a : c.appends) {
            if (a.size() == 1) {
                mox_buf_putc(&expected, a[0]);
            } else {
                mox_buf_put(&expected, a.data(), a.size());
            }
        }
        const Call got = call(c.f, c.input);
        EXPECT_EQ(got.output, std::string(expected.bytes, expected.length)) << c.why;
        EXPECT_EQ(got.capacity, expected.capacity) << c.why;
        if (c.capacity != 0) {
            EXPECT_EQ(got.capacity, c.capacity) << c.why;
        }
        mox_buf_free(&expected);
    }
}

// Mixes the bytes that matter to either mode: "%", "+", space, hex digits, marks that are safe in
// URI mode alone such as "~" and "/", and bytes outside ASCII. The sv suffix keeps what follows
// the NUL, which would otherwise end the view.
constexpr std::string_view kFavoured = "%+ aZ09~-._/?#&=\0\x7F\xC3\xA9\xFF"sv;

// Unescaping the escape gives back every input, in both modes; the escape holds only safe
// bytes, "%" with two upper-case digits, and (URL mode) "+".
TEST(Percent, UnescapeOfEscapeGivesBackTheInput) {
    for (const Mode &m : kModes) {
        // Fixed seeds, so that the generator gives the same numbers on each run and a failure can
        // be repeated.
        std::mt19937 rng(m.url ? 4242 : 2424);
        for (int n = 0; n < 5000; ++n) {
            const std::string in = randomBytes(rng, kFavoured, 40);
            // The resulting text is needed here, not what was appended: an input of safe bytes
            // alone gives 0 and appends nothing, but must still survive the round trip.
            const std::string escaped = finalText(m.escape, in);
            for (std::size_t k = 0; k < escaped.size(); ++k) {
                const char ch = escaped[k];
                if (ch == '%') {
                    ASSERT_LT(k + 2, escaped.size()) << shown(escaped);
                    for (std::size_t d = k + 1; d <= k + 2; ++d) {
                        // Upper case only, which is stricter than the unescapers, as they read
                        // "%4a" too.
                        ASSERT_NE(std::string_view("0123456789ABCDEF").find(escaped[d]),
                                  std::string_view::npos)
                            << shown(escaped);
                    }
                    // Together with the loop's own step this moves past the escape: in "%C3a", k
                    // goes from 0 to 2 and then to 3, the "a".
                    k += 2;
                } else {
                    // "+" is outside the URL safe set because a "+" of the input becomes "%2B"; a
                    // bare one can only stand for a space.
                    ASSERT_TRUE(m.safe.find(ch) != std::string_view::npos || (m.url && ch == '+'))
                        << m.name << " " << shown(escaped);
                }
            }
            ASSERT_EQ(shown(finalText(m.unescape, escaped)), shown(in)) << m.name;
        }
    }
}

// URL unescaping is URI unescaping of the input with its "+" bytes read as spaces first: a "+"
// never belongs to an escape, and a decoded "+" is left alone.
TEST(Percent, UrlUnescapeIsUriUnescapeWithInputPlusAsSpace) {
    std::mt19937 rng(777);
    for (int n = 0; n < 5000; ++n) {
        // So few different bytes make "%2B", "%2b" and "%0a" turn up often, along with a "+" that
        // breaks into an escape, as in "%+2".
        const std::string in = randomBytes(rng, "%+2Bb0a \0"s, 30);
        // The replacement has to come before unescaping. "%2B+" becomes "%2B " and then "+ ";
        // replaced afterwards, the decoded "+" would be lost as well and give two spaces.
        std::string spaced = in;
        for (char &ch : spaced) {
            if (ch == '+') ch = ' ';
        }
        const Call c = call(korvane_unescape_url, in);
        ASSERT_EQ(c.result, 1);
        // The URI side goes through finalText because it may give 0 and append nothing when there
        // is no "%"; the URL side has just been shown to give 1, so its output is complete.
        ASSERT_EQ(shown(c.output), shown(finalText(korvane_unescape_uri, spaced))) << shown(in);
    }
}

// Form decoding as the WPT urlencoded-parser data gives it: split on "&" (empty pieces drop
// out), then on the first "=", URL-unescape name and value, then read them as text.
std::u16string asText(const std::string &utf8) {
    // Decoded bytes and expected strings both pass through this conversion, so the two are
    // compared as UTF-16 text. The size is passed on, which keeps a NUL within the text.
    std::u16string text;
    korvane::appendUtf16FromUtf8(utf8.data(), utf8.size(), text);
    return text;
}

// Gives the pairs in input order, repeated names included. "a=b&&c" has the pieces "a=b", "" and
// "c", and gives (a, b) and (c, "").
std::vector<std::pair<std::u16string, std::u16string>> decodeForm(const std::string &input) {
    std::vector<std::pair<std::u16string, std::u16string>> pairs;
    std::size_t start = 0;
    // A start equal to the size is still valid for find and substr and gives an empty piece, which
    // is dropped. The next start is size + 1, which ends the loop; empty input thus gives no
    // pairs.
    while (start <= input.size()) {
        std::size_t end = input.find('&', start);
        if (end == std::string::npos) end = input.size();
        const std::string piece = input.substr(start, end - start);
        // Must come before the check for an empty piece, or its continue would repeat the same
        // piece forever.
        start = end + 1;
        if (piece.empty()) continue;
        const std::size_t eq = piece.find('=');
        // Without a "=", eq is npos and the whole piece is the name. With several, the later ones
        // belong to the value: "a=b=c" gives "a" and "b=c".
        const std::string name = piece.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : piece.substr(eq + 1);
        // Unescaping waits until the splitting is done, so that "%26" and "%3D" give a "&" and a
        // "=" inside a name or value and do not act as separators.
        pairs.emplace_back(asText(finalText(korvane_unescape_url, name)),
                           asText(finalText(korvane_unescape_url, value)));
    }
    return pairs;
}

TEST(Percent, WptUrlencodedParserData) {
    std::ifstream file(KORVANE_TEST_DATA_DIR "/peer/wpt/url/urlencoded-parser-data.json");
    // Stops here with a clear message, because parsing a stream that failed to open would throw.
    ASSERT_TRUE(file) << "test data missing";
    const nlohmann::json cases = nlohmann::json::parse(file);
    // An empty list would let the test pass without checking anything.
    ASSERT_TRUE(cases.is_array() && !cases.empty());
    for (const auto &c : cases) {
        const auto input = c.at("input").get<std::string>();
        std::vector<std::pair<std::u16string, std::u16string>> want;
        // Each expected pair is a two-element array, name then value. The vectors are compared in
        // order, so a pair that is missing, extra or out of place fails.
        for (const auto &pair : c.at("output")) {
            want.emplace_back(asText(pair.at(0).get<std::string>()),
                              asText(pair.at(1).get<std::string>()));
        }
        EXPECT_EQ(decodeForm(input), want) << shown(input);
    }
}

}  // namespace
