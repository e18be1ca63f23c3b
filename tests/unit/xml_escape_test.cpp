// The XML escaper: the byte classes, the sequence check, and the output as a real XML parser
// (expat) reads it.
#include <gtest/gtest.h>
#if KORVANE_TEST_EXPAT
#include <expat.h>
#endif

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

#include "escaping/xml_escape.h"
#include "korvane/escaping.h"
#include "tests/unit/byte_strings.h"
#include "unicode/utf.h"

namespace {

using korvane_test::hex;
using korvane_test::utf8;

struct Escaped {
    int result;
    std::string out;
};

// Runs the escaper on a fresh buffer, so the result depends on the input alone. The output is
// taken by its length, which would keep a stray NUL visible to the tests.
Escaped escape(std::string_view in) {
    mox_buf b;
    mox_buf_init(&b, 0);
    const int r = korvane_escape_xml(&b, reinterpret_cast<const uint8_t *>(in.data()), in.size());
    // The copy has to be made before the buffer is freed, as b.bytes points into it.
    Escaped e{r, std::string(b.bytes, b.length)};
    mox_buf_free(&b);
    return e;
}

// The Char production of XML 1.0.
bool is_xml_char(uint32_t cp) {
    // The gaps are the other control bytes, the surrogates D800 to DFFF, and FFFE and FFFF. Delete
    // (7F) and noncharacters such as FDD0 and 1FFFE fall inside the ranges and count as
    // characters.
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
           (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// A result longer than one character marks a markup byte, and callers test size() > 1 for that.
// Other bytes come back unchanged, even those the escaper turns into "?", so callers must sort
// those out themselves.
std::string reference_for(char c) {
    switch (c) {
        case '"':
            return "&quot;";
        case '&':
            return "&amp;";
        case '\'':
            return "&apos;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        default:
            return std::string(1, c);
    }
}

// Length of the shortest-form UTF-8 sequence at `p` if it encodes an XML character, else 0.
std::size_t xml_char_at(std::string_view s, std::size_t p) {
    // The position must be inside the string. The cast matters where char is signed: a byte such
    // as E2 would otherwise be negative and pass the ASCII test below.
    const auto lead = static_cast<unsigned char>(s[p]);
    std::size_t n;
    uint32_t cp;
    if (lead < 0x80) {
        n = 1;
        cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
        n = 2;
        cp = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
        n = 3;
        cp = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
        n = 4;
        cp = lead & 0x07u;
    } else {
        // Continuation bytes 80 to BF and the bytes F8 to FF start no sequence.
        return 0;
    }
    // Since p is below the size, the subtraction cannot wrap, and the loop below stays inside the
    // string.
    if (s.size() - p < n) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto c = static_cast<unsigned char>(s[p + k]);
        if ((c & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits. For E2 82 AC the value goes from 2 to 82 and then
        // to 20AC (hex).
        cp = (cp << 6) | (c & 0x3Fu);
    }
    // Indexed by sequence length, this is the smallest code point that needs that many bytes. C0
    // 80 decodes to 0, below 80, and is refused as overlong. Surrogates and values past 10FFFF get
    // through here and are refused by is_xml_char.
    static const uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < shortest[n]) return 0;
    return is_xml_char(cp) ? n : 0;
}

// True when the whole input is well-formed UTF-8 of XML characters.
bool is_xml_text(std::string_view s) {
    for (std::size_t p = 0; p < s.size();) {
        // A nonzero length is at least 1, so the loop advances until the end or the first bad
        // sequence. Empty input counts as XML text.
        const std::size_t n = xml_char_at(s, p);
        if (n == 0) return false;
        p += n;
    }
    return true;
}

// The XML characters of the input that start at a byte which is not a continuation byte, less
// "?": what the escaper must keep, in order, whatever surrounds them. A broken or rejected
// sequence never swallows a character after it.
std::string kept_characters(std::string_view in) {
    std::string kept;
    // The loop moves one byte at a time, not one sequence, so a broken lead cannot hide what
    // follows it. The tail of a good sequence is skipped by the continuation test. For C3 3C 62
    // the lead adds nothing, and "<b" is kept.
    for (std::size_t p = 0; p < in.size(); ++p) {
        // A "?" in the input cannot be told from the escaper's substitute in the output, so both
        // sides of the comparison drop it.
        if ((static_cast<unsigned char>(in[p]) & 0xC0) == 0x80 || in[p] == '?') continue;
        // A length of 0 appends an empty piece, which is how a bad lead is dropped.
        kept.append(in.substr(p, xml_char_at(in, p)));
    }
    return kept;
}

// The escaper's output with its five references read back and its "?" removed.
std::string characters_of_output(std::string_view out) {
    static const std::string_view refs[] = {"&quot;", "&amp;", "&apos;", "&lt;", "&gt;"};
    static const char chars[] = {'"', '&', '\'', '<', '>'};
    std::string s;
    for (std::size_t p = 0; p < out.size();) {
        if (out[p] == '&') {
            bool matched = false;
            for (int k = 0; k < 5 && !matched; ++k) {
                // After a match the position moves past the whole reference, so text is decoded
                // once: "&amp;lt;" reads back as "&lt;", not as "<".
                if (out.substr(p, refs[k].size()) == refs[k]) {
                    s += chars[k];
                    p += refs[k].size();
                    matched = true;
                }
            }
            // This message takes the place of the text, so the comparison in escapes_to_xml fails
            // and its cause can be found here.
            if (!matched) return "raw & in output at " + std::to_string(p);
            continue;
        }
        if (out[p] != '?') s += out[p];
        ++p;
    }
    return s;
}

// ---- expat -----------------------------------------------------------------------------------

struct Parsed {
    // It starts out false, so a result that no parser has filled in reads as a failure.
    bool ok = false;
    std::string error;
    std::string text;       // character data of the root element
    std::string attribute;  // its attribute "a"
};

#if KORVANE_TEST_EXPAT
void XMLCALL on_start(void *data, const XML_Char *, const XML_Char **attrs) {
    auto *p = static_cast<Parsed *>(data);
    // Expat passes names and values alternately in one array that ends with a null name, hence the
    // step of two.
    for (int i = 0; attrs[i] != nullptr; i += 2) {
        if (std::string_view(attrs[i]) == "a") p->attribute = attrs[i + 1];
    }
}

void XMLCALL on_text(void *data, const XML_Char *s, int len) {
    // Expat may hand over one run of text in several calls, and s is not NUL-terminated, so the
    // pieces are appended by length.
    static_cast<Parsed *>(data)->text.append(s, static_cast<std::size_t>(len));
}

Parsed parse(const std::string &doc) {
    Parsed p;
    // The encoding is given here because the test documents carry no XML declaration.
    XML_Parser parser = XML_ParserCreate("UTF-8");
    XML_SetUserData(parser, &p);
    XML_SetStartElementHandler(parser, on_start);
    XML_SetCharacterDataHandler(parser, on_text);
    // XML_TRUE marks this as the last piece of input, so an element left open is reported as an
    // error instead of waiting for more.
    p.ok = XML_Parse(parser, doc.data(), static_cast<int>(doc.size()), XML_TRUE) == XML_STATUS_OK;
    if (!p.ok) {
        // The error code and position belong to the parser and must be read before it is freed.
        p.error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at byte " +
                  std::to_string(XML_GetCurrentByteIndex(parser));
    }
    XML_ParserFree(parser);
    return p;
}
#else
// A build without expat for its processor (a cross build): the tests that parse say so and skip.
Parsed parse(const std::string &) {
    Parsed p;
    p.error = "no XML parser in this build";
    return p;
}
#endif

// The macro needs a value, 0 or 1, in each build. An undefined name would pass the #if tests as 0
// but would not compile here.
constexpr bool have_expat = KORVANE_TEST_EXPAT;
constexpr const char *no_expat = "expat is not installed for this build's processor";

// The escaped text as an attribute value and as content.
std::string document_for(const std::string &escaped) {
    // One parse checks both places. The attribute is in double quotes, so an unescaped quote would
    // end it early, and an unescaped "<" is an error in either place. The input "<" gives <r
    // a="&lt;">&lt;</r>.
    return "<r a=\"" + escaped + "\">" + escaped + "</r>";
}

// XML's end-of-line handling: CR LF and a lone CR become LF.
std::string end_of_line(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') {
            out += '\n';
            // The line feed of a CR LF pair is skipped so that the pair counts once. CR CR LF
            // therefore gives two line feeds.
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Attribute-value normalisation of CDATA attributes, after end-of-line handling.
std::string attribute_value(std::string_view s) {
    // End-of-line handling comes first, so CR LF ends up as one space, not two, and no carriage
    // return is left for the loop below.
    std::string out = end_of_line(s);
    for (char &c : out) {
        if (c == '\t' || c == '\n') c = ' ';
    }
    return out;
}

// The escaped input parses, keeps the input's characters, and gives back well-formed input.
::testing::AssertionResult escapes_to_xml(const std::string &in) {
    const Escaped e = escape(in);
    if (e.result != 1) return ::testing::AssertionFailure() << "result " << e.result;
    const Parsed p = parse(document_for(e.out));
    if (!p.ok) {
        return ::testing::AssertionFailure()
               << p.error << "\n  input  " << hex(in) << "\n  output " << hex(e.out);
    }
    // This check also covers ill-formed input, where the parsed text cannot equal the input
    // because of the substitutes.
    if (characters_of_output(e.out) != kept_characters(in)) {
        return ::testing::AssertionFailure()
               << "lost or added characters\n  input  " << hex(in) << "\n  output " << hex(e.out);
    }
    // The escaper copies tabs and line ends as they are, so the parser changes them. The input is
    // put through the same rules before comparing. For well-formed input this exact check also
    // covers the "?" characters that the check above leaves out.
    if (is_xml_text(in) && (p.text != end_of_line(in) || p.attribute != attribute_value(in))) {
        return ::testing::AssertionFailure()
               << "not given back\n  input     " << hex(in) << "\n  text      " << hex(p.text)
               << "\n  attribute " << hex(p.attribute);
    }
    return ::testing::AssertionSuccess();
}

// ---- the tables ------------------------------------------------------------------------------

TEST(XmlEscape, ClassesMatchTheirRule) {
    using namespace korvane;
    for (unsigned b = 0; b < 256; ++b) {
        const std::string reference = reference_for(static_cast<char>(b));
        const uint8_t cls = XML_LOOKUP_TABLE[b];
        if (reference.size() > 1) {
            // For markup the class is an index into the strings, so the test looks at the string
            // it selects and leaves the class number open.
            EXPECT_EQ(XML_ESCAPE_STRINGS[cls], reference) << "markup byte " << b;
            continue;
        }
        // Control bytes, 80 to BF and F8 to FF keep this default. C0, C1 and F5 to F7 are expected
        // as leads below, although no valid sequence starts with them. Their sequences are refused
        // as a whole, with one "?" instead of one a byte.
        uint8_t expected = XML_INVALID;
        if (b == 0x09 || b == 0x0A || b == 0x0D || (b >= 0x20 && b <= 0x7F)) expected = XML_COPY;
        if (b >= 0xC0 && b <= 0xDF) expected = XML_LEAD2;
        if (b >= 0xE0 && b <= 0xEF) expected = XML_LEAD3;
        if (b >= 0xF0 && b <= 0xF7) expected = XML_LEAD4;
        EXPECT_EQ(cls, expected) << "byte " << b;
    }
    EXPECT_EQ(XML_ESCAPE_STRINGS[XML_INVALID], "?");
}

// ---- cases -----------------------------------------------------------------------------------

TEST(XmlEscape, Cases) {
    struct Case {
        // A view built from a literal stops at the first NUL, so the NUL case gives its length.
        // Literals such as "\xE2" "A" are split because a hex escape would otherwise take the A as
        // another digit.
        std::string_view in;
        // The number of "?" depends on what ends the sequence. E2 82 at the end of input gives one
        // for each byte, while E2 82 followed by "A" gives a single one and then the "A".
        std::string_view out;
        const char *why;
    } cases[] = {
        {"", "", "empty input"},
        {"abc", "abc", "nothing to escape still gives the text"},
        {"Tom's <b> & co", "Tom&apos;s &lt;b&gt; &amp; co", "markup characters"},
        {"\"", "&quot;", "double quote"},
        {"&amp;", "&amp;amp;", "no protection against escaping twice"},
        {"a\tb\nc\rd", "a\tb\nc\rd", "tab, line feed and carriage return are characters"},
        {std::string_view("\x00", 1), "?", "NUL is no XML character"},
        {"\x01\x0B\x0C\x1F", "????", "control bytes"},
        {"\x7F", "\x7F", "delete is copied"},
        {"caf\xC3\xA9", "caf\xC3\xA9", "2-byte sequence"},
        {"\xE2\x82\xAC", "\xE2\x82\xAC", "3-byte sequence"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "4-byte sequence"},
        {"\x80", "?", "lone continuation byte"},
        {"\xF8", "?", "never in UTF-8"},
        {"\xFF", "?", "never in UTF-8"},
        {"\xC0\x80", "?", "overlong NUL: one ? for the sequence"},
        {"\xC1\xBF", "?", "overlong 2-byte"},
        {"\xE0\x80\x80", "?", "overlong 3-byte"},
        {"\xE0\x9F\xBF", "?", "overlong U+07FF"},
        {"\xF0\x8F\xBF\xBF", "?", "overlong U+FFFF"},
        {"\xED\xA0\x80", "?", "surrogate U+D800"},
        {"\xED\xBF\xBF", "?", "surrogate U+DFFF"},
        {"\xEF\xBF\xBE", "?", "U+FFFE"},
        {"\xEF\xBF\xBF", "?", "U+FFFF"},
        {"\xF4\x90\x80\x80", "?", "past U+10FFFF"},
        {"\xF5\x80\x80\x80", "?", "lead past U+10FFFF"},
        {"\xF7\xBF\xBF\xBF", "?", "largest 4-byte lead"},
        {"\xC2\x80", "\xC2\x80", "U+0080, the first 2-byte character"},
        {"\xE0\xA0\x80", "\xE0\xA0\x80", "U+0800, the first 3-byte character"},
        {"\xED\x9F\xBF", "\xED\x9F\xBF", "U+D7FF, just below the surrogates"},
        {"\xEE\x80\x80", "\xEE\x80\x80", "U+E000, just above the surrogates"},
        {"\xEF\xBF\xBD", "\xEF\xBF\xBD", "U+FFFD is a character"},
        {"\xF0\x90\x80\x80", "\xF0\x90\x80\x80", "U+10000"},
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", "U+10FFFF"},
        {"\xEF\xB7\x90", "\xEF\xB7\x90", "noncharacter U+FDD0 is copied"},
        {"\xF0\x9F\xBF\xBE", "\xF0\x9F\xBF\xBE", "noncharacter U+1FFFE is copied"},
        {"\xEF\xBB\xBF<", "\xEF\xBB\xBF&lt;", "U+FEFF is an ordinary character here"},
        {"\xE2\x82", "??", "cut off by the end: lead, then the lone continuation"},
        {"a\xF0\x9F\x98", "a???", "cut off 4-byte sequence"},
        {"\xC3", "?", "lone lead at the end"},
        {"\xE2"
         "A",
         "?A", "cut off by the end, the ASCII byte kept"},
        {"\xC3<b", "?&lt;b", "the byte that breaks a sequence is read again"},
        {"\xE2\x82"
         "A",
         "?A", "lead and continuation are one ?, then the breaker"},
        {"\xE2"
         "AB",
         "?AB", "breaker after the lead"},
        {"\xC3\xC3\xA9", "?\xC3\xA9", "a breaker that leads a good sequence"},
        {"\xE2\x82\xE2\x82\xAC", "?\xE2\x82\xAC", "broken 3-byte, then a good one"},
        {"\xF0\x9F\x98<", "?&lt;", "4-byte sequence broken at its last byte"},
        {"\xE2\x82\x80\x80", "\xE2\x82\x80?", "a continuation past the sequence stands alone"},
        {"\xED\xA0\x80\xED\xB0\x80", "??", "an encoded surrogate pair: two sequences"},
        {"\xEF\xBF\xBEx", "?x", "a rejected whole sequence, then the next byte"},
        {"x\xC0\x80y", "x?y", "runs around a rejected sequence"},
        {"\xF4\x90\x80", "???", "cut off: each byte on its own"},
        {"100% <sure>", "100% &lt;sure&gt;", "percent is an ordinary byte"},
    };
    for (const Case &c : cases) {
        const Escaped e = escape(c.in);
        EXPECT_EQ(e.result, 1) << c.why;
        // Both sides are compared as hex so that a failure shows the bytes, even where they are
        // not printable or not valid UTF-8.
        EXPECT_EQ(hex(e.out), hex(c.out)) << c.why << " (input " << hex(c.in) << ")";
    }
}

TEST(XmlEscape, EverySingleByte) {
    for (unsigned b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        const std::string reference = reference_for(c);
        const bool kept = b == 0x09 || b == 0x0A || b == 0x0D || (b >= 0x20 && b <= 0x7F);
        // The condition groups as (markup or kept). For a kept byte the reference is the byte
        // itself, so one expression serves both.
        const std::string expected = reference.size() > 1 || kept ? reference : "?";
        EXPECT_EQ(escape(std::string(1, c)).out, expected) << "byte " << b << " alone";
        // A following ASCII byte is never taken into a broken sequence.
        EXPECT_EQ(escape(std::string(1, c) + "a").out, expected + "a") << "byte " << b << " + a";
        // The braces build a string of two characters. With parentheses, 'a' would be taken as a
        // repeat count.
        EXPECT_EQ(escape(std::string{'a', c}).out, std::string("a").append(expected))
            << "a + byte " << b;
    }
}

TEST(XmlEscape, EveryCodePoint) {
    mox_buf b;
    mox_buf_init(&b, 0);
    for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        const std::string in = utf8(cp);
        // One buffer serves the whole loop, so it must be cleared here or the output would still
        // hold the earlier code points.
        mox_buf_clear(&b);
        korvane_escape_xml(&b, reinterpret_cast<const uint8_t *>(in.data()), in.size());
        // The view points into the buffer and is valid until the next round changes it.
        const std::string_view out(b.bytes, b.length);
        if (in.size() == 1 && reference_for(in[0]).size() > 1) {
            ASSERT_EQ(out, reference_for(in[0])) << "U+" << std::hex << cp;
        } else if (is_xml_char(cp)) {
            ASSERT_EQ(out, in) << "U+" << std::hex << cp << " is copied";
        } else {
            ASSERT_EQ(out, "?") << "U+" << std::hex << cp << " is one ?";
        }
    }
    mox_buf_free(&b);
}

TEST(XmlEscape, EveryOverlongAndOutOfRangeFormIsOneQuestionMark) {
    mox_buf b;
    mox_buf_init(&b, 0);
    // Tells whether a whole byte sequence comes out as exactly one "?", and clears the shared
    // buffer first so that calls do not affect each other.
    auto check = [&b](std::initializer_list<unsigned> bytes) {
        std::string in;
        for (unsigned x : bytes)
            in += static_cast<char>(x);
        mox_buf_clear(&b);
        korvane_escape_xml(&b, reinterpret_cast<const uint8_t *>(in.data()), in.size());
        return std::string_view(b.bytes, b.length) == "?";
    };
    for (unsigned c1 = 0x80; c1 <= 0xBF; ++c1) {
        // C0 and C1 can only encode values up to 7F, which fit in one byte: C1 BF is 7F.
        for (unsigned lead : {0xC0u, 0xC1u})
            ASSERT_TRUE(check({lead, c1})) << lead << " " << c1;
        for (unsigned c2 = 0x80; c2 <= 0xBF; ++c2) {
            // E0 9F BF is 7FF, which two bytes can hold. The first value that needs three is E0 A0
            // 80, or 800.
            if (c1 <= 0x9F) {
                ASSERT_TRUE(check({0xE0, c1, c2})) << "overlong E0 " << c1;
            }
            // ED A0 80 is D800 and ED BF BF is DFFF, the two ends of the surrogates. A second byte
            // below A0 gives ordinary characters, so it is left out.
            if (c1 >= 0xA0) {
                ASSERT_TRUE(check({0xED, c1, c2})) << "surrogate ED " << c1;
            }
            for (unsigned c3 = 0x80; c3 <= 0xBF; ++c3) {
                // F0 8F BF BF is FFFF, the largest value that still fits in three bytes.
                if (c1 <= 0x8F) {
                    ASSERT_TRUE(check({0xF0, c1, c2, c3})) << "overlong F0 " << c1;
                }
                // F4 90 80 80 is 110000, one past the last code point.
                if (c1 >= 0x90) {
                    ASSERT_TRUE(check({0xF4, c1, c2, c3})) << "past U+10FFFF";
                }
                // The smallest value with these leads, F5 80 80 80, is already 140000, so no
                // second byte needs to be excluded.
                for (unsigned lead : {0xF5u, 0xF6u, 0xF7u}) {
                    ASSERT_TRUE(check({lead, c1, c2, c3})) << "lead " << lead;
                }
            }
        }
    }
    mox_buf_free(&b);
}

// ---- the buffer ------------------------------------------------------------------------------

TEST(XmlEscape, ReservesFirstForEveryInput) {
    struct Case {
        // This owns its text because two of the inputs are built at run time, and a view of those
        // temporaries would dangle.
        std::string in;
        uint64_t capacity;
        const char *why;
    } cases[] = {
        {"", 0, "an empty input asks for nothing"},
        {"abc", 8, "3 * 12 / 10 = 3, the first block is 8"},
        {std::string(100, 'a'), 120, "100 * 12 / 10 = 120 holds the copy"},
        {"<" + std::string(99, 'a'), 120, "reserved before the first append, even at a <"},
    };
    for (const Case &c : cases) {
        mox_buf b;
        mox_buf_init(&b, 0);
        EXPECT_EQ(
            korvane_escape_xml(&b, reinterpret_cast<const uint8_t *>(c.in.data()), c.in.size()), 1);
        // The exact capacity shows that the room was asked for once, from the input length. The
        // input with "<" grows to 103 bytes and still fits in 120, so no later growth blurs the
        // figure.
        EXPECT_EQ(b.capacity, c.capacity) << c.why;
        if (c.capacity == 0) {
            // With nothing reserved, the buffer still points at the shared initial block.
            EXPECT_EQ(b.bytes, mox_buf__initbuf) << c.why;
        }
        mox_buf_free(&b);
    }
}

TEST(XmlEscape, AppendsToWhatTheBufferHolds) {
    mox_buf b;
    mox_buf_init(&b, 0);
    mox_buf_sets(&b, "xy");
    // The length is passed by hand: "<" and a lone continuation byte, to cover an escape and a
    // substitute after existing content.
    korvane_escape_xml(&b, reinterpret_cast<const uint8_t *>("<\x80"), 2);
    EXPECT_EQ(std::string(b.bytes, b.length), "xy&lt;?");
    mox_buf_free(&b);
}

TEST(XmlEscape, OutOfMemoryBufferGetsNothingAndResultStaysOne) {
    mox_buf b;
    mox_buf_init(&b, 0);
    // An impossible size makes the growth fail and puts the buffer in its out-of-memory state. The
    // rest of the test depends on that state, so these two checks stop it if they fail.
    ASSERT_EQ(mox_buf_try_grow(&b, UINT64_MAX - 3, 1), -1);
    ASSERT_EQ(b.bytes, mox_buf__oom);
    // The input mixes plain runs, markup, a 2-byte character and a lone continuation byte, so that
    // different kinds of append meet the failed buffer.
    const std::string in = "a<b\xC3\xA9\x80 & more text";
    EXPECT_EQ(korvane_escape_xml(&b, reinterpret_cast<const uint8_t *>(in.data()), in.size()), 1);
    EXPECT_EQ(b.bytes, mox_buf__oom);
    // The first byte must still be 0, which shows that the appends did not write into the
    // out-of-memory block.
    EXPECT_EQ(mox_buf__oom[0], 0);
    mox_buf_free(&b);
}

// ---- through a real XML parser ---------------------------------------------------------------

// Builds inputs from pieces: characters of every length and kind, markup, line ends, and (when
// asked) every kind of ill-formed or excluded byte sequence.
class InputMaker {
  public:
    explicit InputMaker(uint64_t seed) : rng_(seed) {}

    std::string make(bool well_formed) {
        std::string s;
        // Zero pieces is allowed, so the empty input turns up as well.
        const uint32_t pieces = pick(0, 30);
        for (uint32_t i = 0; i < pieces; ++i)
            add_piece(s, well_formed);
        return s;
    }

  private:
    // Both ends are included, so a caller picking from an array passes the last index, not the
    // size.
    uint32_t pick(uint32_t lo, uint32_t hi) {
        return std::uniform_int_distribution<uint32_t>(lo, hi)(rng_);
    }

    // Gives characters from 80 up that XML allows. The ranges leave out the surrogates, FFFE and
    // FFFF, which make() relies on for its well-formed inputs. ASCII comes from other pieces.
    uint32_t character() {
        switch (pick(0, 3)) {
            case 0:
                return pick(0x80, 0x7FF);
            case 1:
                return pick(0, 1) ? pick(0x800, 0xD7FF) : pick(0xE000, 0xFFFD);
            case 2:
                return pick(0x10000, 0x10FFFF);
            default: {
                static const uint32_t edges[] = {0x80,    0x7FF,    0x800,  0xD7FF,  0xE000,
                                                 0xFFFD,  0xFEFF,   0xFDD0, 0x10000, 0x1FFFE,
                                                 0xFFFFF, 0x10FFFF, 0xA0,   0x2028};
                return edges[pick(0, std::size(edges) - 1)];
            }
        }
    }

    void add_piece(std::string &s, bool well_formed) {
        // Kinds 0 to 4 add only whole XML characters, and the kinds above may not. A new kind that
        // can break the text has to come after 4, or well-formed inputs would lose their
        // guarantee.
        const uint32_t kind = pick(0, well_formed ? 4 : 12);
        auto byte = [&s](uint32_t b) { s += static_cast<char>(b); };
        switch (kind) {
            case 0:
            case 1:
                byte(pick(0x20, 0x7E));
                break;
            case 2:
                s += "<>&'\""[pick(0, 4)];
                break;
            case 3: {
                static const char *const ends[] = {"\t", "\n", "\r", "\r\n", " "};
                // A "\r" piece followed by a "\n" piece also forms a CR LF, so the expected text
                // must be worked out on the finished string.
                s += ends[pick(0, 4)];
                break;
            }
            case 4:
                s += utf8(character());
                break;
            case 5:
                byte(pick(0, 255));
                break;
            case 6: {
                static const uint8_t controls[] = {0x00, 0x01, 0x08, 0x0B, 0x0C, 0x0E, 0x1F};
                byte(controls[pick(0, std::size(controls) - 1)]);
                break;
            }
            case 7:
                byte(pick(0x80, 0xBF));
                break;
            case 8: {  // a sequence cut short
                const std::string full = utf8(pick(0x80, 0x10FFFF));
                // Code points from 80 up take at least two bytes, so the upper bound is at least
                // 1. The cut leaves one or more bytes but not the full sequence.
                s += full.substr(0, pick(1, static_cast<uint32_t>(full.size()) - 1));
                break;
            }
            case 9:
                s += utf8(pick(0xD800, 0xDFFF));
                break;
            case 10:
                s += pick(0, 1) ? "\xEF\xBF\xBE" : "\xEF\xBF\xBF";
                break;
            case 11:  // overlong forms
                switch (pick(0, 2)) {
                    case 0:
                        byte(pick(0xC0, 0xC1));
                        byte(pick(0x80, 0xBF));
                        break;
                    case 1:
                        byte(0xE0);
                        byte(pick(0x80, 0x9F));
                        byte(pick(0x80, 0xBF));
                        break;
                    default:
                        byte(0xF0);
                        byte(pick(0x80, 0x8F));
                        byte(pick(0x80, 0xBF));
                        byte(pick(0x80, 0xBF));
                        break;
                }
                break;
            default:  // past U+10FFFF, or bytes UTF-8 never has
                // F5 to F7 are classed as 4-byte leads, so their sequence is refused as a unit,
                // while F8 to FF stand alone. Both branches write two bytes, and the two after
                // them complete four.
                if (pick(0, 1)) {
                    byte(0xF4);
                    byte(pick(0x90, 0xBF));
                } else {
                    byte(pick(0xF5, 0xFF));
                    byte(pick(0x80, 0xBF));
                }
                byte(pick(0x80, 0xBF));
                byte(pick(0x80, 0xBF));
                break;
        }
    }

    std::mt19937_64 rng_;
};

TEST(XmlEscape, ExpatReadsTheEscapeOfRandomInput) {
    if (!have_expat) GTEST_SKIP() << no_expat;
    // The seed is fixed, so the same inputs come up in each run and a failing index can be found
    // again.
    InputMaker maker(0x584D4C);
    int given_back = 0;
    for (int i = 0; i < 20000; ++i) {
        // Even rounds are well-formed. Odd rounds may still be so by chance, for example with no
        // pieces at all, which is why the count below asks is_xml_text again.
        const bool well_formed = i % 2 == 0;
        const std::string in = maker.make(well_formed);
        if (well_formed) {
            ASSERT_TRUE(is_xml_text(in)) << hex(in);  // the maker's own promise
        }
        ASSERT_TRUE(escapes_to_xml(in)) << "input " << i;
        given_back += is_xml_text(in);
    }
    // The 10000 even rounds reach this number by themselves. It shows that the exact comparison of
    // text and attribute was really made that often.
    EXPECT_GE(given_back, 10000);
}

TEST(XmlEscape, ExpatReadsTheEscapeOfTheKuhnStressTest) {
    if (!have_expat) GTEST_SKIP() << no_expat;
    // Binary mode keeps line ends and odd bytes as they are in the file.
    std::ifstream file(KORVANE_TEST_DATA_DIR "/peer/kuhn-utf8-test/UTF-8-test.txt",
                       std::ios::binary);
    ASSERT_TRUE(file) << "missing test data";
    const std::string corpus{std::istreambuf_iterator<char>(file), {}};
    ASSERT_GT(corpus.size(), 20000u);
    // The corpus has to be ill-formed as a whole, or the test would not exercise the substitutes.
    EXPECT_FALSE(korvane::isWellFormedUtf8(corpus.data(), corpus.size()));
    EXPECT_TRUE(escapes_to_xml(corpus));
    const Escaped whole = escape(corpus);
    EXPECT_TRUE(korvane::isWellFormedUtf8(whole.out.data(), whole.out.size()));

    // Line by line: the good lines come back unchanged, the bad ones still parse.
    int good = 0;
    int bad = 0;
    std::size_t start = 0;
    while (start < corpus.size()) {
        std::size_t end = corpus.find('\n', start);
        // A last line without a line feed ends at the end of the corpus. The start then lands one
        // past the size and the loop stops.
        if (end == std::string::npos) end = corpus.size();
        // The line feed is left out, so a sequence that it broke in the whole corpus is here cut
        // off by the end of input, which the escaper treats differently.
        const std::string line = corpus.substr(start, end - start);
        EXPECT_TRUE(escapes_to_xml(line)) << "line at byte " << start;
        (is_xml_text(line) ? good : bad) += 1;
        start = end + 1;
    }
    // These minimums make sure that both kinds of line were present in number, so the loop cannot
    // pass on a corpus of one kind.
    EXPECT_GT(good, 100);
    EXPECT_GT(bad, 50);
}

}  // namespace
