// Plain byte-at-a-time loops doing an escaper's job, as a yardstick where no library peer does
// the same job: one table lookup and one store per input byte, into an output the caller
// allocates with room for the worst case.
#ifndef KORVANE_BENCH_REFERENCE_LOOPS_H
#define KORVANE_BENCH_REFERENCE_LOOPS_H

#include <cstddef>
#include <cstdint>

namespace korvane_bench {

// JavaScript string escaping: backslash before quotes and backslashes, line breaks as \n, the
// slash of "</" escaped. `out` has room for 2 * size bytes. Returns the output length.
std::size_t jsEscapeByteLoop(const uint8_t *src, std::size_t size, char *out);

// JavaScript string unescaping of \" \' \/ \\ and \n. `out` has room for size bytes.
std::size_t jsUnescapeByteLoop(const uint8_t *src, std::size_t size, char *out);

// HTML unescaping: numeric references and the named references of the library's entity table
// (looked up with its find_entity), everything else copied. `out` has room for size bytes.
std::size_t htmlUnescapeByteLoop(const uint8_t *src, std::size_t size, char *out);

// The short-text yardsticks (short_texts.cpp): a switch or one table lookup per byte, each doing
// one escaper's job into `out`, which has room for 12 * size bytes. Each returns the output
// length.

// HTML escaping of the five markup characters (the slash kept).
std::size_t htmlEscapeByteLoop(const uint8_t *src, std::size_t size, char *out);

// XML escaping: the five markup characters as references, well-formed UTF-8 of XML characters
// copied, every other byte or sequence as "?".
std::size_t xmlEscapeByteLoop(const uint8_t *src, std::size_t size, char *out);

// Percent-encoding of every byte that is not in `safe` (a 256-entry table, 1 for safe), a space
// as "+" where `plusForSpace`.
std::size_t percentEncodeByteLoop(const uint8_t *src, std::size_t size, char *out,
                                  const uint8_t *safe, bool plusForSpace);

// HREF escaping: "&" and "'" as references, every byte outside the HREF set as "%XX".
std::size_t hrefEscapeByteLoop(const uint8_t *src, std::size_t size, char *out);

// Percent-decoding of "%XX", and of "+" as a space where `plusIsSpace`. `out` has room for size
// bytes.
std::size_t percentDecodeByteLoop(const uint8_t *src, std::size_t size, char *out,
                                  bool plusIsSpace);

}  // namespace korvane_bench

#endif
