// The hex and base64 text forms of binary values: the tables, each codec's cases, the RFC 4648
// vectors and round trips.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/unit/value_helpers.h"
#include "values/byte_text.h"

namespace {

using namespace korvane_test;
namespace bt = korvane::bytetext;

// Checks the hex and base64 text forms of binary values at two levels: through C_BLOB and C_TEXT,
// and directly on the tables, decoders and length function of korvane::bytetext. Two helpers turn
// bytes into text for the writing tests, while the reading tests decode a text and compare the
// bytes. The two readers treat bytes already held differently: hex replaces them and base64
// appends to them, so the starting state of a blob matters. Standard vectors and round trips then
// join both directions.
std::string hexTextOf(const Bytes &bytes) {
    C_BLOB blob;
    setBlob(blob, bytes);
    C_TEXT text;
    setText(text, "previous");
    blob.toHexText(&text);
    return utf8Of(text);
}

std::string b64TextOf(const Bytes &bytes, bool lineBreaks) {
    C_BLOB blob;
    setBlob(blob, bytes);
    C_TEXT text;
    // Old content that must vanish: a writer that appended, or did nothing for an empty value,
    // would leave "previous" in the result.
    setText(text, "previous");
    blob.toB64Text(&text, lineBreaks);
    return utf8Of(text);
}

// --- Tables ---

TEST(HexTable, EveryByteHasTheRoleOfItsCharacter) {
    for (int b = 0; b < 256; ++b) {
        // Invalid unless one of the ranges below claims the byte. They do not overlap, so at most
        // one of them sets the value, such as 15 for 'F' and for 'f'.
        uint8_t want = bt::kHexInvalid;
        if (b >= '0' && b <= '9') want = static_cast<uint8_t>(b - '0');
        if (b >= 'A' && b <= 'F') want = static_cast<uint8_t>(b - 'A' + 10);
        if (b >= 'a' && b <= 'f') want = static_cast<uint8_t>(b - 'a' + 10);
        if (b == ' ' || b == '-' || b == ':') want = bt::kHexSeparator;
        EXPECT_EQ(bt::HEX_READ_TABLE[b], want) << "byte " << b;
    }
}

TEST(Base64Table, ReverseTableInvertsTheAlphabet) {
    for (int c = 0; c < 128; ++c) {
        // 64 is one past the largest index, 63, and marks a character outside the alphabet.
        int want = 64;
        if (c >= 'A' && c <= 'Z') want = c - 'A';
        if (c >= 'a' && c <= 'z') want = c - 'a' + 26;
        if (c >= '0' && c <= '9') want = c - '0' + 52;
        if (c == '+') want = 62;
        if (c == '/') want = 63;
        EXPECT_EQ(bt::reverse_table[c], want) << "code " << c;
        if (want < 64) {
            // The opposite direction: 'a' reads as 26, so entry 26 of the alphabet must be 'a'.
            EXPECT_EQ(bt::b64_table[static_cast<std::size_t>(want)], c);
        }
    }
    // The invalid ranges, as listed for the decoder.
    for (auto [lo, hi] :
         {std::pair{0x00, 0x2A}, {0x2C, 0x2E}, {0x3A, 0x40}, {0x5B, 0x60}, {0x7B, 0x7F}}) {
        // '=' and white space fall in these ranges too, so the table gives them the same 64 as
        // '-'. The decoder has to tell the characters it skips from the ones it refuses by other
        // means.
        for (int c = lo; c <= hi; ++c)
            EXPECT_EQ(bt::reverse_table[c], 64) << c;
    }
}

// --- Hex text ---

TEST(HexText, WritesTwoLowerCaseDigitsPerByte) {
    for (int b = 0; b < 256; ++b) {
        char want[3];
        std::snprintf(want, sizeof want, "%02x", b);
        EXPECT_EQ(hexTextOf({static_cast<uint8_t>(b)}), want);
    }
    EXPECT_EQ(hexTextOf({0x00, 0xAB, 0xFF}), "00abff");
    EXPECT_EQ(hexTextOf({}), "");
}

// An invalid character discards the whole result, including bytes completed before it: "12gg"
// gives nothing, not 0x12. A leftover digit is milder and costs only itself, so "abc" still gives
// 0xAB.
TEST(HexText, Reads) {
    struct Case {
        const char *text;
        Bytes want;
        const char *why;
    } cases[] = {
        {"0A:1b-2C 3d", {0x0A, 0x1B, 0x2C, 0x3D}, "each separator skipped, either case"},
        {"00abff", {0x00, 0xAB, 0xFF}, "what toHexText writes"},
        {"00ABFF", {0x00, 0xAB, 0xFF}, "upper case"},
        {"a b", {0xAB}, "a separator between the two digits of a byte"},
        {"a-:- b", {0xAB}, "several separators between two digits"},
        {"abc", {0xAB}, "a digit left over at the end is dropped"},
        {"0", {}, "a single digit makes no byte"},
        {"", {}, "empty text"},
        {" - : ", {}, "separators only"},
        {"::12::", {0x12}, "separators around"},
        {"0x12", {}, "'x' is not a hex character"},
        {"12\t34", {}, "tab"},
        {"12\n34", {}, "line feed"},
        {"12\r\n", {}, "CR LF"},
        {"12_34", {}, "underscore"},
        {"12é", {}, "non-ASCII"},
        {"12gg", {}, "'g'"},
    };
    for (const Case &c : cases) {
        C_BLOB blob;
        setBlob(blob, {1, 2, 3, 4, 5, 6, 7});  // replaced whatever happens
        C_TEXT text;
        setText(text, c.text);
        blob.fromHexText(&text);
        EXPECT_EQ(bytesOf(blob), c.want) << c.why << ": «" << c.text << "»";
    }
}

TEST(HexText, EveryByteInsideHexText) {
    // "1", the byte, "23": a digit d gives 0x1d 0x23; a separator gives 0x12 (the "3" left
    // over); any other byte stops the decoding.
    for (int b = 0; b < 256; ++b) {
        // Built as a std::string, which carries its length, so byte 0 stays inside the text
        // instead of ending it.
        const std::string text = std::string("1") + static_cast<char>(b) + "23";
        // The 0xEE must survive, since decodeHex appends to its output, whereas fromHexText
        // replaces the value.
        Bytes out{0xEE};
        const bool ok = bt::decodeHex(text, out);
        const uint8_t entry = bt::HEX_READ_TABLE[b];
        if (entry < 16) {
            EXPECT_TRUE(ok);
            // For 'a' the text is "1a23": the entry is 10, 0x10 | 10 is 0x1A, and 0x23 follows.
            EXPECT_EQ(out, (Bytes{0xEE, static_cast<uint8_t>(0x10 | entry), 0x23})) << b;
        } else if (entry == bt::kHexSeparator) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(out, (Bytes{0xEE, 0x12})) << b;
        } else {
            // Only the return value is checked here, so the test fixes nothing about the output
            // after a refusal.
            EXPECT_FALSE(ok) << b;
        }
    }
}

// --- Base64 text ---

TEST(Base64Text, Writes) {
    // Six bits make one character: 0x41 is 010000 01, filled up with zero bits to 010000 010000,
    // which is index 16 twice, "QQ", and then two '=' complete the group of four.
    struct Case {
        Bytes bytes;
        const char *want;
        const char *why;
    } cases[] = {
        {{}, "", "no bytes"},
        {{0x41}, "QQ==", "one byte: two characters and =="},
        {{0x41, 0x42}, "QUI=", "two bytes: three characters and ="},
        {{0x41, 0x42, 0x43}, "QUJD", "three bytes: four characters"},
        {{0x00, 0x00, 0x00}, "AAAA", "zero bits"},
        {{0xFF, 0xFF, 0xFF}, "////", "index 63"},
        {{0xFB, 0xEF, 0xBE}, "++++", "index 62"},
        {{0x00, 0x10, 0x83, 0x10, 0x51, 0x87, 0x20, 0x92, 0x8B, 0x30, 0xD3, 0x8F,
          0x41, 0x14, 0x93, 0x51, 0x55, 0x97, 0x61, 0x96, 0x9B, 0x71, 0xD7, 0x9F,
          0x82, 0x18, 0xA3, 0x92, 0x59, 0xA7, 0xA2, 0x9A, 0xAB, 0xB2, 0xDB, 0xAF,
          0xC3, 0x1C, 0xB3, 0xD3, 0x5D, 0xB7, 0xE3, 0x9E, 0xBB, 0xF3, 0xDF, 0xBF},
         "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
         "every index in order"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(b64TextOf(c.bytes, kB64WithoutLineBreaks), c.want) << c.why;
    }
}

// The length is 4 characters per started group of 3 bytes, plus one line feed per full 72
// characters, padding counted. So 52 bytes make 18 groups, 72 characters and a line feed, 73 in
// all, while 55 bytes make 76 characters and one line feed, 77.
TEST(Base64Text, LineBreaks) {
    struct Case {
        std::size_t count;
        std::size_t length;  // with line breaks
        const char *why;
    } cases[] = {
        {0, 0, "no bytes, no line feed"},
        {1, 4, "short last line: no line feed"},
        {52, 73, "70 characters, '==' and a line feed"},
        {53, 73, "71 characters, '=' and a line feed"},
        {54, 73, "one full line and its line feed"},
        {55, 77, "a full line, a line feed and 4 characters"},
        {107, 146, "two lines, the second ending in '=' and a line feed"},
        {108, 146, "two full lines"},
        {109, 150, "two full lines and 4 characters"},
    };
    // A fixed seed, so a failure repeats with the same bytes.
    std::mt19937 rng(52);
    for (const Case &c : cases) {
        const Bytes bytes = randomBytes(rng, c.count);
        const std::string plain = b64TextOf(bytes, kB64WithoutLineBreaks);
        const std::string broken = b64TextOf(bytes, kB64WithLineBreaks);
        EXPECT_EQ(broken.size(), c.length) << c.why;
        // The computed length must match what is really written, padding and line feeds included,
        // in both modes.
        EXPECT_EQ(broken.size(), bt::base64Length(c.count, bt::Base64Lines::Every72)) << c.why;
        EXPECT_EQ(plain.size(), bt::base64Length(c.count, bt::Base64Lines::Unbroken)) << c.why;
        // The same text, a line feed after every 72nd character; never a CR.
        std::string expected;
        for (std::size_t i = 0; i < plain.size(); ++i) {
            expected += plain[i];
            // i + 1 is the number of characters copied so far, so the first line feed follows
            // index 71. A last line of exactly 72 characters gets one as well.
            if ((i + 1) % 72 == 0) expected += '\n';
        }
        EXPECT_EQ(broken, expected) << c.why;
        EXPECT_EQ(broken.find('\r'), std::string::npos);
    }
    // 17 full groups of zero bytes give 68 characters and the last byte gives "AA==", so the
    // padding starts at index 70.
    const std::string at52 = b64TextOf(Bytes(52, 0), kB64WithLineBreaks);
    EXPECT_EQ(at52.substr(70), "==\n");
}

// Skipping '=' does not drop pending bits: "QQ==QQ==" reads as four times index 16, 24 bits in a
// row, which are 0x41 0x04 0x10.
TEST(Base64Text, Reads) {
    struct Case {
        std::u16string text;
        Bytes want;
        const char *why;
    } cases[] = {
        {u"QUJD", {0x41, 0x42, 0x43}, "one group"},
        {u"QQ==QQ==", {0x41, 0x04, 0x10}, "padding in the middle is skipped, no reset"},
        {u"QQ", {0x41}, "no padding"},
        {u"Q", {}, "six bits make no byte"},
        {u"QU=JD", {0x41, 0x42, 0x43}, "'=' anywhere"},
        {u"=QUJD", {0x41, 0x42, 0x43}, "'=' first"},
        {u"QUJD====", {0x41, 0x42, 0x43}, "extra padding"},
        {u"QUJD\r\nQUJD\r\n", {0x41, 0x42, 0x43, 0x41, 0x42, 0x43}, "CR LF line breaks"},
        {u" Q U\tJ\vD\f", {0x41, 0x42, 0x43}, "spaces, tabs, VT, FF"},
        {u"++//", {0xFB, 0xEF, 0xFF}, "'+' and '/'"},
        {u"QU-D", {}, "URL-safe '-'"},
        {u"QU_D", {}, "URL-safe '_'"},
        {u"QU.D", {}, "'.'"},
        {u"QUJD\u00e9", {}, "non-ASCII in the default locale"},
        {u"QUJD\u00a0", {}, "no-break space is not white space in the default locale"},
        {std::u16string(u"QU\0JD", 5), {}, "a zero character"},
    };
    for (const Case &c : cases) {
        // A fresh blob for each row, because fromB64Text appends and a shared one would carry
        // bytes over from the rows before.
        C_BLOB blob;
        C_TEXT text;
        // The length is passed explicitly, since one row has a zero character in the middle.
        text.setUTF16String(c.text.data(), static_cast<uint32_t>(c.text.size()));
        blob.fromB64Text(&text);
        EXPECT_EQ(bytesOf(blob), c.want) << c.why;
    }
}

TEST(Base64Text, EveryAsciiCharacterInsideBase64Text) {
    // "QUJD", the character, "AAA": an alphabet character makes four more characters (three
    // bytes), a skipped one leaves three (two bytes), any other stops the decoding.
    for (int c = 0; c < 128; ++c) {
        const std::string text = "QUJD" + std::string(1, static_cast<char>(c)) + "AAA";
        Bytes out;
        const bool ok = bt::decodeBase64(text, out);
        const bool alphabet = bt::b64_table.find(static_cast<char>(c)) != std::string_view::npos;
        const bool skipped = (c >= 0x09 && c <= 0x0D) || c == ' ' || c == '=';
        EXPECT_EQ(ok, alphabet || skipped) << c;
        if (ok) {
            // Eight alphabet characters are 48 bits, 6 bytes; seven are 42 bits, 5 bytes with two
            // bits dropped.
            EXPECT_EQ(out.size(), alphabet ? 6u : 5u) << c;
        }
    }
    // The table test stops at 127. These bytes, negative where char is signed, must be refused as
    // well.
    for (int b = 0x80; b < 0x100; ++b) {
        Bytes out;
        EXPECT_FALSE(bt::decodeBase64("QUJD" + std::string(1, static_cast<char>(b)), out)) << b;
    }
}

// The steps build on one another in a single blob. An empty base64 text keeps the five bytes,
// unlike an empty hex text, which leaves none.
TEST(Base64Text, DecodingAppendsOrEmptiesEverything) {
    C_BLOB blob;
    setBlob(blob, {1, 2});
    C_TEXT text;
    setText(text, "QUJD");
    blob.fromB64Text(&text);
    EXPECT_EQ(bytesOf(blob), (Bytes{1, 2, 0x41, 0x42, 0x43})) << "appended after the bytes held";
    setText(text, "");
    blob.fromB64Text(&text);
    EXPECT_EQ(bytesOf(blob), (Bytes{1, 2, 0x41, 0x42, 0x43})) << "an empty text changes nothing";
    setText(text, "QU-D");
    blob.fromB64Text(&text);
    EXPECT_EQ(bytesOf(blob), Bytes()) << "an invalid character empties the bytes held before";
}

// --- RFC 4648 test vectors (tests/data/peer/rfc4648) ---

nlohmann::json rfcVectors() {
    std::ifstream in(KORVANE_TEST_DATA_DIR "/peer/rfc4648/section10-test-vectors.json");
    // An assertion cannot be used in a function that returns a value. If the file cannot be
    // opened, parse throws and the test fails there.
    EXPECT_TRUE(in.good());
    return nlohmann::json::parse(in);
}

TEST(Rfc4648, Base64Vectors) {
    const auto vectors = rfcVectors().at("BASE64");
    // Without this check an empty or shortened list would pass with little or nothing compared.
    ASSERT_EQ(vectors.size(), 7u);
    for (const auto &v : vectors) {
        const std::string in = v.at("in"), out = v.at("out");
        EXPECT_EQ(b64TextOf(bytesFrom(in), kB64WithoutLineBreaks), out) << in;
        // The outputs are far below 72 characters ("foobar" gives "Zm9vYmFy"), so asking for line
        // breaks must change nothing.
        EXPECT_EQ(b64TextOf(bytesFrom(in), kB64WithLineBreaks), out) << in << " (short lines)";
        C_BLOB blob;
        C_TEXT text;
        setText(text, out);
        blob.fromB64Text(&text);
        EXPECT_EQ(bytesOf(blob), bytesFrom(in)) << out;
    }
}

TEST(Rfc4648, Base16Vectors) {
    const auto vectors = rfcVectors().at("BASE16");
    ASSERT_EQ(vectors.size(), 7u);
    for (const auto &v : vectors) {
        const std::string in = v.at("in"), out = v.at("out");
        std::string lower = out;
        // The cast matters because tolower is undefined for negative values other than EOF.
        for (char &c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(hexTextOf(bytesFrom(in)), lower) << in << " (written in lower case)";
        for (const std::string &form : {out, lower}) {
            C_BLOB blob;
            // This byte must be gone afterwards, also for the empty vector.
            setBlob(blob, {9});
            C_TEXT text;
            setText(text, form);
            blob.fromHexText(&text);
            EXPECT_EQ(bytesOf(blob), bytesFrom(in)) << form;
        }
    }
}

// --- Round trips ---

TEST(ByteText, RoundTripsForEveryLengthUpTo300) {
    std::mt19937 rng(4648);
    // 300 bytes give 400 characters, so the lengths cover each remainder by 3 and texts with up to
    // five line feeds.
    for (std::size_t n = 0; n <= 300; ++n) {
        const Bytes bytes = randomBytes(rng, n);
        C_BLOB source;
        setBlob(source, bytes);
        for (bool lineBreaks : {kB64WithoutLineBreaks, kB64WithLineBreaks}) {
            C_TEXT text;
            source.toB64Text(&text, lineBreaks);
            // Starts empty because base64 decoding appends. The line feeds in the broken form have
            // to be skipped for the bytes to match.
            C_BLOB back;
            back.fromB64Text(&text);
            // An assertion, so the test stops at the first length that fails.
            ASSERT_EQ(bytesOf(back), bytes) << n << " bytes, line breaks " << lineBreaks;
        }
        C_TEXT hex;
        source.toHexText(&hex);
        // Two digits per byte; checked before decoding, so a wrong text is told apart from a wrong
        // reading.
        ASSERT_EQ(hex.getUTF16Length(), 2 * n);
        C_BLOB back;
        back.fromHexText(&hex);
        ASSERT_EQ(bytesOf(back), bytes) << n << " bytes through hex";
    }
}

}  // namespace
