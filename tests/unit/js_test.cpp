// JavaScript string escape and unescape: the marked bytes, the "<" rules for "/" and "!", line
// breaks, the recognised escapes, the results, the one reservation and the round trip.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "korvane/escaping.h"
#include "tests/unit/escaper_call.h"

namespace {

using namespace korvane_test;
using namespace std::string_literals;
using namespace std::string_view_literals;

// A plain, byte-at-a-time escaper to hold the real one to.
Call referenceEscape(std::string_view in) {
    // Only an empty input starts at 1. A non-empty one starts at 0 and becomes 1 when a branch
    // below sets it, so a text of ordinary bytes alone ends at 0.
    Call c{in.empty() ? 1 : 0, "", false, 0};
    for (std::size_t i = 0; i < in.size(); ++i) {
        const char b = in[i];
        // The context is the byte before in the input, not in the output. In "</!" the "!" sees
        // "/" and stays bare, although a backslash was written just before that slash.
        const bool afterLess = i > 0 && in[i - 1] == '<';
        switch (b) {
            case '\r':
                // Stepping over the line feed makes CR LF a single break. A CR that is last, or
                // that stands before another byte, falls through alone, so "\r\r\n" gives two
                // breaks: one for the first CR, one for the CR LF pair.
                if (i + 1 < in.size() && in[i + 1] == '\n') ++i;
                [[fallthrough]];
            case '\n':
                c.output += "\\n";
                c.result = 1;
                break;
            case '"':
            case '\'':
            case '\\':
                c.output += '\\';
                c.output += b;
                c.result = 1;
                break;
            case '/':
                // The result is set outside this condition. So "a/b" gives 1 with an output equal
                // to its input, while "</" gives 1 with a backslash added.
                if (afterLess) c.output += '\\';
                c.output += '/';
                c.result = 1;
                break;
            case '!':
                // Unlike the slash, an exclamation mark counts only after "<": "Hello!" stays at
                // 0.
                if (afterLess) {
                    c.output += '\\';
                    c.result = 1;
                }
                c.output += '!';
                break;
            default:
                c.output += b;
        }
    }
    // Result 0 means that nothing was appended, so the plain copy gathered by the loop is dropped
    // before the comparison.
    if (c.result == 0) c.output.clear();
    return c;
}

void expectLikeReference(std::string_view in) {
    const Call got = call(korvane_escape_js, in);
    const Call want = referenceEscape(in);
    // A failed ASSERT returns from this helper only. The loop that called it goes on to its next
    // input.
    ASSERT_EQ(got.result, want.result) << shown(in);
    ASSERT_EQ(shown(got.output), shown(want.output)) << shown(in);
    if (want.result == 0) {
        ASSERT_TRUE(got.untouched) << shown(in);
    }
}

TEST(Js, EveryByteThroughEscape) {
    // The counter is an int because a char could not reach 256, and the loop would not end.
    for (int v = 0; v < 256; ++v) {
        const std::string in(1, static_cast<char>(v));
        const Call c = call(korvane_escape_js, in);
        std::string want;
        // Bytes without a case leave the expected text empty. That includes "!" and "<", which
        // have no effect when they stand alone.
        switch (v) {
            case '\n':
            case '\r':
                want = "\\n";
                break;
            case '"':
            case '\'':
            case '\\':
                want = "\\" + in;
                break;
            case '/':
                want = "/";  // not after "<", yet the input counts as changed
                break;
        }
        // Empty can stand for "unchanged" here because no single byte is expected to escape to
        // nothing.
        if (want.empty()) {
            EXPECT_EQ(c.result, 0) << v;
            EXPECT_TRUE(c.untouched) << v;
        } else {
            EXPECT_EQ(c.result, 1) << v;
            EXPECT_EQ(c.output, want) << v;
        }
    }
}

// Every pair of bytes, and every string of up to four bytes over the bytes with rules, against
// the plain escaper: the "<" context, CR LF and the result rule at every position.
TEST(Js, EscapeOfAllShortInputsMatchesThePlainRule) {
    for (int x = 0; x < 256; ++x) {
        for (int y = 0; y < 256; ++y) {
            expectLikeReference(std::string{static_cast<char>(x), static_cast<char>(y)});
        }
    }
    // Eight bytes: seven that take part in a rule and "a" as an ordinary one. Lengths 1 to 4 give
    // 8 + 64 + 512 + 4096 = 4680 strings.
    constexpr std::string_view kAlphabet = "<!/\r\n\\\"a";
    const std::size_t base = kAlphabet.size();
    std::size_t total = 1;
    for (int length = 1; length <= 4; ++length) {
        total *= base;
        for (std::size_t code = 0; code < total; ++code) {
            std::string in;
            // The code is read as a base-8 number, lowest digit first, so each code below the
            // total gives a different string of this length. For length 2, code 10 has the digits
            // 2 and 1, which makes "/!".
            for (std::size_t rest = code, k = 0; k < static_cast<std::size_t>(length); ++k) {
                in += kAlphabet[rest % base];
                rest /= base;
            }
            expectLikeReference(in);
        }
    }
}

TEST(Js, EscapeOfLongInputsMatchesThePlainRule) {
    std::mt19937 rng(1999);
    for (int n = 0; n < 5000; ++n) {
        // The sv suffix keeps the zero byte and what follows it in the alphabet; a plain literal
        // would end there. The fixed seed makes the generator give the same numbers on each run,
        // so a failure can be repeated.
        expectLikeReference(randomBytes(rng, "<!/\r\n\\\"'aZ \0\xE2\x80\xA8"sv, 60));
    }
}

// One table row, used for escaping and unescaping alike. With result 0 the output is empty,
// because the caller is then to use the input itself.
struct Case {
    std::string input;
    std::string output;  // what was appended
    int result;
    const char *why;
};

void check(korvane_test::Escaper f, const Case &c) {
    const Call got = call(f, c.input);
    // EXPECT rather than ASSERT, so the output is still compared, and reported with its reason,
    // when the result is already wrong.
    EXPECT_EQ(got.result, c.result) << shown(c.input) << ": " << c.why;
    EXPECT_EQ(shown(got.output), shown(c.output)) << shown(c.input) << ": " << c.why;
    if (c.result == 0) {
        EXPECT_TRUE(got.untouched) << c.why;
    }
}

TEST(Js, EscapeCases) {
    const Case cases[] = {
        {"", "", 1, "empty input gives 1 and nothing"},
        {"abc", "", 0, "nothing marked"},
        {"\t\0\x7F"s, "", 0, "other control bytes, NUL and DEL are copied"},
        {"caf\xC3\xA9 \xE2\x80\xA8", "", 0, "UTF-8, U+2028 included, passes through"},
        {"a/b", "a/b", 1, "a slash alone is copied, yet gives 1"},
        {"/", "/", 1, "a lone slash"},
        {"</script>", "<\\/script>", 1, "the slash of </"},
        {"<//", "<\\//", 1, "only the slash right after <"},
        {"\n", "\\n", 1, "line feed"},
        {"\r", "\\n", 1, "carriage return"},
        {"\r\n", "\\n", 1, "CR LF is one line break"},
        {"\n\r", "\\n\\n", 1, "LF CR is two"},
        {"a\r\r\nb", "a\\n\\nb", 1, "CR, then CR LF"},
        {"\"", "\\\"", 1, "double quote"},
        {"'", "\\'", 1, "apostrophe"},
        {"\\", "\\\\", 1, "backslash"},
        {"<!--", "<\\!--", 1, "the ! of <! is backslashed"},
        {"<!", "<\\!", 1, "<! is enough for 1"},
        {"a<!b", "a<\\!b", 1, "<! inside a run"},
        {"<<!", "<<\\!", 1, "only the < right before counts"},
        {"Hello!", "", 0, "! elsewhere is ordinary"},
        {"!", "", 0, "a lone !"},
        {"!<a!", "", 0, "neither ! follows <"},
        {"< !", "", 0, "a space between < and !"},
        {"!'", "!\\'", 1, "an ordinary ! before a marked byte"},
        {"'!", "\\'!", 1, "an ordinary ! after a marked byte"},
        {"</!", "<\\/!", 1, "the ! follows /, not <"},
        {"<!/", "<\\!/", 1, "the / follows !, not <"},
        {"\r\n<!", "\\n<\\!", 1, "after a consumed line feed"},
    };
    for (const Case &c : cases)
        check(korvane_escape_js, c);
}

TEST(Js, EveryEscapePairThroughUnescape) {
    for (int v = 0; v < 256; ++v) {
        const std::string in = {'\\', static_cast<char>(v)};
        // Both bytes are the default and the recognised escapes below replace it. Of the 256
        // pairs, six shrink to one byte: "n" gives a line feed and five others give themselves.
        std::string want = in;  // not an escape: the backslash stays, the byte is read afresh
        if (v == 'n') want = "\n";
        if (v == '"' || v == '\'' || v == '/' || v == '\\' || v == '!') {
            want = std::string(1, static_cast<char>(v));
        }
        const Call c = call(korvane_unescape_js, in);
        EXPECT_EQ(c.result, 1) << v;
        EXPECT_EQ(shown(c.output), shown(want)) << v;

        // A lone backslash is the one single byte that gives 1. It is marked, yet with nothing
        // after it, it is copied as it is.
        const Call single = call(korvane_unescape_js, std::string(1, static_cast<char>(v)));
        EXPECT_EQ(single.result, v == '\\' ? 1 : 0) << v;
        EXPECT_EQ(single.output, v == '\\' ? "\\" : "") << v;
    }
}

TEST(Js, UnescapeCases) {
    // A backslash anywhere is enough for 1, even in rows whose output equals the input. Escapes
    // are taken from left to right, so a backslash used up by one pair cannot begin the next.
    const Case cases[] = {
        {"", "", 1, "empty input gives 1 and nothing"},
        {"abc", "", 0, "no backslash"},
        {"a\\nb", "a\nb", 1, "backslash-n is a line feed"},
        {"\\/\\\"\\'\\\\\\!", "/\"'\\!", 1, "the five escapes that stand for their byte"},
        {"<\\!--", "<!--", 1, "backslash-! reads back"},
        {"\\t\\r\\u0041\\x41\\0", "\\t\\r\\u0041\\x41\\0", 1, "escapes not recognised stay"},
        {"a\\", "a\\", 1, "a backslash last"},
        {"\\\\n", "\\n", 1, "backslash backslash n: a backslash, then n"},
        {"\\\\\\n", "\\\n", 1, "an escaped backslash, then backslash-n"},
        {"\\q\\n", "\\q\n", 1, "the byte after an unknown escape begins a run"},
        {"\\\\\\", "\\\\", 1, "escaped backslash, then a last lone one"},
    };
    for (const Case &c : cases)
        check(korvane_unescape_js, c);
}

// A carriage return last does not take a line feed beyond the input, and a backslash last is
// not read with the byte beyond it.
TEST(Js, ReadsOnlyItsSize) {
    expectReadsOnlyItsSize(korvane_escape_js, "a\r\n<!</'\r\n");
    expectReadsOnlyItsSize(korvane_unescape_js, "a\\n\\\\\\!\\/");
}

// One reservation before the first append, only when the input begins with an unchanged
// byte: 12/10 of the size for escaping, the size for unescaping.
TEST(Js, OneReservationUpFront) {
    // The input is 1000 bytes, so 12/10 of it is 1200. The output needs only 1001, which tells the
    // reservation apart from growth on demand.
    EXPECT_EQ(call(korvane_escape_js, std::string(999, 'a') + "'").capacity,
              capacityAfterReserving(1200));
    // The same bytes with the marked one first: the output is again 1001 bytes, but no reservation
    // comes before it.
    EXPECT_LT(call(korvane_escape_js, "'" + std::string(999, 'a')).capacity,
              capacityAfterReserving(1200));
    const std::string shrinking = "a" + std::string(999, '\\');  // unescapes to 501 bytes
    // The 501 bytes of output would fit in far less. A capacity for 1000 therefore shows that the
    // input's size was reserved.
    EXPECT_EQ(call(korvane_unescape_js, shrinking).capacity, capacityAfterReserving(1000));
    // Still 1000 bytes that unescape to 501: 499 pairs, then a backslash and "a", which are no
    // escape and stay. Only the first byte differs in kind, and with it the reservation.
    EXPECT_LT(call(korvane_unescape_js, shrinking.substr(1) + "a").capacity,
              capacityAfterReserving(1000));
}

// Unescaping the escape gives back the input, with every CR LF and lone CR as a line feed.
TEST(Js, UnescapeOfEscapeGivesBackTheInput) {
    std::mt19937 rng(8086);
    for (int n = 0; n < 5000; ++n) {
        // The letters "n" and "t" are there so that a backslash in the input often stands before
        // one. Such a pair must come back as two bytes and not as a line break.
        const std::string in = randomBytes(rng, "<!/\r\n\\\"'nt \0\xC3\xA9"sv, 50);
        std::string want;
        for (std::size_t i = 0; i < in.size(); ++i) {
            // Escaping writes the same two characters for CR, LF and CR LF, so the kind of break
            // cannot be recovered and the expected text holds a line feed for each.
            if (in[i] == '\r') {
                if (i + 1 < in.size() && in[i + 1] == '\n') ++i;
                want += '\n';
            } else {
                want += in[i];
            }
        }
        const std::string escaped = finalText(korvane_escape_js, in);
        ASSERT_EQ(shown(finalText(korvane_unescape_js, escaped)), shown(want)) << shown(in);
        // In HTML, "</" can begin the tag that closes a script element and "<!" can open a
        // comment. Neither may be left in the escaped text, whatever bytes met in the input.
        ASSERT_EQ(escaped.find("</"), std::string::npos) << shown(in);
        ASSERT_EQ(escaped.find("<!"), std::string::npos) << shown(in);
    }
}

}  // namespace
