// The native string, path and URL members of C_TEXT: results, ownership and round trips.
#include <gtest/gtest.h>

#include <random>

#include "platform/native_debug.h"
#include "tests/unit/value_helpers.h"

namespace {

using namespace korvane_test;
namespace pf = korvane::platform;

// Exercises the text members that take or return native strings and file URLs, and the conversions
// between colon paths, slash paths and URLs. Most tests walk a table: a text is set, a member is
// called, and the result is compared unit by unit through the helpers below. Strings passed in are
// borrowed, strings and URLs returned belong to the caller, and the fixture compares the number of
// live objects before and after each test to catch a missing release. The last test sends random
// colon paths through both path conversions.
const pf::NativeString *const kNull = nullptr;

// Reads a native string back by its own length, so zero units inside it survive. The buffer has
// one unit more than the string, which also keeps it non-empty for an empty string. The capacity
// is passed in bytes: 3 units give a buffer of 4 units, so 8 bytes.
std::u16string nativeUnits(const pf::NativeString *s) {
    std::vector<char16_t> buffer(pf::length(s) + 1);
    EXPECT_TRUE(pf::copyUTF16Units(s, buffer.data(), static_cast<uint32_t>(2 * buffer.size())));
    return std::u16string(buffer.data(), pf::length(s));
}

void setUnits(C_TEXT &text, std::u16string_view units) {
    text.setUTF16String(units.data(), static_cast<uint32_t>(units.size()));
}

// Runs a member that returns a string the caller owns; gives back its units and releases it.
template <typename Member>
std::u16string taken(const C_TEXT &text, Member member) {
    // The units are copied out before the release, because the string may not be used after it.
    const pf::NativeString *s = (text.*member)();
    EXPECT_NE(s, nullptr);
    std::u16string units = nativeUnits(s);
    pf::release(s);
    return units;
}

// Takes the count of live objects before the test body and expects the same count after it. Locals
// of the body are already destroyed when TearDown runs, so what a text itself holds doesn't count
// as left alive.
class TextNative : public ::testing::Test {
  protected:
    void SetUp() override { live_ = pf::liveObjectCount(); }
    void TearDown() override { EXPECT_EQ(pf::liveObjectCount(), live_) << "objects left alive"; }

  private:
    std::size_t live_ = 0;
};

TEST_F(TextNative, SetFromANativeString) {
    const struct {
        std::u16string units;
        const char *why;
    } cases[] = {
        {u"plain", "ASCII"},
        {u"a\U0001F600b", "a pair counts 2 units; both reach the text"},
        {std::u16string(u"a\0b", 3), "a zero unit inside"},
        {u"", "empty"},
    };
    for (const auto &c : cases) {
        const pf::NativeString *s =
            pf::createNativeString(c.units.data(), static_cast<uint32_t>(c.units.size()));
        C_TEXT text;
        // Starting from other content shows that the setter replaces the text; the empty row would
        // otherwise pass even if nothing happened.
        setText(text, "previous");
        text.setUTF16String(s);
        EXPECT_EQ(unitsOf(text), c.units) << c.why;
        // The unit just past the counted ones must be zero, also when the text itself has a zero
        // unit inside.
        EXPECT_EQ(text.getUTF16StringPtr()[text.getUTF16Length()], 0) << c.why;
        EXPECT_EQ(nativeUnits(s), c.units) << "the argument is borrowed: still alive";
        pf::release(s);
    }
    C_TEXT text;
    setText(text, "previous");
    // The typed null selects the native-string overload; a bare nullptr would not say which
    // pointer type is meant.
    text.setUTF16String(kNull);
    EXPECT_EQ(text.getUTF16Length(), 0u) << "a null string empties the text";
}

TEST_F(TextNative, CopiesToNativeStrings) {
    C_TEXT text;
    // Four units: 'x', zero, and the two halves of the surrogate pair.
    setUnits(text, std::u16string(u"x\0\U0001F600", 4));
    const pf::NativeString *s = text.copyUTF16String();
    EXPECT_EQ(nativeUnits(s), unitsOf(text));
    EXPECT_FALSE(pf::isMutable(s));
    pf::NativeString *m = text.copyUTF16MutableString();
    EXPECT_TRUE(pf::isMutable(m));
    // Appending the 4 units of s to the 4 units of m gives the 8 expected below, while the text
    // keeps its own 4.
    EXPECT_TRUE(pf::append(m, s));
    EXPECT_EQ(pf::length(m), 8u);
    EXPECT_EQ(text.getUTF16Length(), 4u) << "the text is a separate copy";
    pf::release(s);
    pf::release(m);

    C_TEXT empty;
    const pf::NativeString *e = empty.copyUTF16String();
    ASSERT_NE(e, nullptr) << "an empty text gives an empty string, not null";
    EXPECT_EQ(pf::length(e), 0u);
    pf::release(e);
    pf::NativeString *em = empty.copyUTF16MutableString();
    ASSERT_NE(em, nullptr);
    EXPECT_TRUE(pf::isMutable(em));
    pf::release(em);
}

TEST_F(TextNative, PathAndURLMembers) {
    const struct {
        std::u16string text;
        std::u16string path;       // copyPath
        std::u16string urlString;  // copyUrlString
        const char *why;
    } cases[] = {
        {u"Macintosh HD:Users:ann", u"/Users/ann", u"file:///Users/ann", "startup volume"},
        {u"Data:a b:\u00e9", u"/Volumes/Data/a b/\u00e9", u"file:///Volumes/Data/a%20b/%C3%A9",
         "another volume, encoded URL"},
        {u"Data:a/b", u"/Volumes/Data/a:b", u"file:///Volumes/Data/a:b", "'/' in a name"},
        {u":a:b", u"a/b", u"a/b", "relative"},
        {u"", u"", u"", "no URL: the constant empty string"},
        {u"Data:..:x", u"", u"", "no URL of a name '..'"},
    };
    for (const auto &c : cases) {
        C_TEXT text;
        setUnits(text, c.text);
        const pf::FileURL *url = text.copyUrl();
        // An empty path in the table stands for "no URL", so the URL must be null in exactly those
        // rows.
        EXPECT_EQ(url != nullptr, !c.path.empty()) << c.why;
        // Rows without a URL pass null here, so release has to accept null.
        pf::release(url);
        // copyPath is overloaded, and the template can't deduce a member type from an overloaded
        // name; the cast picks the form that returns a string.
        EXPECT_EQ(taken(text, static_cast<const pf::NativeString *(C_TEXT::*)() const>(
                                  &C_TEXT::copyPath)),
                  c.path)
            << c.why;
        EXPECT_EQ(taken(text, &C_TEXT::copyUrlString), c.urlString) << c.why;
        // The old content shows that the destination is overwritten even without a URL: those rows
        // expect it to end up empty.
        CUTF8String destination = "junk";
        text.copyPath(&destination);
        EXPECT_EQ(destination, u8Of(c.path)) << c.why;
        // Must come last, since it replaces the colon path that the calls above read. Without a
        // URL it empties the text, whereas setPath leaves the text unchanged.
        text.convertPath();
        EXPECT_EQ(unitsOf(text), c.path) << c.why << " (convertPath)";
    }
}

TEST_F(TextNative, NoURLGivesTheConstantEmptyString) {
    C_TEXT text;
    // Compared by address and not released here, while taken() releases the same constant in other
    // tests. The fixture expects an unchanged object count in both cases.
    EXPECT_EQ(text.copyPath(), pf::emptyNativeString());
    EXPECT_EQ(text.copyUrlString(), pf::emptyNativeString());
    setText(text, "not a url");
    EXPECT_EQ(text.copyPathString(), pf::emptyNativeString());
    setText(text, "http://example.com/a");
    EXPECT_EQ(text.copyPathString(), pf::emptyNativeString()) << "a URL with no file path";
}

TEST_F(TextNative, PathStringOfAURL) {
    const struct {
        const char *url;
        std::u16string colon;
        const char *why;
    } cases[] = {
        {"file:///a/b", u"Macintosh HD:a:b", "a file URL"},
        {"file:///Volumes/Data/a%20b", u"Data:a b", "decoded, another volume"},
        {"file://localhost/", u"Macintosh HD:", "the root"},
        {"a/b", u":a:b", "a relative reference"},
        {"file:///a b", u"", "not a valid URL"},
        {"file://host/a", u"", "not a local file"},
        {"", u"", "empty"},
    };
    for (const auto &c : cases) {
        C_TEXT text;
        setText(text, c.url);
        EXPECT_EQ(taken(text, &C_TEXT::copyPathString), c.colon) << c.why << ": " << c.url;
        EXPECT_EQ(utf8Of(text), c.url) << "the text is only read";
    }
}

TEST_F(TextNative, SetPath) {
    const struct {
        std::u16string slash;
        std::u16string want;  // the text afterwards; it starts as "previous"
        const char *why;
    } cases[] = {
        {u"/a/b", u"Macintosh HD:a:b", "startup volume"},
        {u"/Volumes/Data/x:y", u"Data:x/y", "another volume, ':' in a name"},
        {u"/", u"Macintosh HD:", "the root"},
        {u"a/b", u":a:b", "relative"},
        {u"", u"previous", "no URL: unchanged"},
        {std::u16string(u"/a\0", 3), u"previous", "a zero unit: no URL, unchanged"},
    };
    for (const auto &c : cases) {
        // The length comes from the row, not from a terminator, so the zero unit at the end of the
        // last row really reaches setPath.
        const pf::NativeString *path =
            pf::createNativeString(c.slash.data(), static_cast<uint32_t>(c.slash.size()));
        C_TEXT text;
        setText(text, "previous");
        text.setPath(path);
        EXPECT_EQ(unitsOf(text), c.want) << c.why;
        EXPECT_EQ(nativeUnits(path), c.slash) << "the argument is borrowed";
        pf::release(path);
    }
    C_TEXT text;
    setText(text, "previous");
    text.setPath(kNull);
    EXPECT_EQ(utf8Of(text), "previous") << "null: unchanged";
}

TEST_F(TextNative, ConvertPathThenSetPathGivesTheColonPathBack) {
    // A fixed seed gives the same paths in each run, so a failure can be repeated.
    std::mt19937 rng(1998);
    // Holds 8 units, the number used as modulus below; change both together. '/' swaps with ':' in
    // the conversion, and the space, '%' and the accented letter need encoding in a URL.
    const std::u16string alphabet = u"ab /.%-\u00e9";
    for (int round = 0; round < 500; ++round) {
        std::u16string colon = rng() % 2 ? u"Macintosh HD" : u"Disk";
        // One to four names of one to four units each, so no name is empty.
        for (std::size_t n = 1 + rng() % 4; n > 0; --n) {
            colon += u':';
            for (std::size_t k = 1 + rng() % 4; k > 0; --k)
                colon += alphabet[rng() % 8];
        }
        // A name ".." has no URL, so its path would convert to an empty text and could not come
        // back. At the end the name is lengthened to "..x"; in the middle the round is skipped by
        // the next line.
        if (colon.size() >= 3 && colon.substr(colon.size() - 3) == u":..") colon += u'x';
        if (colon.find(u":..:") != std::u16string::npos) continue;
        C_TEXT text;
        setUnits(text, colon);
        text.convertPath();
        const pf::NativeString *slash = text.copyUTF16String();
        // Starts empty, so a setPath that changes nothing shows up as a mismatch.
        C_TEXT back;
        back.setPath(slash);
        pf::release(slash);
        EXPECT_EQ(unitsOf(back), colon) << u8Of(colon) << " -> " << utf8Of(text);
    }
}

}  // namespace
