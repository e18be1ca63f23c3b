// Input in pieces: each prefix function keeps exactly what its escaper can escape on its own.
// A kept prefix escaped alone, then the rest joined to whatever follows, gives the output of
// the whole text (checked exhaustively over small alphabets, and on the cases that once came
// out wrong), and every longer prefix is wrong for some text that may follow (so nothing is
// held back that need not be).
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "escaping/html5_entities.h"
#include "escaping/html_entities.h"
#include "korvane/escaping.h"
#include "tests/unit/escaper_call.h"

namespace {

using namespace korvane_test;
using namespace std::string_literals;

using Prefix = uint64_t (*)(const uint8_t *src, uint64_t size);

int escapeHtmlKeepingSlash(mox_buf *ob, const uint8_t *src, uint64_t size) {
    return korvane_escape_html0(ob, src, size, 0);
}

struct Function {
    const char *name;
    Escaper escape;
    Prefix prefix;
    std::string alphabet;  // the bytes the escaper treats specially, and an ordinary one
};

const std::vector<Function> &functions() {
    static const std::vector<Function> all = {
        {"escape_html", korvane_escape_html, korvane_escape_html_prefix, "a&</\"'>"},
        {"escape_html0", escapeHtmlKeepingSlash, korvane_escape_html_prefix, "a&</"},
        {"escape_uri", korvane_escape_uri, korvane_escape_uri_prefix, "a% +\xC3"},
        {"escape_url", korvane_escape_url, korvane_escape_url_prefix, "a% +\xC3"},
        {"escape_href", korvane_escape_href, korvane_escape_href_prefix, "a%&' "},
        {"unescape_uri", korvane_unescape_uri, korvane_unescape_uri_prefix, "%4a1g+"},
        {"unescape_url", korvane_unescape_url, korvane_unescape_url_prefix, "%4a1g+"},
        {"escape_js", korvane_escape_js, korvane_escape_js_prefix, "a</!\r\n\\"},
        {"unescape_js", korvane_unescape_js, korvane_unescape_js_prefix, "a\\n/r"},
        {"escape_xml", korvane_escape_xml, korvane_escape_xml_prefix,
         "a<\xC3\xA9\xE2\x82\xF0\x9F\x80"},
        {"unescape_html", korvane_unescape_html, korvane_unescape_html_prefix, "&#x3;amp "},
        {"unescape_html5", korvane_unescape_html5, korvane_unescape_html5_prefix, "&#x3;noti"},
    };
    return all;
}

const Function &named(std::string_view name) {
    for (const Function &f : functions()) {
        if (f.name == name) return f;
    }
    throw std::invalid_argument(std::string(name));
}

// What a caller that escapes `text` in one call goes on with.
std::string whole(const Function &f, std::string_view text) {
    mox_buf out;
    mox_buf_init(&out, 0);
    EXPECT_EQ(0, korvane_escape_or_copy(
                     &out, f.escape, reinterpret_cast<const uint8_t *>(text.data()), text.size()));
    std::string s(out.bytes, out.length);
    mox_buf_free(&out);
    return s;
}

// The first `k` bytes escaped alone, then the rest, into one buffer.
std::string inTwo(const Function &f, std::string_view text, std::size_t k) {
    return whole(f, text.substr(0, k)) + whole(f, text.substr(k));
}

std::size_t prefixOf(const Function &f, std::string_view piece) {
    const uint64_t k = f.prefix(reinterpret_cast<const uint8_t *>(piece.data()), piece.size());
    EXPECT_LE(k, piece.size()) << f.name << " " << shown(piece);
    return static_cast<std::size_t>(k);
}

// The longest length for which every text over `alphabet` makes a test that runs in moments.
std::size_t exhaustiveLength(std::string_view alphabet) {
    std::size_t length = 0;
    for (std::size_t count = 1; count * alphabet.size() <= 60000; count *= alphabet.size())
        ++length;
    return length;
}

// Every text over `alphabet` of up to `max_length` bytes, the empty one first.
std::vector<std::string> allTexts(std::string_view alphabet, std::size_t max_length) {
    std::vector<std::string> texts = {""};
    for (std::size_t begin = 0, length = 1; length <= max_length; ++length) {
        const std::size_t end = texts.size();
        for (std::size_t i = begin; i < end; ++i) {
            for (char c : alphabet)
                texts.push_back(texts[i] + c);
        }
        begin = end;
    }
    return texts;
}

// Texts that may follow a piece when looking for one that shows a prefix too long: every short
// text over the alphabet, and the ends of every entity name with their ";" (a name may be
// completed by what follows).
std::vector<std::string> continuations(const Function &f) {
    std::vector<std::string> texts = allTexts(f.alphabet + ";", 2);
    for (const korvane::html_entity &e : korvane::wordlist) {
        if (e.name == nullptr) continue;
        const std::string n = e.name;
        for (std::size_t k = 0; k <= n.size(); ++k)
            texts.push_back(n.substr(k) + ";");
    }
    // The HTML5 names that begin with a letter of the alphabet, cut anywhere, with and without
    // their ";" (the longest names a short piece may begin).
    if (f.escape == korvane_unescape_html5) {
        for (const korvane::html5::Html5Entity &e : korvane::html5::HTML5_ENTITIES) {
            const std::string n(korvane::html5::HTML5_NAME_BYTES + e.name, e.length);
            if (f.alphabet.find(n[0]) == std::string::npos) continue;
            for (std::size_t k = 0; k <= n.size(); ++k) {
                texts.push_back(n.substr(k) + ";");
                texts.push_back(n.substr(k));
            }
        }
    }
    texts.push_back("\x80\x80x");
    texts.push_back("\xA9x");
    return texts;
}

// For every text over the alphabet and every place it may be cut into a piece and the rest,
// the piece's kept prefix escaped alone, then everything after it, gives the output of the
// whole text.
TEST(Pieces, KeptPrefixThenTheRestGivesTheWholeOutput) {
    for (const Function &f : functions()) {
        for (const std::string &text : allTexts(f.alphabet, exhaustiveLength(f.alphabet))) {
            const std::string expected = whole(f, text);
            for (std::size_t cut = 0; cut <= text.size(); ++cut) {
                const std::size_t k = prefixOf(f, std::string_view(text).substr(0, cut));
                ASSERT_EQ(shown(expected), shown(inTwo(f, text, k)))
                    << f.name << ": " << shown(text) << " cut at " << cut << ", prefix " << k;
            }
        }
    }
}

// Each byte longer than the kept prefix is wrong for some text that may follow the piece.
TEST(Pieces, NoLongerPrefixIsRightForEveryText) {
    for (const Function &f : functions()) {
        const std::vector<std::string> after = continuations(f);
        for (const std::string &piece : allTexts(f.alphabet, exhaustiveLength(f.alphabet) - 1)) {
            const std::size_t kept = prefixOf(f, piece);
            for (std::size_t k = kept + 1; k <= piece.size(); ++k) {
                bool shownWrong = false;
                for (const std::string &rest : after) {
                    const std::string text = piece + rest;
                    if (inTwo(f, text, k) != whole(f, text)) {
                        shownWrong = true;
                        break;
                    }
                }
                EXPECT_TRUE(shownWrong) << f.name << ": " << shown(piece) << " keeps " << kept
                                        << " bytes, but " << k << " would do for every text";
            }
        }
    }
}

struct Case {
    const char *function;
    std::string piece;
    std::size_t kept;
    const char *reason;
};

// The boundary cases by function. `kept` is the prefix the function returns.
TEST(Pieces, BoundaryCases) {
    const Case cases[] = {
        {"escape_html", "a<b&", 4, "each byte alone decides its output"},
        {"escape_uri", "a\xC3", 2, "multi-byte sequences are escaped byte by byte"},
        {"escape_href", "a%4", 3, "a % is copied, never read as an escape"},

        {"escape_js", "x<", 1, "a final < decides whether the / or ! after it is escaped"},
        {"escape_js", "x\r", 1, "a final carriage return may take a line feed with it"},
        {"escape_js", "x\r\n", 3, "carriage return and line feed together are one decision"},
        {"escape_js", "<\r", 1, "the carriage return waits; the < before it decides nothing"},
        {"escape_js", "<<", 1, "only the last < decides the next byte"},
        {"escape_js", "</", 2, "the slash after < is settled"},
        {"escape_js", "a\xE2\x80", 3, "UTF-8 (U+2028 too) is copied byte by byte"},
        {"escape_js", "", 0, "an empty piece"},

        {"unescape_js", "a\\", 1, "a final backslash escapes the byte after it"},
        {"unescape_js", "a\\\\", 3, "two backslashes are one escape"},
        {"unescape_js", "a\\\\\\", 3, "the third backslash is alone"},
        {"unescape_js", "\\u004", 5, "\\u is no escape: the backslash is settled by the u"},
        {"unescape_js", "\\n", 2, "a complete escape"},

        {"unescape_uri", "a%", 1, "a final %"},
        {"unescape_uri", "a%4", 1, "a % and one hex digit"},
        {"unescape_uri", "a%41", 4, "a complete escape"},
        {"unescape_uri", "a%g", 3, "a % before a byte that is no hex digit is a %"},
        {"unescape_uri", "%%4", 1, "the first % is settled by the second; the second waits"},
        {"unescape_url", "a+%C", 2, "the same rule, + as a space does not wait"},

        {"escape_xml", "a\xC3", 1, "a final lead byte"},
        {"escape_xml", "a\xE2\x82", 1, "a lead and a continuation byte of three"},
        {"escape_xml", "a\xF0\x9F\x98", 1, "three of four bytes"},
        {"escape_xml", "a\xF0\x9F\x98\x80", 5, "a complete sequence"},
        {"escape_xml", "a\xC3<", 3, "a lead before a byte that does not continue it is one ?"},
        {"escape_xml", "\xE2\x82\xF0", 0,
         "the final lead waits, which cuts short the sequence before it, which waits too"},
        {"escape_xml", "a\xF0\x9F\xF0\x9F\xF0\x9F", 1,
         "a row of sequences each cut short by the next lead is held back whole"},
        {"escape_xml", "\x80\x80", 2, "lone continuation bytes are a ? each"},
        {"escape_xml", "\xF5\x80", 0, "a lead that can never be valid still counts its bytes"},

        {"unescape_html", "a&", 1, "a final &"},
        {"unescape_html", "a&am", 1, "the start of a name"},
        {"unescape_html", "a&amp", 1, "a whole name still needs its ;"},
        {"unescape_html", "a&amp;", 6, "a complete reference"},
        {"unescape_html", "a&zz", 4, "no entity name begins zz"},
        {"unescape_html", "&a b", 4, "a space from the third byte ends the attempt"},
        {"unescape_html", "&thetasym", 0, "the longest name"},
        {"unescape_html", "&thetasyma", 10, "nine bytes after the & settle a name"},
        {"unescape_html", "&#", 0, "a number sign"},
        {"unescape_html", "&#x", 0, "the start of a hex reference"},
        {"unescape_html", "&#9;", 4, "a complete numeric reference, at the end too"},
        {"unescape_html", "&#000000000000065", 0, "a number is held back with all its digits"},
        {"unescape_html", "x&#x1F6", 1, "hex digits to the end"},
        {"unescape_html", "&#1a", 4, "a byte after the digits settles it (no reference)"},
        {"unescape_html", "&#xg", 4, "no hex digit: no reference"},
        {"unescape_html", "&#a", 3, "neither a digit nor x: no reference"},
        {"unescape_html", "&amp&lt", 4, "the first & is settled, the second waits"},
        {"unescape_html", "&&", 1, "only the last & waits"},

        {"unescape_html5", "a&", 1, "a final &"},
        {"unescape_html5", "a&no", 1, "the start of names (not, notin...)"},
        {"unescape_html5", "a&not", 1, "a legacy name may still grow into notin;"},
        {"unescape_html5", "a&nbsp", 1, "a legacy name waits for its ;, which it would take"},
        {"unescape_html5", "a&nbsp;", 7, "a complete reference"},
        {"unescape_html5", "a&ampx", 6, "no name begins ampx: the legacy amp is settled"},
        {"unescape_html5", "a&zz", 4, "no name begins zz"},
        {"unescape_html5", "&CounterClockwiseContourIntegral", 0, "the longest name, 31 bytes"},
        {"unescape_html5", "&" + std::string(32, 'a'), 33, "32 letters begin no name"},
        {"unescape_html5", "&amp&lt", 4, "the first & is settled by the second"},
        {"unescape_html5", "&&", 1, "only the last & waits"},
        {"unescape_html5", "&#", 0, "a number sign"},
        {"unescape_html5", "&#x", 0, "the start of a hex number"},
        {"unescape_html5", "&#65", 0, "a number without ; may still take digits or its ;"},
        {"unescape_html5", "&#65;", 5, "a number with its ;"},
        {"unescape_html5", "&#65 ", 5, "a byte after the digits settles a number without ;"},
        {"unescape_html5", "&#000000000000065", 0, "a number is held back with all its digits"},
        {"unescape_html5", "x&#x1F6", 1, "hex digits to the end"},
        {"unescape_html5", "&#xg", 4, "no hex digit: no reference"},
        {"unescape_html5", "&#a", 3, "neither a digit nor x: no reference"},
        {"unescape_html5", "a&b c", 5, "a space ends the name"},
    };
    for (const Case &c : cases) {
        const Function &f = named(c.function);
        EXPECT_EQ(c.kept, prefixOf(f, c.piece))
            << c.function << " " << shown(c.piece) << ": " << c.reason;
    }
}

// The faults the prefix functions exist for: each text, split in two at the given place,
// comes out wrong when the pieces are escaped as they come, and right through the prefix.
TEST(Pieces, SplitsThatWentWrong) {
    const struct {
        const char *function;
        std::string first, second;
    } splits[] = {
        {"escape_js", "<", "/script>"}, {"escape_js", "<", "!--"},
        {"escape_js", "a\r", "\nb"},    {"escape_xml", "\xC3", "\xA9"},
        {"unescape_uri", "%C", "3"},    {"unescape_uri", "%", "41"},
        {"unescape_html", "&am", "p;"}, {"unescape_html", "&#6", "5;"},
        {"unescape_js", "\\", "n"},     {"unescape_html5", "&no", "tin;"},
        {"unescape_html5", "&#6", "5"}, {"unescape_html5", "&nbsp", ";"},
    };
    for (const auto &s : splits) {
        const Function &f = named(s.function);
        const std::string text = s.first + s.second;
        const std::string expected = whole(f, text);
        EXPECT_NE(expected, whole(f, s.first) + whole(f, s.second))
            << s.function << ": " << shown(s.first) << " + " << shown(s.second);
        const std::size_t k = prefixOf(f, s.first);
        EXPECT_EQ(shown(expected),
                  shown(whole(f, s.first.substr(0, k)) + whole(f, s.first.substr(k) + s.second)))
            << s.function << ": " << shown(s.first) << " + " << shown(s.second);
    }
}

// Many small pieces, each joined to what the last one held back, give the whole output: the
// carry may grow over several pieces (a long number, a row of cut sequences).
TEST(Pieces, ManyPiecesCarryWhatTheyHoldBack) {
    const struct {
        const char *function;
        std::string text;
    } texts[] = {
        {"unescape_html", "x &#0000000000000000000065; &amp;&lt;&thetasym; &#x1F600;&#9;y"},
        {"unescape_html5",
         "x &#0000000000000000000065 &amp&lt;&notin;&notit; &#x80;&#0;y"
         "&CounterClockwiseContourIntegral;&nbsp"},
        {"escape_xml", "a\xF0\x9F\xF0\x9F\xF0\x9F\xE2\x82\xAC\xF0\x9F\x98\x80<b>"},
        {"escape_js", "</script><!--\r\n\r\r\n'\"\\"},
        {"unescape_js", "\\\\\\n\\\\\\/\\u0041\\"},
        {"unescape_url", "%41%4+%%41%g1+"},
    };
    for (const auto &t : texts) {
        const Function &f = named(t.function);
        const std::string expected = whole(f, t.text);
        for (std::size_t step = 1; step <= 5; ++step) {
            std::string out, carry;
            for (std::size_t at = 0; at < t.text.size(); at += step) {
                carry += t.text.substr(at, step);
                const std::size_t k = prefixOf(f, carry);
                out += whole(f, std::string_view(carry).substr(0, k));
                carry.erase(0, k);
            }
            out += whole(f, carry);
            EXPECT_EQ(shown(expected), shown(out)) << t.function << " in pieces of " << step;
        }
    }
}

}  // namespace
