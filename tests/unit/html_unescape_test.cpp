// The HTML unescaper and its entity table: references as cases, the table as data, html5lib's
// tokenizer cases, and the round trip with the HTML escaper.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "escaping/html_entities.h"
#include "korvane/escaping.h"
#include "tests/unit/byte_strings.h"
#include "tests/unit/peer_data.h"

namespace {

using korvane_test::hex;
using korvane_test::utf8;

using korvane::find_entity;
using korvane::hash_entity;
using korvane::html_entity;

// The outcome of one call, copied out of the buffer so that it outlives it. With result 0 nothing
// was appended and out is empty, so a test that wants the decoded text must fall back to its
// input, as the html5lib and round-trip tests do.
struct Unescaped {
    int result;
    std::string out;
    bool touched;  // the buffer left its empty state
};

// Runs the unescaper once on a new buffer, so that neither text nor capacity from an earlier call
// can affect the outcome.
Unescaped unescape(std::string_view in) {
    mox_buf b;
    mox_buf_init(&b, 0);
    const int r =
        korvane_unescape_html(&b, reinterpret_cast<const uint8_t *>(in.data()), in.size());
    // Text and pointer are read before mox_buf_free gives the block up. The copy goes by length
    // and not up to a terminator, because decoded text may hold NUL bytes: "&#0;x" yields two
    // bytes, NUL and x.
    Unescaped u{r, std::string(b.bytes, b.length), b.bytes != mox_buf__initbuf};
    mox_buf_free(&b);
    return u;
}

// What a numeric reference to `cp` decodes to: its UTF-8, or "?" where there is none.
std::string decoded_code_point(uint64_t cp) {
    // The parameter is 64 bits wide and the range is tested before the narrowing cast; cast first,
    // 2^32 + 65 would turn into 65 and pass for "A". Both surrogate ends, 0xD800 and 0xDFFF, count
    // as having no character.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return "?";
    return utf8(static_cast<uint32_t>(cp));
}

// The value is taken by its stored length, so the comparison covers exactly value_len bytes and
// needs no terminator.
std::string entity_value(const html_entity *e) {
    return std::string(reinterpret_cast<const char *>(e->value), e->value_len);
}

// ---- references ------------------------------------------------------------------------------

TEST(HtmlUnescape, Cases) {
    using namespace std::string_literals;
    // Rows with an embedded NUL carry the s suffix, which keeps the bytes after it; as a plain
    // literal "&\0;" would shrink to a lone "&" and test something else.
    struct Case {
        std::string in;
        std::string out;  // for result 0: nothing is written
        int result;
        const char *why;
    } cases[] = {
        {"", "", 1, "empty input"},
        {"abc", "", 0, "no & at all: the input needs no change"},
        {"100%", "", 0, "nothing special about %"},
        {"a & b", "a & b", 1, "a lone & is copied"},
        {"&", "&", 1, "only an &"},
        {"&amp;", "&", 1, "named"},
        {"&lt;", "<", 1, "a name of two bytes: the shortest reference"},
        {"&gt;x", ">x", 1, "text after a reference"},
        {"&quot;", "\"", 1, "double quote"},
        {"&apos;", "'", 1, "apos is in the set"},
        {"&nbsp;", "\xC2\xA0", 1, "two-byte value"},
        {"&lang;", "\xE2\x9F\xA8", 1, "lang is U+27E8"},
        {"&rang;", "\xE2\x9F\xA9", 1, "rang is U+27E9"},
        {"&thetasym;", "\xCF\x91", 1, "the one name of eight bytes"},
        {"&euro;", "\xE2\x82\xAC", 1, "three-byte value"},
        {"&Aring;&aring;", "\xC3\x85\xC3\xA5", 1, "case tells names apart"},
        {"&AMP;", "&AMP;", 1, "upper-case AMP is no entity"},
        {"&upsih;", "&upsih;", 1, "upsih is left out"},
        {"&amp", "&amp", 1, "a name needs its ;"},
        {"&ampx;", "&ampx;", 1, "no prefix matching"},
        {"&noti;", "&noti;", 1, "no prefix matching (not; is an entity)"},
        {"&a b;", "&a b;", 1, "a space ends the attempt"},
        {"&lt ;", "&lt ;", 1, "a space before the ;"},
        {"&thetasymx;", "&thetasymx;", 1, "a name of nine bytes is too long"},
        {"&l;", "&l;", 1, "a name of one byte"},
        {"&;", "&;", 1, "no name"},
        {"&&lt;", "&<", 1, "the bytes after a failed & are read again"},
        {"&am&lt;", "&am<", 1, "a second & starts a new reference"},
        {"&x;&lt;", "&x;<", 1, "only the first ; is tried"},
        {"&lt;;", "<;", 1, "the reference ends at its ;"},
        {"&#38;amp;", "&amp;", 1, "decoded once"},
        {"&amp;lt;", "&lt;", 1, "decoded once"},
        {"&#65;", "A", 1, "decimal"},
        {"&#x41;", "A", 1, "hexadecimal"},
        {"&#X41;", "A", 1, "upper-case X"},
        {"&#00065;", "A", 1, "leading zeros"},
        {"&#x000041;", "A", 1, "leading zeros in hex"},
        {"&#xe9;&#xE9;", "\xC3\xA9\xC3\xA9", 1, "hex digits of either case"},
        {"&#128512;", "\xF0\x9F\x98\x80", 1, "four-byte value"},
        {"&#65", "&#65", 1, "digits need their ;"},
        {"&#65 x", "&#65 x", 1, "another byte after the digits"},
        {"&#6a;", "&#6a;", 1, "a decimal reference has no hex digits"},
        {"&#xg;", "&#xg;", 1, "a byte that is no hex digit"},
        {"&#;", "&#;", 1, "no digits and no x"},
        {"&#;x", "&#;x", 1, "no digits and no x, more input"},
        {"&#a;", "&#a;", 1, "a letter where a digit or x belongs"},
        {"&#", "&#", 1, "the input ends"},
        {"&#x", "&#x", 1, "the input ends after x"},
        {"&#x1", "&#x1", 1, "the digits run to the end"},
        {"&#9;", "\t", 1, "three bytes after the & are enough"},
        {"x&#9;", "x\t", 1, "a short reference at the end"},
        {"&#9; ", "\t ", 1, "a short reference with more input"},
        {"&#1;", "\x01", 1, "a control character is decoded"},
        {"&#x;", "\0"s, 1, "hex with no digits is 0, at the end too"},
        {"&#x;x", "\0x"s, 1, "hex with no digits is 0"},
        {"&#0;x", "\0x"s, 1, "0 gives a NUL byte"},
        {"&#127;&#128;", "\x7F\xC2\x80", 1, "no remapping of 128-159"},
        {"&#2047;&#2048;", "\xDF\xBF\xE0\xA0\x80", 1, "two- and three-byte boundary"},
        {"&#65535;&#65536;", "\xEF\xBF\xBF\xF0\x90\x80\x80", 1, "three- and four-byte boundary"},
        {"&#xFFFE;", "\xEF\xBF\xBE", 1, "U+FFFE is encoded"},
        {"&#55295;&#57344;", "\xED\x9F\xBF\xEE\x80\x80", 1, "around the surrogates"},
        {"&#55296;", "?", 1, "a surrogate"},
        {"&#xD800;&#xDFFF;", "??", 1, "surrogates"},
        {"&#1114111;", "\xF4\x8F\xBF\xBF", 1, "the last code point"},
        {"&#1114112;", "?", 1, "past the last code point"},
        {"&#x110000;", "?", 1, "past the last code point, hex"},
        {"&#4294967361;", "?", 1, "2^32 + 65 must not wrap to A"},
        {"&#x100000041;", "?", 1, "16^8 + 0x41 must not wrap to A"},
        {"&#18446744073709551681;", "?", 1, "2^64 + 65 must not wrap to A"},
        {"&#x10000000000000041;", "?", 1, "16^16 + 0x41 must not wrap to A"},
        {"&#" + std::string(5000, '0') + "65;", "A", 1, "thousands of leading zeros"},
        {"&#x" + std::string(3000, '0') + "10FFFF;", "\xF4\x8F\xBF\xBF", 1, "zeros, hex"},
        {"&#" + std::string(5000, '9') + ";", "?", 1, "thousands of digits"},
        {"&#x" + std::string(5000, 'F') + ";", "?", 1, "thousands of hex digits"},
        {"&#x\0;x"s, "&#x\0;x"s, 1, "NUL is not a hex digit"},
        {"&\0;"s, "&\0;"s, 1, "NUL in a name"},
        {"a&#38;b&lt;c", "a&b<c", 1, "text between references"},
        {"&\xC3\xA9;", "&\xC3\xA9;", 1, "non-ASCII name"},
    };
    for (const Case &c : cases) {
        const Unescaped u = unescape(c.in);
        EXPECT_EQ(u.result, c.result) << c.why;
        // Compared as hex so that a failure shows control and non-ASCII bytes legibly. The input
        // is cut to 40 bytes because some rows are thousands of digits long.
        EXPECT_EQ(hex(u.out), hex(c.out)) << c.why << " (input " << c.in.substr(0, 40) << ")";
    }
}

// Walks from 0 through 0x110000 inclusive, so the last round is the first value past the last code
// point and must give "?". One buffer serves all the rounds, which spares an allocation for each
// of the more than two million references.
TEST(HtmlUnescape, EveryCodePointAsDecimalAndHex) {
    mox_buf b;
    mox_buf_init(&b, 0);
    char ref[32];
    for (uint32_t cp = 0; cp <= 0x110000; ++cp) {
        const std::string expected = decoded_code_point(cp);
        // The array is split in two: the decimal form starts at byte 0 and the hexadecimal one at
        // byte 16. The longest texts, "&#1114112;" and "&#x110000;", take 10 characters and a
        // terminator, so neither half runs over. The lengths are kept in the same order as the
        // halves.
        const int lengths[] = {std::snprintf(ref, sizeof ref, "&#%u;", cp),
                               std::snprintf(ref + 16, 16, "&#x%X;", cp)};
        for (int k = 0; k < 2; ++k) {
            // Without the clear each output would be appended to the one before it and the
            // comparison would fail from the second reference on.
            mox_buf_clear(&b);
            // k picks the half: 0 is the decimal text, 1 the hexadecimal text 16 bytes further on.
            korvane_unescape_html(&b, reinterpret_cast<const uint8_t *>(ref + 16 * k),
                                  static_cast<uint64_t>(lengths[k]));
            // The view is built from the length, since code point 0 decodes to a single NUL byte
            // that a C string comparison would take for empty.
            ASSERT_EQ(std::string_view(b.bytes, b.length), expected) << (ref + 16 * k);
        }
    }
    mox_buf_free(&b);
}

// ---- the buffer ------------------------------------------------------------------------------

TEST(HtmlUnescape, ReservesTheInputSizeOnlyBeforeAFirstRun) {
    // The last two inputs both decode to 101 bytes, a letter with 100 ampersands and an ampersand
    // with 100 letters. Their output size is therefore equal, and only the reservation explains
    // the different capacities, 104 and 144.
    struct Case {
        std::string in;
        uint64_t capacity;
        bool touched;
        const char *why;
    } cases[] = {
        {"", 0, false, "empty: nothing asked"},
        {"abc", 0, false, "no &: the buffer is not touched"},
        {std::string("a").append(100, '&'), 104, true, "101 bytes reserved before the first run"},
        // Without a reservation the appends grow the block: 8, then 144 for the 101st byte.
        {std::string("&amp;").append(100, 'a'), 144, true,
         "an input starting with & reserves nothing"},
    };
    for (const Case &c : cases) {
        // Each row needs a new buffer: a block grown for an earlier row would already be there and
        // hide what this input asks for.
        mox_buf b;
        mox_buf_init(&b, 0);
        korvane_unescape_html(&b, reinterpret_cast<const uint8_t *>(c.in.data()), c.in.size());
        // These are exact figures, so they depend on how mox_buf rounds and grows as well as on
        // the unescaper; a change to the growth policy means new numbers here.
        EXPECT_EQ(b.capacity, c.capacity) << c.why;
        EXPECT_EQ(b.bytes != mox_buf__initbuf, c.touched) << c.why;
        mox_buf_free(&b);
    }
}

TEST(HtmlUnescape, OutOfMemoryBufferGetsNothingAndResultHolds) {
    mox_buf b;
    mox_buf_init(&b, 0);
    // A request this close to 2^64 cannot be met, so the buffer enters its out-of-memory state
    // without any memory being used up. The assertion stops the test if it does not, since the
    // checks below rely on that state.
    ASSERT_EQ(mox_buf_try_grow(&b, UINT64_MAX - 3, 1), -1);
    // The input mixes text runs, a named reference, a four-byte and a one-byte numeric value and
    // an unknown name, so that appends of different kinds all meet the failed buffer.
    const std::string in = "x &amp; &#128512; &#65; &zz;";
    // The result is still 1: it tells that the input was processed into the buffer, not that the
    // buffer could hold it. A caller has to ask the buffer itself about lost output.
    EXPECT_EQ(korvane_unescape_html(&b, reinterpret_cast<const uint8_t *>(in.data()), in.size()),
              1);
    EXPECT_EQ(b.bytes, mox_buf__oom);
    // The failed buffer points at the mox_buf__oom marker, so an append that ignored the state
    // would write there; its first byte staying 0 shows that none did.
    EXPECT_EQ(mox_buf__oom[0], 0);
    mox_buf_free(&b);
}

// ---- the entity table as data ----------------------------------------------------------------

// The entity set as plain data (name and code point), written by the table generator from
// Python's html.entities with the changes the unescaper makes.
std::map<std::string, uint32_t> reference_entities() {
    // A file that cannot be opened gives an empty map and no error here; the size check in
    // TableHoldsTheEntitySet is what reports it.
    std::ifstream file(KORVANE_TEST_DATA_DIR "/html_entities.txt");
    std::map<std::string, uint32_t> entities;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        const std::size_t space = line.find(' ');
        // A line is a name, one space and the code point in base 16, so "lang 27E8" would give
        // 0x27E8. A repeated name overwrites the earlier entry, so the map's size counts distinct
        // names.
        entities[line.substr(0, space)] =
            static_cast<uint32_t>(std::stoul(line.substr(space + 1), nullptr, 16));
    }
    return entities;
}

std::vector<const html_entity *> table_entries() {
    std::vector<const html_entity *> entries;
    // The loop variable has to be a reference: the addresses collected are those of the table's
    // own entries, which a copy would not give. Slots that hold no entity have a null name and are
    // passed over.
    for (const html_entity &e : korvane::wordlist) {
        if (e.name != nullptr) entries.push_back(&e);
    }
    return entries;
}

// Shows that table and reference hold the same set: each table name must be in the reference, and
// the distinct names found must number 252, the size of the reference.
TEST(HtmlEntities, TableHoldsTheEntitySet) {
    const auto reference = reference_entities();
    ASSERT_EQ(reference.size(), 252u);
    EXPECT_EQ(reference.count("upsih"), 0u);
    EXPECT_EQ(reference.at("apos"), 0x27u);
    EXPECT_EQ(reference.at("lang"), 0x27E8u);
    EXPECT_EQ(reference.at("rang"), 0x27E9u);

    std::map<std::size_t, int> by_length;
    std::map<int, int> by_value_length;
    std::set<std::string> names;
    for (const html_entity *e : table_entries()) {
        names.insert(e->name);
        by_length[std::string_view(e->name).size()]++;
        by_value_length[e->value_len]++;
        // This has to be an assertion, because reference.at on the next line throws for a name
        // that is not in the map.
        ASSERT_EQ(reference.count(e->name), 1u) << e->name << " is not in the set";
        EXPECT_EQ(entity_value(e), utf8(reference.at(e->name))) << e->name;
    }
    EXPECT_EQ(names.size(), 252u);
    // The counts add up to 252 as well. A name stored in two slots would leave the set of names
    // unchanged but raise one of these figures, so duplicates are caught here.
    EXPECT_EQ(by_length, (std::map<std::size_t, int>{
                             {2, 15}, {3, 35}, {4, 61}, {5, 71}, {6, 62}, {7, 7}, {8, 1}}));
    // The five one-byte values are amp, lt, gt, quot and apos, the only ones below 0x80.
    EXPECT_EQ(by_value_length, (std::map<int, int>{{1, 5}, {2, 155}, {3, 92}}));
    // With this equality HTML_ENTITY_SLOTS is the first index past the length table, which the
    // test of unused hash indices builds on.
    EXPECT_EQ(korvane::HTML_ENTITY_SLOTS, korvane::lengthtable.size());
}

TEST(HtmlEntities, EveryNameIsFoundInItsSlot) {
    for (const auto &[name, cp] : reference_entities()) {
        // In a block of exactly its size, so that a read past the name is caught.
        const auto bytes = std::make_unique<char[]>(name.size());
        std::memcpy(bytes.get(), name.data(), name.size());
        const auto len = static_cast<uint32_t>(name.size());
        const uint32_t h = hash_entity(bytes.get(), len);
        // Checked with an assertion before h is used, since the next lines index lengthtable and
        // wordlist with it.
        ASSERT_LE(h, korvane::HTML_ENTITY_MAX_HASH) << name;
        EXPECT_EQ(korvane::lengthtable[h], len) << name;
        const html_entity *e = find_entity(bytes.get(), len);
        // Compares addresses, not contents: the lookup must return the very slot the hash names.
        ASSERT_EQ(e, &korvane::wordlist[h]) << name;
        EXPECT_EQ(entity_value(e), utf8(cp)) << name;
        // The same name then goes through the whole unescaper, which ties its scan for the ";" to
        // the lookup tested above.
        EXPECT_EQ(unescape("&" + name + ";").out, utf8(cp)) << name;
    }
}

TEST(HtmlEntities, NearMissesAreNotFound) {
    struct Case {
        std::string_view key;
        const char *why;
    } cases[] = {
        {"am", "prefix of amp"},
        {"ampx", "amp and more"},
        {"AMP", "case matters"},
        {"Amp", "case matters"},
        {"LT", "case matters"},
        {"upsih", "left out"},
        {"thetasymx", "too long"},
        {"l", "too short"},
        {"", "empty"},
        {"a", "too short"},
        {"amp;", "with its ;"},
        {"&amp", "with its &"},
        {"aacute ", "trailing space"},
        {"Thetasym", "case"},
        {"zzzzzzzz", "no such name"},
        {"colon", "an HTML5-only name"},
        {"NewLine", "an HTML5-only name"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(find_entity(c.key.data(), static_cast<uint32_t>(c.key.size())), nullptr)
            << c.key << ": " << c.why;
    }
    // These two names differ only in the case of one letter and both exist, so a lookup that
    // folded case would return the wrong value for one of them, U+00C5 or U+00E5.
    const html_entity *upper = find_entity("Aring", 5);
    const html_entity *lower = find_entity("aring", 5);
    ASSERT_NE(upper, nullptr);
    ASSERT_NE(lower, nullptr);
    EXPECT_EQ(entity_value(upper), "\xC3\x85");
    EXPECT_EQ(entity_value(lower), "\xC3\xA5");
    // A length below 2 is refused before any byte is read: a one-byte block is enough.
    const auto one = std::make_unique<char[]>(1);
    one[0] = 'l';
    EXPECT_EQ(find_entity(one.get(), 1), nullptr);
    EXPECT_EQ(find_entity(one.get(), 0), nullptr);
    // The literal is far shorter than the length claimed for it, so the call must be refused on
    // the length alone; comparing or hashing at that length would read past the literal.
    EXPECT_EQ(find_entity("thetasym", 100), nullptr);
}

TEST(HtmlEntities, EveryOneByteChangeOfANameMissesOrFindsThatName) {
    const auto reference = reference_entities();
    // The reference map decides what is right, because an altered name can be another entity: "lt"
    // with its first byte changed to g is "gt" and must be found as that. Anything outside the map
    // must give null.
    auto check = [&reference](const std::string &key) {
        const html_entity *e = find_entity(key.data(), static_cast<uint32_t>(key.size()));
        if (reference.count(key)) return e != nullptr && key == e->name;
        return e == nullptr;
    };
    for (const auto &entry : reference) {
        const std::string &name = entry.first;
        for (std::size_t pos = 0; pos < name.size(); ++pos) {
            for (unsigned b = 0; b < 256; ++b) {
                // A new copy for each value keeps the change to a single byte. One of the 256
                // values is the original byte, so the unaltered name is tried too.
                std::string key = name;
                key[pos] = static_cast<char>(b);
                ASSERT_TRUE(check(key)) << hex(key);
            }
        }
        // The value 0 matters here: "amp" followed by a NUL is a key of four bytes and must miss,
        // though it equals "amp" when read as a C string.
        for (unsigned b = 0; b < 256; ++b) {
            ASSERT_TRUE(check(name + static_cast<char>(b))) << hex(name) << " +" << b;
        }
        // A two-letter name cut like this leaves one byte, which the lookup refuses by length.
        ASSERT_TRUE(check(name.substr(0, name.size() - 1))) << name << " cut";
        // Dropping the first byte can also produce a real name, as "aacute" gives "acute"; check
        // then expects that entity.
        ASSERT_TRUE(check(name.substr(1))) << name << " without its first byte";
    }
}

// Collects the asso_values indices that the names reach and checks the rest of the array against
// them. The positions listed repeat the hash's own choice of bytes, so the two must be changed
// together.
TEST(HtmlEntities, UnusedHashIndicesPointOutOfRange) {
    std::set<unsigned> used;
    for (const html_entity *e : table_entries()) {
        const std::string_view n(e->name);
        // The cast to unsigned char keeps a byte above 0x7F from becoming a negative number and
        // then a huge index.
        auto at = [&n](std::size_t i) { return static_cast<unsigned char>(n[i]); };
        // The second byte is looked up one place higher than its value. For "lt" the indices are
        // 108 for l, 117 for t plus one, and 116 for t as the last byte; the third and fifth bytes
        // join only for names long enough to have them.
        used.insert({at(0), at(1) + 1u, at(n.size() - 1)});
        if (n.size() >= 3) used.insert(at(2));
        if (n.size() >= 5) used.insert(at(4));
    }
    for (unsigned i = 0; i < korvane::asso_values.size(); ++i) {
        if (used.count(i) == 0) {
            // A byte that occurs in no name at a hashed position carries a value already past the
            // last slot, so a key holding it is recognised as unknown from its hash.
            EXPECT_EQ(korvane::asso_values[i], korvane::HTML_ENTITY_SLOTS) << "index " << i;
        } else {
            EXPECT_LE(korvane::asso_values[i], korvane::HTML_ENTITY_MAX_HASH) << "index " << i;
        }
    }
}

// ---- html5lib's tokenizer cases --------------------------------------------------------------

// Each case of the data state with only character output. Our decoder knows the names of the
// table and needs their ";"; a numeric reference with ";" gives its code point itself.
TEST(HtmlUnescape, Html5libTokenizerEntityCases) {
    const auto reference = reference_entities();
    // Both patterns are used with regex_match, so they accept only an input that is one complete
    // reference with its ";". Other inputs reach the last branch and are expected back as they
    // came.
    const std::regex numeric("&#([0-9]+|[xX][0-9A-Fa-f]+);");
    const std::regex named("&([A-Za-z0-9]+);");
    std::map<std::string, int> counts;
    for (const korvane_test::TokenizerCase &c : korvane_test::html5libReferenceCases()) {
        const std::string input = c.test.at("input");
        if (!c.characters_only) {
            counts["skipped: markup"]++;
            continue;
        }
        const std::string &html5 = c.text;
        std::smatch m;
        std::string expected;
        if (std::regex_match(input, m, numeric)) {
            const std::string digits = m[1];
            const bool is_hex = digits[0] == 'x' || digits[0] == 'X';
            uint64_t v = 0;  // held at 0x110000 once past the last code point
            // For a hexadecimal reference the captured text begins with the x, which is skipped.
            for (std::size_t k = is_hex ? 1 : 0; k < digits.size(); ++k) {
                const char d = digits[k];
                // Setting bit 0x20 folds letters to lower case, so F and f both give 15. The
                // pattern has already limited the characters to digits, which sort below the
                // letters.
                const uint64_t digit = d <= '9' ? d - '0' : (d | 0x20) - 'a' + 10;
                // Capping at every step keeps the product small, so any number of digits fits in
                // 64 bits. A capped value stays capped, since 0x110000 times 10 or 16 is larger
                // still, and it decodes to "?".
                v = std::min<uint64_t>(v * (is_hex ? 16 : 10) + digit, 0x110000);
            }
            // Both branches expect the same text, our own rule's; they differ only in the count.
            // "&#x80;" goes to the second: HTML5 maps it to the euro sign, while this unescaper
            // gives U+0080.
            if (html5 == decoded_code_point(v)) {
                counts["numeric as html5lib"]++;
                expected = html5;
            } else {
                counts["numeric by our rule"]++;
                expected = decoded_code_point(v);
            }
        } else if (std::regex_match(input, m, named) && reference.count(m[1])) {
            counts["named as html5lib"]++;
            expected = html5;
        } else {
            // Names that only HTML5 has, such as "&check;", end up here, as do names without their
            // ";".
            counts["unchanged"]++;
            expected = input;
        }
        const Unescaped u = unescape(input);
        // For result 0 nothing was written, so the input stands for the output.
        EXPECT_EQ(hex(u.result ? u.out : input), hex(expected))
            << c.file << ": " << c.test.at("description").get<std::string>();
    }
    for (const auto &[what, n] : counts)
        std::printf("  %-22s %d\n", what.c_str(), n);
    // The counts guard against a test that passes because the data were missing or the sorting
    // above went wrong.
    EXPECT_EQ(counts["named as html5lib"], 252);  // every name of the set, once
    EXPECT_GT(counts["numeric as html5lib"], 250);
    EXPECT_GT(counts["numeric by our rule"], 40);
    EXPECT_GT(counts["unchanged"], 2000);
}

// ---- round trip ------------------------------------------------------------------------------

TEST(HtmlUnescape, UndoesTheHtmlEscape) {
    // The fragments can join into references across piece boundaries: "&#", "39" and ";" in a row
    // make "&#39;". Such text must come back as text, not as an apostrophe.
    static const char *const pieces[] = {"&",   "&amp;", "&#38;", "&#x26;", "&lt;", ";",       "#",
                                         "x",   "/",     "<",     ">",      "\"",   "'",       "&#",
                                         "amp", "39",    "&#47;", "&nbsp;", " ",    "\xC3\xA9"};
    // The fixed seed makes a failing input come up again on the next run.
    std::mt19937_64 rng(0x48544D4C);
    // Gives an index from 0 to n - 1. n must be at least 1, as 0 would wrap around to the largest
    // size.
    auto pick = [&rng](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    for (int i = 0; i < 20000; ++i) {
        std::string in;
        // Between 0 and 23 parts, so the empty input is covered too.
        const std::size_t parts = pick(24);
        for (std::size_t k = 0; k < parts; ++k) {
            // About a third of the parts are a single arbitrary byte, which brings in NUL and
            // ill-formed UTF-8.
            if (pick(3) == 0)
                in += static_cast<char>(pick(256));
            else
                in += pieces[pick(std::size(pieces))];
        }
        for (int secure : {0, 1}) {
            mox_buf escaped;
            mox_buf_init(&escaped, 0);
            const int r = korvane_escape_html0(
                &escaped, reinterpret_cast<const uint8_t *>(in.data()), in.size(), secure);
            // Result 0 from the escaper means that the input needs no change and the buffer holds
            // nothing to use. The text is copied before the buffer is freed.
            const std::string html = r ? std::string(escaped.bytes, escaped.length) : in;
            mox_buf_free(&escaped);
            const Unescaped u = unescape(html);
            // Escaping must also cover ampersands of references already present: "&lt;" becomes
            // "&amp;lt;", and decoding it once gives "&lt;" back.
            ASSERT_EQ(hex(u.result ? u.out : html), hex(in)) << "secure " << secure;
        }
    }
}

}  // namespace
