// The kernels of the UTF conversions, by level of the one dispatcher (dispatch.h). Each kernel
// converts from position `i` as far as it can and returns where it stopped, at a character
// boundary, with `*out` advanced past what it wrote; it stops early near the end of the input
// and wherever it meets what it leaves to the plain code (ill-formed bytes, a zero byte, and at
// the SSE2 and AVX2 levels surrogates and four-byte sequences), and the caller goes on from there.
// The plain level has no kernels (null): the one-character steps of utf_rules.h do everything.
#ifndef KORVANE_UNICODE_UTF_ARCH_H
#define KORVANE_UNICODE_UTF_ARCH_H

#include <cstddef>
#include <cstdint>

#include "dispatch/dispatch.h"

namespace korvane {

struct UtfKernels {
    int level;
    std::size_t (*toUtf8)(const char16_t *units, std::size_t i, std::size_t count, char **out);
    std::size_t (*toUtf16)(const uint8_t *bytes, std::size_t i, std::size_t count, char16_t **out);
    // The UTF-8 length of all `count` units, or null to count with the plain loop.
    std::size_t (*utf8Length)(const char16_t *units, std::size_t count);
};

inline constexpr UtfKernels PLAIN_UTF_KERNELS = {dispatch::kPlainLevel, nullptr, nullptr, nullptr};

// The kernels of every level this build has (kernels/<architecture>/levels.cpp).
extern const dispatch::LevelTable<UtfKernels> UTF_KERNELS;

}  // namespace korvane

#endif
