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

}  // namespace korvane_bench

#endif
