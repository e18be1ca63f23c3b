// The native object layer (platform/native.h): strings, the two path styles, file URLs and URL
// strings, as tables and round trips. Every test checks that it leaves no object alive.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <random>

#include "platform/native.h"
#include "platform/native_debug.h"
#include "unicode/utf.h"

namespace {

namespace pf = korvane::platform;
using pf::PathStyle;

// The deleter behind both owning pointers below. The overloads let one type serve strings and
// URLs, and unique_ptr does not call it for null, so a failed creation needs no special care.
struct Release {
    void operator()(const pf::NativeString *s) const { pf::release(s); }
    void operator()(const pf::FileURL *u) const { pf::release(u); }
};
using Str = std::unique_ptr<const pf::NativeString, Release>;
using Url = std::unique_ptr<const pf::FileURL, Release>;

// The result owns the one reference that creation hands out. The size is counted in UTF-16 units,
// not in bytes or characters.
Str str(std::u16string_view units) {
    return Str(pf::createNativeString(units.data(), static_cast<uint32_t>(units.size())));
}

std::u16string unitsOf(const pf::NativeString *s) {
    // One unit more than the length, for the zero unit that the copy adds. The size passed below
    // is in bytes, hence the factor 2.
    std::vector<char16_t> buffer(pf::length(s) + 1);
    // EXPECT is needed here: ASSERT returns without a value and does not compile in a function
    // that returns one.
    EXPECT_TRUE(pf::copyUTF16Units(s, buffer.data(), static_cast<uint32_t>(2 * buffer.size())));
    // Taking the length from the string and not from the first zero keeps zero units inside the
    // text.
    return std::u16string(buffer.data(), pf::length(s));
}

std::string u8(std::u16string_view units) {
    std::string out;
    korvane::appendUtf8FromUtf16(units.data(), units.size(), out);
    return out;
}

// Goes through a file URL: the path is read in one style and written in the other. No value means
// that the path was refused and no URL was made. A URL that then yields no path is reported as a
// failure of its own.
std::optional<std::u16string> converted(std::u16string_view path, PathStyle from, PathStyle to) {
    const Str s = str(path);
    const Url url(pf::createFileURLWithPath(s.get(), from));
    if (!url) return std::nullopt;
    const Str out(pf::copyFileSystemPath(url.get(), to));
    EXPECT_NE(out, nullptr) << "a URL made from a path has a path";
    return out ? std::optional(unitsOf(out.get())) : std::nullopt;
}

std::optional<std::string> urlStringOf(std::u16string_view path, PathStyle style) {
    const Str s = str(path);
    const Url url(pf::createFileURLWithPath(s.get(), style));
    if (!url) return std::nullopt;
    // The URL keeps ownership of its absolute string, so the string is not released here. Its
    // units are copied out before the URL goes at the end of the function.
    return u8(unitsOf(pf::absoluteString(url.get())));
}

std::string show(const std::optional<std::u16string> &s) {
    return s ? "«" + u8(*s) + "»" : "none";
}

// Compares the number of live objects before and after each test. A reference released too seldom
// shows up as a higher count, even if every other check passes.
class Native : public ::testing::Test {
  protected:
    void SetUp() override { live_ = pf::liveObjectCount(); }
    // Runs after the test body has ended, so the owning pointers declared there have already let
    // go of their objects.
    void TearDown() override { EXPECT_EQ(pf::liveObjectCount(), live_) << "objects left alive"; }

  private:
    std::size_t live_ = 0;
};

// --- Strings ---

TEST_F(Native, StringsHoldCopiesOfTheirUnits) {
    // The explicit length takes in the zero unit: "a", two units for the pair, zero and "b" make
    // 5. Without it the text would stop at the zero. The "c" added next makes 6.
    std::u16string source(u"a\U0001F600\0b", 5);
    source.push_back(u'c');
    const Str s = str(source);
    // Changed after the string was made. The check below still finds "a", so the string does not
    // share the caller's memory.
    source[0] = u'z';
    EXPECT_EQ(pf::length(s.get()), 6u) << "the pair counts 2 units, the zero unit 1";
    EXPECT_EQ(unitsOf(s.get()), std::u16string(u"a\U0001F600\0bc", 6));
    EXPECT_FALSE(pf::isMutable(s.get()));
    EXPECT_EQ(pf::length(nullptr), 0u);
    // A null pointer is accepted together with a count of 0.
    const Str empty(pf::createNativeString(nullptr, 0));
    EXPECT_EQ(pf::length(empty.get()), 0u);
    const Str copy(pf::createNativeStringCopy(s.get()));
    // The copy is a new object and not the same one with another reference, so each is released on
    // its own.
    EXPECT_NE(copy.get(), s.get());
    EXPECT_EQ(unitsOf(copy.get()), unitsOf(s.get()));
    EXPECT_EQ(pf::createNativeStringCopy(nullptr), nullptr);
}

TEST_F(Native, CopyingUnitsOutNeedsRoomForAZeroUnit) {
    const Str s = str(u"abc");
    // Five units for a text that needs four with its zero. The fifth is a guard, and the fill
    // makes each unit 0xEEEE so that any write can be seen.
    char16_t buffer[5];
    std::memset(buffer, 0xEE, sizeof buffer);
    // For three units, 2n + 1 is 7 and 2n + 2 is 8. The size counts bytes, and the room for the
    // zero unit is part of the demand.
    EXPECT_FALSE(pf::copyUTF16Units(s.get(), buffer, 7)) << "2n + 1 bytes do not do";
    for (char16_t u : buffer)
        EXPECT_EQ(u, 0xEEEE) << "nothing written on failure";
    EXPECT_TRUE(pf::copyUTF16Units(s.get(), buffer, 8)) << "2n + 2 bytes do";
    EXPECT_EQ(std::u16string(buffer, 4), std::u16string(u"abc\0", 4));
    EXPECT_EQ(buffer[4], 0xEEEE) << "nothing past the zero unit";
    EXPECT_FALSE(pf::copyUTF16Units(nullptr, buffer, 8)) << "null fails";
    // The smallest buffer that succeeds: an empty string still writes its zero unit, which takes 2
    // bytes.
    EXPECT_TRUE(pf::copyUTF16Units(pf::emptyNativeString(), buffer, 2));
    EXPECT_EQ(buffer[0], 0);
}

TEST_F(Native, UTF8Form) {
    // The unpaired surrogate gets a three-byte form here, although strict UTF-8 does not allow it.
    // The same bytes are refused when they come percent-encoded in a URL, as the table of URL
    // strings shows.
    const struct {
        std::u16string units;
        std::string utf8;
        const char *why;
    } cases[] = {
        {u"abc", "abc", "ASCII"},
        {u"\u00e9\u20ac\U0001F600", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "2, 3 and 4 bytes"},
        {std::u16string(u"a\0b", 3), std::string("a\0b", 3), "a zero unit is a zero byte"},
        {std::u16string(1, char16_t(0xD800)), "\xed\xa0\x80", "an unpaired surrogate"},
        {u"", "", "empty"},
    };
    for (const auto &c : cases) {
        const Str s = str(c.units);
        const char *utf8 = pf::UTF8String(s.get());
        // Compared by size because the text may hold a zero byte. The check after it looks for the
        // terminator right behind the last byte.
        EXPECT_EQ(std::string(utf8, c.utf8.size()), c.utf8) << c.why;
        EXPECT_EQ(utf8[c.utf8.size()], '\0') << c.why;
        // The same address on a second call shows that the string keeps its UTF-8 form. The caller
        // does not release it.
        EXPECT_EQ(pf::UTF8String(s.get()), utf8) << "made once, kept";
    }
    EXPECT_STREQ(pf::UTF8String(nullptr), "");
}

TEST_F(Native, MutableStrings) {
    const std::u16string start = u"ab";
    const Str m(pf::createNativeMutableString(start.data(), 2));
    // The owning pointer refers to a const string, while appending needs a mutable one. Ownership
    // stays with m, so this second pointer must not be released.
    auto *mutableString = const_cast<pf::NativeString *>(m.get());
    EXPECT_TRUE(pf::isMutable(m.get()));
    // Asked for before the change on purpose: the form is now kept, and the check after the append
    // fails if the old one is returned again.
    EXPECT_STREQ(pf::UTF8String(m.get()), "ab");
    const Str tail = str(u"c\u00e9");
    EXPECT_TRUE(pf::append(mutableString, tail.get()));
    EXPECT_EQ(unitsOf(m.get()), u"abc\u00e9");
    EXPECT_STREQ(pf::UTF8String(m.get()), "abc\xc3\xa9") << "the UTF-8 form follows the change";
    EXPECT_EQ(unitsOf(tail.get()), u"c\u00e9") << "the tail is borrowed, unchanged";
    // Appending null succeeds and adds nothing, which the unchanged length of 4 confirms.
    EXPECT_TRUE(pf::append(mutableString, nullptr));
    EXPECT_EQ(pf::length(m.get()), 4u);
    EXPECT_FALSE(pf::append(const_cast<pf::NativeString *>(tail.get()), m.get()))
        << "an immutable string does not change";
    EXPECT_EQ(unitsOf(tail.get()), u"c\u00e9");
}

TEST_F(Native, ReferenceCounts) {
    const std::size_t before = pf::liveObjectCount();
    // Plain pointers instead of the owning ones, because this test counts the references by hand.
    const pf::NativeString *s = pf::createNativeString(u"x", 1);
    EXPECT_EQ(pf::liveObjectCount(), before + 1);
    // Retaining returns the same pointer and brings the count to two. It takes both releases below
    // to destroy the object.
    EXPECT_EQ(pf::retain(s), s);
    pf::release(s);
    EXPECT_EQ(pf::liveObjectCount(), before + 1) << "one reference left";
    // Reading the units after the first release shows that the object is still whole and not
    // merely counted.
    EXPECT_EQ(unitsOf(s), u"x");
    pf::release(s);
    EXPECT_EQ(pf::liveObjectCount(), before);

    const pf::NativeString *empty = pf::emptyNativeString();
    EXPECT_EQ(pf::length(empty), 0u);
    // Three releases without a retain would be too many for an ordinary string. This shared
    // constant must outlast them.
    for (int i = 0; i < 3; ++i)
        pf::release(empty);
    EXPECT_EQ(pf::emptyNativeString(), empty) << "a constant: releasing it does nothing";
    EXPECT_EQ(pf::length(empty), 0u);
    // The casts choose the overload, since a bare null pointer would fit both. Releasing null does
    // nothing for either type.
    pf::release(static_cast<const pf::NativeString *>(nullptr));
    pf::release(static_cast<const pf::FileURL *>(nullptr));

    const Str path = str(u"/a");
    const pf::FileURL *url = pf::createFileURLWithPath(path.get(), PathStyle::Slash);
    pf::retain(url);
    pf::release(url);
    EXPECT_EQ(u8(unitsOf(pf::absoluteString(url))), "file:///a");
    // Gives back the reference from creation. The URL is held by a plain pointer, so the check
    // after the test would find it alive without this line.
    pf::release(url);
}

// --- Paths ---

TEST_F(Native, ColonPathToSlashPath) {
    // A colon separates names, and each further colon in a row steps up one folder: in ":a:::b"
    // the first marks the path as relative, the one after "a" separates, and the next two give
    // "../..". A "/" inside a name becomes ":", since it would separate names in the other style.
    // A name ".." is refused because it would turn into a parent step.
    const struct {
        std::u16string colon;
        std::optional<std::u16string> slash;
        const char *why;
    } cases[] = {
        {u"Macintosh HD:Users:ann:notes.txt", u"/Users/ann/notes.txt", "startup volume is /"},
        {u"Macintosh HD:", u"/", "the startup volume's root"},
        {u"Data:a", u"/Volumes/Data/a", "another volume"},
        {u"Data:", u"/Volumes/Data", "another volume's root"},
        {u"Data:a:b:", u"/Volumes/Data/a/b", "a trailing colon (a folder) is dropped"},
        {u":a:b", u"a/b", "a leading colon: relative"},
        {u"notes", u"notes", "no colon: one relative name"},
        {u"Macintosh HD", u"Macintosh HD", "even the startup volume's name"},
        {u"::a", u"../a", "a second colon steps up"},
        {u":a::b", u"a/../b", "parent step inside"},
        {u":a:::b", u"a/../../b", "two parent steps"},
        {u"Data:a::", u"/Volumes/Data/a/..", "parent step at the end"},
        {u"::", u"..", "the parent folder"},
        {u"Data:a/b", u"/Volumes/Data/a:b", "'/' in a name is ':'"},
        {u"My/Disk:x", u"/Volumes/My:Disk/x", "also in a volume name"},
        {u"Macintosh HD:a b:\u00e9\U0001F600", u"/a b/\u00e9\U0001F600", "spaces, non-ASCII"},
        {u"Macintosh HD:.:a", u"/./a", "'.' is a name"},
        {u"Macintosh HD:Volumes:x", u"/Volumes/x", "a folder named Volumes"},
        {u"", std::nullopt, "empty"},
        {u":", std::nullopt, "a relative path naming nothing"},
        {u"Data:..:a", std::nullopt, "a name '..'"},
        {u"..:a", std::nullopt, "a volume '..'"},
        {u"..", std::nullopt, "a single name '..'"},
        {std::u16string(u"Data:a\0b", 8), std::nullopt, "a zero unit"},
        {u"Data:\xD800", std::nullopt, "an unpaired high surrogate"},
        {u"Data:\xDC00x", std::nullopt, "an unpaired low surrogate"},
    };
    for (const auto &c : cases) {
        // The message converts again, but gtest evaluates it only when the comparison fails.
        EXPECT_EQ(converted(c.colon, PathStyle::Colon, PathStyle::Slash), c.slash)
            << c.why << ": «" << u8(c.colon) << "» gave "
            << show(converted(c.colon, PathStyle::Colon, PathStyle::Slash));
    }
}

TEST_F(Native, SlashPathToColonPath) {
    // Several spellings lead to one colon path, so this direction is not a plain inverse: "/a/b/",
    // "//a///b" and the startup volume written under /Volumes lose their form. A relative path
    // gets a leading colon, or its first name would be read as a volume. A parent step at the end
    // needs two colons, since a single trailing one is dropped.
    const struct {
        std::u16string slash;
        std::optional<std::u16string> colon;
        const char *why;
    } cases[] = {
        {u"/", u"Macintosh HD:", "the root"},
        {u"/a/b", u"Macintosh HD:a:b", "on the startup volume"},
        {u"/a/b/", u"Macintosh HD:a:b", "a trailing slash is dropped"},
        {u"//a///b", u"Macintosh HD:a:b", "empty names are dropped"},
        {u"/Volumes/Data", u"Data:", "a volume's root"},
        {u"/Volumes/Data/a", u"Data:a", "on another volume"},
        {u"/Volumes", u"Macintosh HD:Volumes", "the folder of the volumes"},
        {u"/Volumes/Macintosh HD/a", u"Macintosh HD:a", "the startup volume by its name"},
        {u"/Volumes/../a", u"Macintosh HD:Volumes::a", "no volume named '..'"},
        {u"a/b", u":a:b", "relative"},
        {u"a", u":a", "one relative name"},
        {u"../a", u"::a", "parent step first"},
        {u"a/..", u":a::", "parent step last"},
        {u"..", u"::", "the parent folder"},
        {u"/a:b", u"Macintosh HD:a/b", "':' in a name is '/'"},
        {u"/./a", u"Macintosh HD:.:a", "'.' is a name"},
        {u"", std::nullopt, "empty"},
        {std::u16string(u"/a\0", 3), std::nullopt, "a zero unit"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(converted(c.slash, PathStyle::Slash, PathStyle::Colon), c.colon)
            << c.why << ": «" << u8(c.slash) << "» gave "
            << show(converted(c.slash, PathStyle::Slash, PathStyle::Colon));
    }
}

TEST_F(Native, FileURLsOfPaths) {
    // A "%" in a name must be encoded itself, or decoding would take it for the start of an
    // escape. The relative colon path ":a/b:c" shows the order of steps: its names are "a/b" and
    // "c", the slash form is "a:b/c", and only then is the colon in the first name encoded, giving
    // "a%3Ab/c".
    const struct {
        std::u16string path;
        PathStyle style;
        std::optional<std::string> url;
        const char *why;
    } cases[] = {
        {u"/a/b", PathStyle::Slash, "file:///a/b", "file:// and the path"},
        {u"/", PathStyle::Slash, "file:///", "the root"},
        {u"/a/b/", PathStyle::Slash, "file:///a/b", "no trailing slash: a file"},
        {u"/a b/100%/\u00e9", PathStyle::Slash, "file:///a%20b/100%25/%C3%A9",
         "space, '%', non-ASCII as UTF-8"},
        {u"/\U0001F600", PathStyle::Slash, "file:///%F0%9F%98%80", "four bytes"},
        {u"/az-._~!$&'()*+,;=:@09AZ", PathStyle::Slash, "file:///az-._~!$&'()*+,;=:@09AZ",
         "what a path segment may hold stays"},
        {u"/?#[]\"<>\\^`{|}", PathStyle::Slash, "file:///%3F%23%5B%5D%22%3C%3E%5C%5E%60%7B%7C%7D",
         "gen-delims and unsafe characters are encoded"},
        {u"/\x01\x1f\x7f", PathStyle::Slash, "file:///%01%1F%7F", "controls and DEL"},
        {u"Data:a b", PathStyle::Colon, "file:///Volumes/Data/a%20b", "a colon path"},
        {u"Macintosh HD:", PathStyle::Colon, "file:///", "a colon path of the root"},
        {u"a b/c", PathStyle::Slash, "a%20b/c", "relative: a relative reference"},
        {u"a:b/c:d", PathStyle::Slash, "a%3Ab/c:d", "':' in the first name would be a scheme"},
        {u":a/b:c", PathStyle::Colon, "a%3Ab/c", "relative colon path"},
        {u"", PathStyle::Slash, std::nullopt, "empty: no URL"},
        {u"", PathStyle::Colon, std::nullopt, "empty: no URL"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(urlStringOf(c.path, c.style), c.url) << c.why << ": «" << u8(c.path) << "»";
    }
    EXPECT_EQ(pf::createFileURLWithPath(nullptr, PathStyle::Slash), nullptr);
}

TEST_F(Native, EveryAsciiByteInAFileURL) {
    // Starts at 1 because a path with a zero unit is refused. It also keeps strchr below from
    // matching the terminator of its list.
    for (char16_t c = 1; c < 128; ++c) {
        // A slash would separate names instead of being part of one, and a trailing one is
        // dropped.
        if (c == u'/') continue;
        const auto url = urlStringOf(std::u16string(u"/x") + c, PathStyle::Slash);
        // ASSERT, because the value is read below and reading an empty optional is undefined.
        ASSERT_TRUE(url) << int(c);
        const bool stays = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                           (c >= u'0' && c <= u'9') ||
                           std::strchr("-._~!$&'()*+,;=:@", static_cast<char>(c)) != nullptr;
        // Room for "%", two digits and the zero byte. The hex digits are upper case, so a space,
        // 0x20, gives "%20" and DEL gives "%7F".
        char encoded[4];
        std::snprintf(encoded, sizeof encoded, "%%%02X", static_cast<unsigned>(c));
        const std::string tail = stays ? std::string(1, static_cast<char>(c)) : encoded;
        EXPECT_EQ(*url, "file:///x" + tail) << int(c);
    }
}

TEST_F(Native, URLStrings) {
    const struct {
        std::u16string text;
        bool parses;
        std::optional<std::u16string> colon;  // its colon path, if it has one
        const char *why;
    } cases[] = {
        {u"file:///a/b", true, u"Macintosh HD:a:b", "a file URL"},
        {u"file:///", true, u"Macintosh HD:", "the root"},
        {u"file://localhost/a", true, u"Macintosh HD:a", "localhost"},
        {u"FILE://LocalHost/a", true, u"Macintosh HD:a", "scheme and host in any case"},
        {u"file:/a", true, u"Macintosh HD:a", "no authority"},
        {u"file:///Volumes/Data/a%20b", true, u"Data:a b", "percent-decoded"},
        {u"file:///%C3%A9", true, u"Macintosh HD:\u00e9", "UTF-8 decoded"},
        {u"file:///a/b/", true, u"Macintosh HD:a:b", "trailing slash"},
        {u"file:///a?q=1#f", true, u"Macintosh HD:a", "query and fragment ignored"},
        {u"file:///a:b", true, u"Macintosh HD:a/b", "':' in a name"},
        {u"a/b", true, u":a:b", "a relative reference"},
        {u"a%3Ab", true, u":a/b", "an encoded ':' in a relative reference"},
        {u"/a", true, u"Macintosh HD:a", "an absolute-path reference"},
        {u"http://[::1]/a", true, std::nullopt, "a valid URL that is not a file URL"},
        {u"a:b", true, std::nullopt, "scheme 'a'"},
        {u"file://host/a", true, std::nullopt, "a file on another host"},
        {u"file://", true, std::nullopt, "no path"},
        {u"file:", true, std::nullopt, "no path"},
        {u"file:a", true, std::nullopt, "a relative path under a scheme"},
        {u"//host/a", true, std::nullopt, "a network-path reference"},
        {u"#frag", true, std::nullopt, "an empty path"},
        {u"file:///a%00", true, std::nullopt, "a zero byte"},
        {u"file:///%FF", true, std::nullopt, "not UTF-8"},
        {u"file:///%ED%A0%80", true, std::nullopt, "a surrogate's form is not UTF-8"},
        {u"", false, std::nullopt, "empty"},
        {u"file:///a b", false, std::nullopt, "a space"},
        {u"file:///\u00e9", false, std::nullopt, "non-ASCII"},
        {u"file:///a%", false, std::nullopt, "'%' alone"},
        {u"file:///a%2", false, std::nullopt, "'%' and one digit"},
        {u"file:///a%zz", false, std::nullopt, "'%' and no digits"},
        {u"1file:///a", false, std::nullopt, "a scheme starts with a letter"},
        {u":a", false, std::nullopt, "an empty scheme"},
        {u"fi le:/a", false, std::nullopt, "a space in the scheme"},
        {u"file:///a#b#c", false, std::nullopt, "a second '#'"},
        {u"file:///a[b]", false, std::nullopt, "brackets outside the authority"},
        {u"file:///a?[", false, std::nullopt, "brackets in the query"},
        {u"file:///a\\b", false, std::nullopt, "a backslash"},
        {u"file:///a|b", false, std::nullopt, "'|'"},
        {std::u16string(u"file:///a\0", 10), false, std::nullopt, "a zero unit"},
    };
    for (const auto &c : cases) {
        const Str text = str(c.text);
        const Url url(pf::createURLWithString(text.get()));
        EXPECT_EQ(url != nullptr, c.parses) << c.why << ": «" << u8(c.text) << "»";
        // Without a URL there is neither a text nor a path to compare.
        if (!url) continue;
        EXPECT_EQ(unitsOf(pf::absoluteString(url.get())), c.text) << "the text as given";
        const Str colon(pf::copyFileSystemPath(url.get(), PathStyle::Colon));
        const auto got = colon ? std::optional(unitsOf(colon.get())) : std::nullopt;
        EXPECT_EQ(got, c.colon) << c.why << ": «" << u8(c.text) << "» gave " << show(got);
    }
    EXPECT_EQ(pf::createURLWithString(nullptr), nullptr);
    EXPECT_EQ(pf::copyFileSystemPath(nullptr, PathStyle::Slash), nullptr);
}

// --- Round trips ---

// Random names from characters that matter to the mapping: separators of both styles, spaces,
// '%', '.', non-ASCII and a pair. `separator` (the style's own) becomes '_'.
std::u16string randomName(std::mt19937 &rng, char16_t separator) {
    static const std::u16string alphabet = u"ab/:% .-\u00e9\u20ac\U0001F600";
    std::u16string name;
    const std::size_t length = 1 + rng() % 5;
    while (name.size() < length) {
        // The last unit, the low half of the pair, is left out of the draw. The high half can be
        // drawn, and the unit after it is then always within the alphabet.
        std::size_t i = rng() % (alphabet.size() - 1);
        if (alphabet[i] >= 0xDC00 && alphabet[i] <= 0xDFFF) --i;  // start of the pair
        name += alphabet[i];
        // A pair is added whole, so no name holds a lone surrogate, which would be refused. A name
        // can therefore be one unit longer than the drawn length: 6 at most.
        if (alphabet[i] >= 0xD800 && alphabet[i] <= 0xDBFF) name += alphabet[i + 1];
    }
    for (char16_t &u : name) {
        // Only the style's own separator is replaced. The other one stays, so that the exchange of
        // "/" and ":" inside names is tested too.
        if (u == separator) u = u'_';
    }
    // A name ".." is refused in a colon path and means a parent step in a slash path, so neither
    // round trip could treat it as a name.
    if (name == u"..") name = u"x";
    return name;
}

TEST_F(Native, ColonPathToSlashPathAndBack) {
    std::mt19937 rng(1984);
    for (int round = 0; round < 2000; ++round) {
        std::u16string colon;
        const bool relative = rng() % 3 == 0;
        if (!relative) {
            // One absolute path in three lies on the startup volume, which maps to "/". The others
            // go through /Volumes.
            colon = rng() % 3 == 0 ? std::u16string(pf::kStartupVolume) : randomName(rng, u':');
        }
        // A relative path gets at least one name, 1 to 4 in all, because an empty path is refused.
        // An absolute one may have none and then names a volume's root.
        const std::size_t names = (relative ? 1 : 0) + rng() % 4;
        for (std::size_t i = 0; i < names; ++i) {
            // One colon separates and two also step up. The path ends in a name and not in a
            // colon, because a trailing colon would be lost on the way and the texts would differ.
            colon.append(1 + (rng() % 4 == 0 ? 1 : 0), u':');  // now and then a parent step
            colon += randomName(rng, u':');
        }
        // Only an absolute path without names gets here with no colon. Left so, "Data" would be
        // read as a relative name and come back as ":Data".
        if (colon.find(u':') == std::u16string::npos) colon += u':';  // a volume's root
        const auto slash = converted(colon, PathStyle::Colon, PathStyle::Slash);
        // Stops the test on failure, because the value is read in the next step.
        ASSERT_TRUE(slash) << u8(colon);
        EXPECT_EQ(converted(*slash, PathStyle::Slash, PathStyle::Colon), colon)
            << "«" << u8(colon) << "» -> «" << u8(*slash) << "»";
    }
}

TEST_F(Native, SlashPathToFileURLToColonPathAndBack) {
    std::mt19937 rng(3986);
    for (int round = 0; round < 2000; ++round) {
        std::u16string slash;
        // Up to four names. With none the path stays empty and becomes the root below, since an
        // empty path would be refused.
        const std::size_t names = rng() % 5;
        for (std::size_t i = 0; i < names; ++i) {
            std::u16string name = randomName(rng, u'/');
            if (i == 1 && slash == u"/Volumes" && name == pf::kStartupVolume) name = u"x";
            slash += u'/' + name;
        }
        if (slash.empty()) slash.push_back(u'/');
        const auto url = urlStringOf(slash, PathStyle::Slash);
        ASSERT_TRUE(url) << u8(slash);
        // Widening byte by byte is exact because the URL is pure ASCII: other characters were
        // percent-encoded when it was made.
        std::u16string urlUnits(url->begin(), url->end());
        const Str urlText = str(urlUnits);
        const Url parsed(pf::createURLWithString(urlText.get()));
        ASSERT_NE(parsed, nullptr) << *url << " is a valid URL";
        const Str colon(pf::copyFileSystemPath(parsed.get(), PathStyle::Colon));
        ASSERT_NE(colon, nullptr) << *url;
        EXPECT_EQ(converted(unitsOf(colon.get()), PathStyle::Colon, PathStyle::Slash), slash)
            << "«" << u8(slash) << "» -> " << *url << " -> «" << u8(unitsOf(colon.get())) << "»";
    }
}

}  // namespace
