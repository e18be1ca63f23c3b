// Conversions between the host's UTF-16 text and the UTF-8 bytes the escapers work on.
//
// The pair is lossless for every text: UTF-16 to UTF-8 writes each unpaired surrogate in its
// three-byte generalised form (0xED 0xA0-0xBF 0x80-0xBF), and UTF-8 to UTF-16 reads that form
// back as the surrogate unit. Any other ill-formed byte sequence becomes one U+FFFD per maximal
// ill-formed subpart, as the Unicode Standard recommends. Nothing is dropped, no byte-order mark
// is removed.
#ifndef KORVANE_UNICODE_UTF_H
#define KORVANE_UNICODE_UTF_H

#include <cstddef>
#include <string>

namespace korvane {

// Appends the UTF-8 form of `count` units to `out`. Zero units become zero bytes.
void appendUtf8FromUtf16(const char16_t *units, std::size_t count, std::string &out);

// Appends the UTF-16 form of `count` bytes to `out`, stopping before the first zero byte (a
// text ends at its first zero unit). Returns the number of bytes consumed.
std::size_t appendUtf16FromUtf8(const char *bytes, std::size_t count, std::u16string &out);

// The same conversions into memory the caller provides. Like every conversion here they run
// the fastest kernels the processor has (chosen once, at first use) and give exactly what the
// plain level gives (and what the tests' one-character oracle gives).
//
// Writes the UTF-8 form of `count` units at `out`, which has room for
// utf8LengthOfUtf16(units, count) bytes (3 * count always suffices); returns that length.
std::size_t utf8FromUtf16(const char16_t *units, std::size_t count, char *out);
// The number of bytes utf8FromUtf16 writes for these units.
std::size_t utf8LengthOfUtf16(const char16_t *units, std::size_t count);
// Writes the UTF-16 form of `count` bytes at `out`, which has room for `count` units, stopping
// before the first zero byte; returns the number of units written and sets `*consumed` to the
// number of bytes read (the offset of that zero byte, or `count`).
std::size_t utf16FromUtf8(const char *bytes, std::size_t count, char16_t *out,
                          std::size_t *consumed);

// The length of the longest prefix of the bytes that ends where utf16FromUtf8 ends a decision
// whatever bytes come after them: `count`, less a final lead byte and the continuation bytes
// after it when they fit its sequence but are too few for it (at most three bytes). Decoding
// that prefix, then the rest joined to the bytes that follow, gives the units of the whole.
std::size_t utf8CompletePrefix(const char *bytes, std::size_t count);

// True when the bytes are well-formed UTF-8 as the Unicode Standard defines it (no surrogate
// forms, no overlong forms, nothing above U+10FFFF).
bool isWellFormedUtf8(const char *bytes, std::size_t count);

// Length of the longest well-formed prefix (by the same rules): `count` for well-formed bytes,
// otherwise the offset of the first byte of the first sequence that is not well-formed.
std::size_t wellFormedUtf8Length(const char *bytes, std::size_t count);

}  // namespace korvane

#endif
