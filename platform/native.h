// Native string and file URL objects: the small set of platform services the text values use
// for their native string, path and URL forms.
//
// This is the whole interface between the value classes and the platform. Here it is served by
// our own implementation (native_string.cpp, file_url.cpp); on macOS the same declarations can
// be implemented over the system's string and URL services instead, without touching a caller.
//
// Objects. A NativeString holds UTF-16 units. Strings made by createNativeString are immutable;
// strings made by createNativeMutableString are mutable and are handed out as `NativeString *`
// (a mutable string is also a string, so it passes wherever a `const NativeString *` is taken).
// A FileURL is an immutable URL: either the URL of a file made from a path, or a URL parsed
// from a URL string.
//
// Ownership. Objects are reference counted. Every function whose name begins with `create` or
// `copy` returns an object the caller owns: one reference, given up with release(). Every other
// object pointer a function returns is borrowed from its argument and lives as long as that
// argument does. Arguments are borrowed: no function releases what it is given. The constant
// empty string (emptyNativeString) is never destroyed: retain and release do nothing to it.
// Allocation failure raises std::bad_alloc; nothing is leaked on the way.
//
// Paths. Two styles name a file: the slash style ("/Users/ann/notes.txt") and the colon style
// ("Macintosh HD:Users:ann:notes.txt"). They map to each other as follows.
//  - A colon path that begins with a name is absolute and that name is a volume. The startup
//    volume (kStartupVolume) is the root "/"; any other volume V is "/Volumes/V". So
//    "Macintosh HD:a:b" is "/a/b" and "Data:a" is "/Volumes/Data/a". A volume with its colon
//    alone ("Data:") is the volume's root.
//  - A colon path that begins with ":" is relative: ":a:b" is "a/b". A path with no colon at
//    all is a single relative name: "notes" is "notes".
//  - Inside a colon path, a colon that follows another colon steps up to the parent: "::" is
//    "..", ":a::b" is "a/../b", "Data:a::" is "/Volumes/Data/a/..". One trailing colon (which
//    marks a folder) is dropped, as every URL made here is the URL of a file.
//  - A "/" inside a colon-path name is ":" in the slash form, and back: "Data:a/b" is
//    "/Volumes/Data/a:b".
//  - A slash path that begins with "/" is absolute, any other is relative. Empty names (from
//    "//" or a trailing "/") are dropped. "." is an ordinary name in both styles; ".." is the
//    parent step. A slash path "/Volumes/V..." goes to the colon path of volume V; every other
//    absolute slash path to a colon path on the startup volume ("/" is "Macintosh HD:"). So
//    "/Volumes/Macintosh HD/a" is "Macintosh HD:a", which in turn is "/a".
//  - Nothing is resolved: no ".." is folded away and no file system is consulted.
//  - No URL is made of: an empty path, a relative path that names nothing (":" alone), a path
//    holding a U+0000 unit or an unpaired surrogate, or a colon path with a name "..".
//
// URLs. The URL of an absolute path is "file://" followed by the slash-separated path,
// percent-encoded as RFC 3986 requires in a path: every byte of the path's UTF-8 form other
// than the unreserved characters, the sub-delimiters, ":", "@" and the separating "/" becomes
// "%" and two upper-case hex digits (so a space is "%20", "%" is "%25", "é" is "%C3%A9"). No
// trailing "/" is added, and none is kept. The URL of a relative path is a relative reference:
// the same encoding without "file://" (a ":" in its first name is encoded too, so that it cannot
// read as a scheme); its absolute string is that reference, since no base directory is known.
//
// A URL string parses when it is an RFC 3986 URI reference: not empty, made only of the
// unreserved and reserved characters and "%" followed by two hex digits, with a well-formed
// scheme where one is present, no second "#", and "[" and "]" only in the authority. Any other
// text gives no URL. A parsed URL has a file-system path when it is a "file" URL (scheme in any
// case) with an empty or "localhost" authority and an absolute path, or a reference with no
// scheme and no authority and a non-empty path; query and fragment are ignored. The path's
// percent-decoding must be well-formed UTF-8 with no zero byte.
#ifndef KORVANE_PLATFORM_NATIVE_H
#define KORVANE_PLATFORM_NATIVE_H

#include <cstdint>
#include <string_view>

namespace korvane::platform {

struct NativeString;
struct FileURL;

// Path styles, numbered as the platform numbers them.
enum class PathStyle : int { Slash = 0, Colon = 1 };

// The name of the volume the system starts from: the root "/" in the slash style.
inline constexpr std::u16string_view kStartupVolume = u"Macintosh HD";

// --- Strings ---

// A new immutable string holding a copy of `count` units (`units` may be null when count is 0).
const NativeString *createNativeString(const char16_t *units, uint32_t count);
// A new mutable string holding a copy of `count` units.
NativeString *createNativeMutableString(const char16_t *units, uint32_t count);
// A new immutable string with the same units as `source` (null gives null).
const NativeString *createNativeStringCopy(const NativeString *source);
// The string that holds no unit. A constant: releasing it does nothing.
const NativeString *emptyNativeString();

// The number of UTF-16 units; 0 for null.
uint32_t length(const NativeString *string);
// True for a string made by createNativeMutableString.
bool isMutable(const NativeString *string);
// Appends the units of `tail` to a mutable string; false (and nothing changes) when `target` is
// not mutable. The total must stay below 2^32 units (std::length_error otherwise). Invalidates
// what UTF8String gave for `target`.
bool append(NativeString *target, const NativeString *tail);

// Copies the string's units, first unit first, in the machine's byte order and with no
// byte-order mark, followed by one zero unit, into `buffer`, which holds `maxBytes` bytes.
// Returns true when they fit (2 x length + 2 <= maxBytes). Returns false, writing nothing, when
// they do not or when `string` is null.
bool copyUTF16Units(const NativeString *string, void *buffer, uint32_t maxBytes);
// The string's UTF-8 form followed by a zero byte, borrowed: valid while the string lives and,
// for a mutable string, until it next changes. A zero unit gives a zero byte, so a reader that
// stops at the first zero byte sees the text up to there. An unpaired surrogate is written in
// its three-byte form. Null gives "".
const char *UTF8String(const NativeString *string);

// --- URLs ---

// A new URL of the file that `path` names in the given style, or null when the path makes no
// URL (see above). Null `path` gives null.
const FileURL *createFileURLWithPath(const NativeString *path, PathStyle style);
// A new string holding the URL's file-system path in the given style, or null when the URL has
// none (see above).
const NativeString *copyFileSystemPath(const FileURL *url, PathStyle style);
// A new URL parsed from a URL string, or null when the text is not a valid URL (see above).
const FileURL *createURLWithString(const NativeString *string);
// The URL's whole text, borrowed from the URL.
const NativeString *absoluteString(const FileURL *url);

// --- Reference counts ---

// Takes one more reference; returns its argument. Null is ignored.
const NativeString *retain(const NativeString *string);
const FileURL *retain(const FileURL *url);
// Gives up one reference; the object is destroyed with its last one. Null is ignored.
void release(const NativeString *string);
void release(const FileURL *url);

}  // namespace korvane::platform

#endif
