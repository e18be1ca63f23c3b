// Long texts go through a command in pieces; what the host sees is what one call of the escaper
// over the text's whole UTF-8 form gives, converted back. The texts here are built so that the
// pieces' ends fall inside every kind of decision: a surrogate pair, a UTF-8 sequence (on the
// input's side and on the output's), an entity, a numeric reference, a percent escape, a
// backslash escape, a carriage return and line feed, a "<" and what follows it; long runs of
// digits of one reference and long rows of what the split rules hold back; zero units. Beside
// them, counted by the same allocator: the blocks a command holds beyond its output text stay
// within a fixed bound on a 64 MiB text as on a short one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "host/quarnhost.h"
#include "korvane/escaping.h"
#include "plugin/commands.h"
#include "tests/alloc/failing_allocator.h"
#include "tests/alloc/plugin_setup.h"
#include "unicode/utf.h"

namespace {

namespace fa = failing_allocator;

const bool kInitialised = alloc_test::initialisePlugin();

struct Seen {
    std::u16string output;
    int32_t result;
    fa::Report report;
};

Seen callCommand(int32_t selector, const std::u16string &text, int32_t option) {
    quarn::HostText input(text);
    quarn::HostText output(u"before");
    unsigned char *parameters[3] = {reinterpret_cast<unsigned char *>(input.record()),
                                    reinterpret_cast<unsigned char *>(output.record()),
                                    reinterpret_cast<unsigned char *>(&option)};
    long long slot = -1;
    fa::arm(0, false);
    QuarnPackex(selector, parameters, nullptr, &slot);
    const fa::Report report = fa::disarm();
    int32_t low;
    std::memcpy(&low, &slot, sizeof low);
    return {output.value(), low, report};
}

// One call of the escaper over the whole UTF-8 form, converted back.
Seen oneCall(int32_t selector, const std::u16string &text, int32_t option) {
    std::string utf8;
    korvane::appendUtf8FromUtf16(text.data(), text.size(), utf8);
    mox_buf ob;
    mox_buf_init(&ob, 0);
    const int r = korvane::commandForSelector(selector).escaper(
        &ob, reinterpret_cast<const uint8_t *>(utf8.data()), utf8.size(), option);
    std::u16string output;
    if (r != 0) korvane::appendUtf16FromUtf8(ob.bytes, ob.length, output);
    mox_buf_free(&ob);
    return {output, r, {}};
}

constexpr int32_t kFirst = korvane::kFirstCommandSelector;
constexpr int32_t kLast = korvane::kFirstCommandSelector + korvane::kCommandCount - 1;

// Every command on `text` (the HTML escape with both slash settings) against one call.
void expectOneCallOutput(const std::u16string &text, const std::string &why) {
    for (int32_t selector = kFirst; selector <= kLast; ++selector) {
        const korvane::Command &command = korvane::commandForSelector(selector);
        for (int32_t option : {0, 1}) {
            if (option == 1 && !command.reads_option) continue;
            const Seen want = oneCall(selector, text, option);
            const Seen got = callCommand(selector, text, option);
            EXPECT_EQ(got.result, want.result) << command.name << " " << why;
            if (got.output != want.output) {
                std::size_t at = 0;
                while (at < got.output.size() && at < want.output.size() &&
                       got.output[at] == want.output[at])
                    ++at;
                ADD_FAILURE() << command.name << " " << why << ": " << got.output.size()
                              << " units against " << want.output.size()
                              << ", first difference at unit " << at << " of a text of "
                              << text.size();
            }
            EXPECT_EQ(got.report.live, 0) << command.name << " " << why;
        }
    }
}

// The tokens a piece's end may cut, each with what it is.
struct Token {
    std::u16string text;
    const char *what;
};
const std::vector<Token> &tokens() {
    static const std::vector<Token> list = {
        {u"\U0001F600", "a surrogate pair"},
        {u"\u00e9", "a two-byte character"},
        {u"\u4e2d", "a three-byte character"},
        {u"\xD800", "a lone high surrogate"},
        {u"\xDC00", "a lone low surrogate"},
        {u"\uFFFE", "a character XML excludes"},
        {u"&amp;", "a named reference"},
        {u"&lang;", "a named reference of three bytes"},
        {u"&notin;", "a name whose start is another name"},
        {u"&not", "a name without its ;"},
        {u"&#65;", "a decimal reference"},
        {u"&#x1F600;", "a hexadecimal reference of four bytes"},
        {u"&#xD800;", "a reference to a surrogate"},
        {u"&#1234567890;", "a reference past the last code point"},
        {u"&#12", "a numeric reference without its ;"},
        {u"&", "a lone ampersand"},
        {u"%41", "a percent escape"},
        {u"%C3%A9", "a two-byte sequence in escapes"},
        {u"%E4%B8%AD", "a three-byte sequence in escapes"},
        {u"%F0%9F%98%80", "a four-byte sequence in escapes"},
        {u"%C3", "a sequence cut short in escapes"},
        {u"%ED%A0%80", "a surrogate's form in escapes"},
        {u"%4", "a percent sign and one digit"},
        {u"%", "a lone percent sign"},
        {u"+", "a plus"},
        {u"\\n", "a backslash escape"},
        {u"\\\\", "an escaped backslash"},
        {u"\\", "a lone backslash"},
        {u"\\u00e9", "a backslash before u"},
        {u"\r\n", "a carriage return and a line feed"},
        {u"\r", "a carriage return"},
        {u"</", "a < before a slash"},
        {u"<!", "a < before !"},
        {u"<", "a lone <"},
        {u"/", "a slash"},
        {u"\"'>", "quotes and >"},
        {u" ", "a space"},
    };
    return list;
}

// Builds a text of at least `units` units from `piece` repeated after `gap` plain units each
// time, the plain units of the filler given.
std::u16string repeated(const std::u16string &piece, std::size_t gap, char16_t filler,
                        std::size_t units) {
    std::u16string text;
    while (text.size() < units) {
        text.append(gap, filler);
        text += piece;
    }
    return text;
}

// A text for expectOneCallOutput and why it is there.
struct Case {
    std::u16string text;
    const char *why;
};

// Each case through expectOneCallOutput, up to the first that fails.
void expectOneCallOutputs(std::initializer_list<Case> cases) {
    for (const Case &c : cases) {
        expectOneCallOutput(c.text, c.why);
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(CommandPieces, EachTokenCutAtEveryOffsetGivesOneCallsOutput) {
    ASSERT_TRUE(kInitialised);
    // A token every `gap` units puts the ends of the pieces at every offset inside it for some
    // gap: the pieces' ends do not move with the gap.
    for (const Token &token : tokens()) {
        for (std::size_t gap = 0; gap < 14; ++gap) {
            const char16_t filler = u"a\u00e9\u4e2d"[gap % 3];
            const std::u16string text = repeated(token.text, gap, filler, 40000);
            expectOneCallOutput(text, std::string(token.what) + " every " + std::to_string(gap));
            if (HasFailure()) return;
        }
    }
}

TEST(CommandPieces, OneTokenAfterUnchangedPiecesGivesOneCallsOutput) {
    ASSERT_TRUE(kInitialised);
    // Unchanged pieces write nothing; the first change copies the units before it.
    std::mt19937 random(20);
    for (const Token &token : tokens()) {
        for (int i = 0; i < 6; ++i) {
            const std::size_t before = 5000 + random() % 30000;
            const char16_t filler = u"a\u00e9\u4e2d"[i % 3];
            std::u16string text(before, filler);
            text += token.text;
            text.append(2000 + random() % 20000, u'b');
            expectOneCallOutput(
                text, std::string(token.what) + " after " + std::to_string(before) + " units");
            if (HasFailure()) return;
        }
    }
}

TEST(CommandPieces, RandomTokenSoupGivesOneCallsOutput) {
    ASSERT_TRUE(kInitialised);
    std::mt19937 random(2020);
    for (int i = 0; i < 24; ++i) {
        std::u16string text;
        const std::size_t units = 600 + random() % 60000;
        while (text.size() < units) {
            text += tokens()[random() % tokens().size()].text;
            text.append(random() % 4, u'x');
        }
        expectOneCallOutput(text, "soup " + std::to_string(i));
        if (HasFailure()) return;
    }
}

TEST(CommandPieces, LongRunsGiveOneCallsOutput) {
    ASSERT_TRUE(kInitialised);
    const std::u16string zeros(20000, u'0');
    const std::u16string nines(20000, u'9');
    const std::u16string plain(3000, u'p');
    expectOneCallOutputs({
        {u"&#" + zeros + u"65;tail", "leading zeros of a decimal reference"},
        {u"&#x" + zeros + u"1F600;" + plain, "leading zeros of a hexadecimal reference"},
        {u"&#X" + zeros + zeros + u"e9;", "an upper-case X, the zeros past two blocks"},
        {u"&#" + nines + u";", "a value far past the last code point"},
        {u"&#" + zeros + u"1114111;&#" + zeros + u"1114112;", "the last code point and one past"},
        {u"&#" + nines + u"a&amp;", "digits that end without a ;, then a reference"},
        {u"&#" + nines, "digits up to the end of the text"},
        {u"&#x" + std::u16string(30000, u'f'), "hex digits up to the end of the text"},
        {u"&#" + zeros + u";after", "a value of zero: the text ends"},
        {plain + u"%C3" + u"&#" + zeros + u"65;", "a cut sequence before a long run"},
        {u"&amp;" + plain + u"&#" + zeros + u"66;" + plain, "after a change"},
        {plain + u"&#" + zeros + u"12" + u"&#" + nines + u";", "one long run after another"},
        {std::u16string(30000, u'\xD800'), "a row of lone high surrogates"},
        {repeated(u"\xDC00\xD800", 0, u'a', 30000), "a row of reversed pairs"},
        {repeated(u"\xD800", 1, u'\xFFFE', 30000), "surrogates among excluded characters"},
        {std::u16string(30001, u'\\'), "an odd row of backslashes"},
        {std::u16string(30001, u'%'), "a row of percent signs"},
        {std::u16string(30001, u'<'), "a row of <"},
        {std::u16string(30001, u'\r'), "a row of carriage returns"},
        {std::u16string(30000, u'&'), "a row of ampersands"},
        {repeated(u"%ED", 0, u'a', 30000), "a row of cut sequences in escapes"},
    });
    if (HasFailure()) return;
    // Runs that end a piece, about as long as a piece may carry, below it and past it.
    for (std::size_t digits : {4000, 4090, 4100, 5000, 17000}) {
        for (const char16_t *end : {u"65;", u"65x", u""}) {
            const std::u16string text =
                std::u16string(12000, u'p') + u"&#" + std::u16string(digits, u'0') + end;
            expectOneCallOutput(text, std::to_string(digits) + " digits after plain text");
            if (HasFailure()) return;
        }
    }
}

TEST(CommandPieces, ZeroUnitsEndTheOutputAndTheResultIsTheWholeTexts) {
    ASSERT_TRUE(kInitialised);
    const std::u16string plain(20000, u'p');
    const std::u16string nul(1, u'\0');
    expectOneCallOutputs({
        {plain + nul + plain, "in a text that needs no change"},
        {plain + nul + plain + u"<&%41\\n", "before the first change"},
        {u"<&" + plain + nul + plain + u"<&", "after a change"},
        {plain + u"%00" + plain + u"%41", "decoded from an escape"},
        {plain + u"&#0;" + plain, "decoded from a reference"},
        {std::u16string(600, u'q') + nul, "as the last unit"},
    });
    if (HasFailure()) return;
    // Around the length where a text stops being short.
    for (std::size_t units = 500; units < 530; ++units)
        expectOneCallOutput(std::u16string(units, u'<'), "of " + std::to_string(units) + " <");
}

// What a command holds beyond its output text: its output block is the one that grows with the
// input, sized for the longer of the input and the output; everything else has a fixed bound.
TEST(CommandPieces, BlocksBeyondTheOutputStayWithinTheirBoundOnA64MiBText) {
    ASSERT_TRUE(kInitialised);
    constexpr long long kBound = 256 << 10;
    const std::u16string unit =
        u"<a href=\"x?q=%41&amp;b\">caf\u00e9 \u4e2d\U0001F600 \\n\r\n</a>&#65;+ ";
    const std::u16string large = repeated(unit, 200, u'z', std::size_t{32} << 20);  // 64 MiB
    for (const std::u16string *text : {&large, &unit}) {
        for (int32_t selector = kFirst; selector <= kLast; ++selector) {
            const char *name = korvane::commandForSelector(selector).name;
            const Seen got = callCommand(selector, *text, 0);
            ASSERT_EQ(got.report.live, 0) << name;
            const long long longer =
                static_cast<long long>(std::max(text->size(), got.output.size()) + 1) * 2;
            std::printf("%s on %zu units: %lld bytes held at most beyond the output block\n", name,
                        text->size(), got.report.peak - longer);
            EXPECT_LE(got.report.peak - longer, kBound)
                << name << " on " << text->size() << " units: " << got.report.peak
                << " bytes at most, the output " << got.output.size() << " units";
        }
    }
}

}  // namespace
