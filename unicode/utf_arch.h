// What a processor-specific kernel file offers the UTF conversions (utf_x86.cpp; utf_portable.cpp
// has none). Each kernel converts from position `i` as far as it can and returns where it
// stopped, at a character boundary, with `*out` advanced past what it wrote; it stops early
// near the end of the input and wherever it meets what only the plain code handles (surrogates,
// four-byte sequences, ill-formed bytes, a zero byte), and the caller goes on from there.
#ifndef KORVANE_VALUES_UTF_ARCH_H
#define KORVANE_VALUES_UTF_ARCH_H

#include <cstddef>
#include <cstdint>

namespace korvane {

struct UtfKernels {
    int level;
    std::size_t (*toUtf8)(const char16_t *units, std::size_t i, std::size_t count, char **out);
    std::size_t (*toUtf16)(const uint8_t *bytes, std::size_t i, std::size_t count, char16_t **out);
    // The UTF-8 length of all `count` units, or null to count with the plain loop.
    std::size_t (*utf8Length)(const char16_t *units, std::size_t count);
};

namespace arch {

// Highest level this processor runs: 0 (plain only), 1 (16 bytes a step) or 2 (32 bytes).
int bestUtfLevel();
// The kernels of a level from 1 to bestUtfLevel(), or null.
const UtfKernels *utfKernelsForLevel(int level);

}  // namespace arch
}  // namespace korvane

#endif
