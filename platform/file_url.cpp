// File URLs and the two path styles, as native.h describes them.
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "escaping/hex_digits.h"
#include "platform/objects.h"
#include "unicode/utf.h"

namespace korvane::platform {
namespace {

// --- Character sets of RFC 3986 ---

constexpr std::string_view kAlpha = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kDigit = "0123456789";
constexpr std::string_view kUnreservedMarks = "-._~";
constexpr std::string_view kSubDelims = "!$&'()*+,;=";
constexpr std::string_view kGenDelims = ":/?#[]@";

using ByteSet = std::array<bool, 256>;

// Evaluated at compile time for each table below. Lists may overlap, since marking a byte twice
// changes nothing. The cast to unsigned char keeps the index within 0 to 255 on platforms where
// char is signed.
constexpr ByteSet byteSet(std::initializer_list<std::string_view> lists) {
    ByteSet set{};
    for (std::string_view list : lists) {
        for (char c : list)
            set[static_cast<unsigned char>(c)] = true;
    }
    return set;
}

// Serves the static_asserts on the tables: a character missing from a list, or one that appears in
// two lists, makes the count differ from the sum of the list sizes.
constexpr std::size_t countOf(const ByteSet &set) {
    std::size_t n = 0;
    for (bool b : set)
        n += b ? 1 : 0;
    return n;
}

// Bytes that stand for themselves in a path segment (pchar less the percent-encoded form).
constexpr ByteSet PATH_SEGMENT_SAFE = byteSet({kAlpha, kDigit, kUnreservedMarks, kSubDelims, ":@"});
static_assert(countOf(PATH_SEGMENT_SAFE) == 52 + 10 + 4 + 11 + 2);

// Characters a URI reference may hold besides "%" (unreserved and reserved).
constexpr ByteSet URI_CHARACTERS =
    byteSet({kAlpha, kDigit, kUnreservedMarks, kSubDelims, kGenDelims});
static_assert(countOf(URI_CHARACTERS) == 52 + 10 + 4 + 11 + 7);

constexpr ByteSet ALPHA = byteSet({kAlpha});
constexpr ByteSet SCHEME_CHARACTERS = byteSet({kAlpha, kDigit, "+-."});

// Bytes of 0x80 and above index the upper half of the table, which no list fills, so non-ASCII
// text is in none of the sets.
bool inSet(const ByteSet &set, char c) {
    return set[static_cast<unsigned char>(c)];
}

// The project's one set of hex digits (the escaping library's percent-encoding digits).
bool isHexDigit(char c) {
    return HEX_DIGIT_VALUE[static_cast<unsigned char>(c)] != NOT_HEX_DIGIT;
}

// Meaningful only after isHexDigit has accepted the character; for anything else it hands back the
// NOT_HEX_DIGIT marker as if it were a digit's value.
int hexValue(char c) {
    return HEX_DIGIT_VALUE[static_cast<unsigned char>(c)];
}

// Folds ASCII letters only and does not depend on the locale, which suffices for schemes and
// "localhost".
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// --- Paths ---

constexpr std::u16string_view kParent = u"..";
constexpr std::u16string_view kVolumesFolder = u"Volumes";

// A path as a list of names (slash-style names; ".." is the parent step).
struct FsPath {
    bool absolute = false;
    std::vector<std::u16string> names;
};

// False for units no path may hold: U+0000 and unpaired surrogates.
bool unitsFitAPath(std::u16string_view units) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (u == 0) return false;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 == units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) {
                return false;
            }
            // Steps over the low half of a checked pair; otherwise the next turn would take it for
            // an unpaired surrogate. So D83D DE00 passes, while DE00 alone fails.
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

// A name swaps ":" and "/" between the two styles.
std::u16string swapSeparator(std::u16string_view name, char16_t from, char16_t to) {
    std::u16string out(name);
    for (char16_t &u : out) {
        if (u == from) u = to;
    }
    return out;
}

// Splits at "/" and drops empty names, so "/a//b/" gives an absolute path with the names a and b,
// and "/" an absolute path with no names. A relative result has at least one name, because its
// first unit is not a slash.
std::optional<FsPath> parseSlashPath(std::u16string_view path) {
    if (path.empty() || !unitsFitAPath(path)) return std::nullopt;
    FsPath parsed;
    parsed.absolute = path.front() == u'/';
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t end = path.find(u'/', i);
        if (end == std::u16string_view::npos) end = path.size();
        if (end > i) parsed.names.emplace_back(path.substr(i, end - i));
        // After the last name this is one past the size, which ends the loop before find or substr
        // could see it.
        i = end + 1;
    }
    return parsed;
}

// Turns a colon path into the same slash-style list that parseSlashPath yields, so everything
// after parsing handles one form. Volumes become leading names and extra colons become ".."
// entries.
std::optional<FsPath> parseColonPath(std::u16string_view path) {
    if (path.empty() || !unitsFitAPath(path)) return std::nullopt;
    FsPath parsed;
    // A colon-path name in slash style; a name ".." has no slash form.
    auto addName = [&parsed](std::u16string_view name) {
        if (name == kParent) return false;
        parsed.names.push_back(swapSeparator(name, u'/', u':'));
        return true;
    };
    std::size_t i = path.find(u':');
    if (i == std::u16string_view::npos) {  // a single relative name
        if (!addName(path)) return std::nullopt;
        return parsed;
    }
    // A colon at index 0 marks a relative path; anywhere else, the text before it is the volume
    // name.
    parsed.absolute = i != 0;
    if (parsed.absolute) {
        const std::u16string_view volume = path.substr(0, i);
        if (volume == kParent) return std::nullopt;
        // The startup volume adds no name because it is the root itself: "Macintosh HD:a" yields
        // just a, whereas "Data:a" yields Volumes, Data, a.
        if (volume != kStartupVolume) {
            parsed.names.emplace_back(kVolumesFolder);
            // The result can be ignored: addName refuses only "..", and that volume name was
            // turned away above.
            addName(volume);
        }
    }
    // path[i] is a colon. In each run of k colons the first ends a name (or marks the path as
    // relative) and each further one steps up to the parent.
    while (i < path.size()) {
        std::size_t end = path.find_first_not_of(u':', i);
        if (end == std::u16string_view::npos) end = path.size();
        // Starts at i + 1 because the first colon of the run is only a separator. For ":a::b" the
        // run at 0 adds no step and then a is read; the run at 2 and 3 adds one "..", and then b
        // is read, giving a/../b.
        for (std::size_t k = i + 1; k < end; ++k)
            parsed.names.emplace_back(kParent);
        // The path ended in colons. Their parent steps are already stored and no name follows, so
        // "Data:a:" ends with the name a.
        if (end == path.size()) break;
        i = path.find(u':', end);
        if (i == std::u16string_view::npos) i = path.size();
        if (!addName(path.substr(end, i - end))) return std::nullopt;
    }
    // Catches ":" alone, and keeps the promise slashForm relies on, that a relative path has a
    // name.
    if (!parsed.absolute && parsed.names.empty()) return std::nullopt;
    return parsed;
}

std::u16string slashForm(const FsPath &path) {
    std::u16string out;
    for (const std::u16string &name : path.names) {
        if (!out.empty() || path.absolute) out += u'/';
        out += name;
    }
    if (out.empty()) out.push_back(u'/');  // the root (a relative path always has a name)
    return out;
}

// Reverses parseColonPath. Names are joined by colons, and each ".." is held back in a counter
// until the next real name or the end shows how long the run of colons must be.
std::u16string colonForm(const FsPath &path) {
    std::u16string out;
    std::size_t first = 0;
    if (path.absolute) {
        const auto &n = path.names;
        // The ".." test keeps "/Volumes/.." from being read as a volume named ".."; it becomes
        // "Macintosh HD:Volumes::" instead.
        if (n.size() >= 2 && n[0] == kVolumesFolder && n[1] != kParent) {
            out = swapSeparator(n[1], u':', u'/');
            first = 2;
        } else {
            out = kStartupVolume;
        }
        // A volume name without its colon would read back as a single relative name.
        if (first == n.size()) return out + u':';  // a volume's root
    }
    std::size_t parents = 0;
    for (std::size_t i = first; i < path.names.size(); ++i) {
        if (path.names[i] == kParent) {
            ++parents;
            continue;
        }
        // One colon separates and each pending parent step adds another. For a/../b this writes
        // ":a" and then "::b". In a relative path the same separator supplies the leading colon.
        out.append(parents + 1, u':');
        out += swapSeparator(path.names[i], u':', u'/');
        parents = 0;
    }
    // Parent steps at the end have no name to carry them, so the run is written here: a relative
    // ".." alone gives "::".
    if (parents > 0) out.append(parents + 1, u':');
    return out;
}

// Widens byte by byte, which is right only for ASCII. Callers pass percent-encoded text or text
// already checked to be ASCII.
std::u16string asciiUnits(std::string_view ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// Percent-encodes a slash path's UTF-8 form for a URL path; "/" separates and stays. In a
// relative reference a ":" before the first "/" is encoded too.
std::string encodePath(std::u16string_view slashPath, bool relative) {
    std::string utf8;
    appendUtf8FromUtf16(slashPath.data(), slashPath.size(), utf8);
    std::string out;
    // The worst case is every byte turning into a three-character escape.
    out.reserve(utf8.size() * 3);
    bool firstSegment = true;
    for (char c : utf8) {
        if (c == '/') firstSegment = false;
        // The first segment of a relative path is the only place where ":" is escaped: "a:b/c:d"
        // becomes "a%3Ab/c:d".
        const bool keep =
            c == '/' || (inSet(PATH_SEGMENT_SAFE, c) && !(c == ':' && relative && firstSegment));
        if (keep) {
            out += c;
            continue;
        }
        // Made unsigned so that the shift below gives a table index from 0 to 15 even for bytes
        // above 0x7F.
        const auto byte = static_cast<unsigned char>(c);
        out += '%';
        out += hex_chars[byte >> 4];
        out += hex_chars[byte & 0x0F];
    }
    return out;
}

// Checks the syntax of a URI reference and takes it apart; false when it is not one.
bool parseURIReference(std::string_view s, FileURL &url) {
    if (s.empty()) return false;
    // One pass over the whole text settles the allowed characters and complete escapes, so the
    // steps below only look at structure and fileSystemPathOf can decode without bounds checks.
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%') {
            if (i + 2 >= s.size() || !isHexDigit(s[i + 1]) || !isHexDigit(s[i + 2])) {
                return false;
            }
            i += 2;
        } else if (!inSet(URI_CHARACTERS, s[i])) {
            return false;
        }
    }
    std::string_view rest = s;
    // The fragment is cut off before the query is sought, since a "?" after "#" belongs to the
    // fragment: "a#b?c" has no query.
    const std::size_t hash = rest.find('#');
    if (hash != std::string_view::npos) {
        const std::string_view fragment = rest.substr(hash + 1);
        if (fragment.find_first_of("#[]") != std::string_view::npos) return false;
        rest = rest.substr(0, hash);
    }
    const std::size_t question = rest.find('?');
    if (question != std::string_view::npos) {
        if (rest.substr(question).find_first_of("[]") != std::string_view::npos) return false;
        rest = rest.substr(0, question);
    }
    const std::size_t colon = rest.find(':');
    // With no slash, find gives npos and any colon counts. "a/b:c" therefore has no scheme, as its
    // colon comes after the slash.
    if (colon != std::string_view::npos && colon < rest.find('/')) {
        const std::string_view scheme = rest.substr(0, colon);
        // Not a scheme: a relative reference cannot hold a ":" in its first segment.
        if (scheme.empty() || !inSet(ALPHA, scheme.front())) return false;
        for (char c : scheme) {
            if (!inSet(SCHEME_CHARACTERS, c)) return false;
        }
        url.hasScheme = true;
        url.scheme = scheme;
        rest = rest.substr(colon + 1);
    }
    if (rest.substr(0, 2) == "//") {
        rest = rest.substr(2);
        const std::size_t slash = rest.find('/');
        url.hasAuthority = true;
        url.authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    // The authority has been removed by now, so a bracket still here lies in the path. A failure
    // at this point leaves url partly filled; the caller discards it.
    if (rest.find_first_of("[]") != std::string_view::npos) return false;
    url.path = rest;
    return true;
}

// The slash path a URL names, or nothing when it names none.
std::optional<FsPath> fileSystemPathOf(const FileURL &url) {
    if (url.hasScheme) {
        if (!equalsIgnoringCase(url.scheme, "file")) return std::nullopt;
        if (url.hasAuthority && !url.authority.empty() &&
            !equalsIgnoringCase(url.authority, "localhost")) {
            return std::nullopt;
        }
        if (url.path.empty() || url.path.front() != '/') return std::nullopt;
    } else if (url.hasAuthority || url.path.empty()) {
        return std::nullopt;
    }
    // Decodes in a single pass, so the result of one escape is never read as the start of another:
    // "%2541" gives "%41", not "A".
    std::string decoded;
    decoded.reserve(url.path.size());
    for (std::size_t i = 0; i < url.path.size(); ++i) {
        if (url.path[i] == '%') {  // the syntax check saw two hex digits after it
            decoded +=
                static_cast<char>(hexValue(url.path[i + 1]) * 16 + hexValue(url.path[i + 2]));
            i += 2;
        } else {
            decoded += url.path[i];
        }
    }
    // Tested on the decoded bytes, because "%00" and broken sequences such as "%C3" alone look
    // harmless while still escaped.
    if (decoded.find('\0') != std::string::npos ||
        !isWellFormedUtf8(decoded.data(), decoded.size())) {
        return std::nullopt;
    }
    std::u16string units;
    appendUtf16FromUtf8(decoded.data(), decoded.size(), units);
    return parseSlashPath(units);
}

// Gives the URL its text and hands ownership to the caller. Counting comes after the step that may
// throw, so a failure frees the URL without upsetting the live count. The text string is counted
// separately by adoptUnits.
const FileURL *finish(std::unique_ptr<FileURL> url, std::string_view text) {
    url->text = adoptUnits(asciiUnits(text));
    countCreated();
    return url.release();
}

}  // namespace

const FileURL *createFileURLWithPath(const NativeString *path, PathStyle style) {
    if (path == nullptr) return nullptr;
    const std::optional<FsPath> parsed =
        style == PathStyle::Colon ? parseColonPath(path->units) : parseSlashPath(path->units);
    if (!parsed) return nullptr;
    auto url = std::make_unique<FileURL>();
    url->path = encodePath(slashForm(*parsed), !parsed->absolute);
    if (!parsed->absolute) {
        const std::string text = url->path;
        return finish(std::move(url), text);
    }
    url->hasScheme = true;
    url->scheme = "file";
    url->hasAuthority = true;
    const std::string text = "file://" + url->path;
    return finish(std::move(url), text);
}

const NativeString *copyFileSystemPath(const FileURL *url, PathStyle style) {
    if (url == nullptr) return nullptr;
    const std::optional<FsPath> path = fileSystemPathOf(*url);
    if (!path) return nullptr;
    return adoptUnits(style == PathStyle::Colon ? colonForm(*path) : slashForm(*path));
}

const FileURL *createURLWithString(const NativeString *string) {
    if (string == nullptr) return nullptr;
    std::string ascii;
    ascii.reserve(string->units.size());
    for (char16_t u : string->units) {
        // Must come before the narrowing below, which would turn U+0141 into "A".
        if (u > 0x7F) return nullptr;
        ascii += static_cast<char>(u);
    }
    auto url = std::make_unique<FileURL>();
    if (!parseURIReference(ascii, *url)) return nullptr;
    return finish(std::move(url), ascii);
}

const NativeString *absoluteString(const FileURL *url) {
    return url == nullptr ? nullptr : url->text;
}

}  // namespace korvane::platform
