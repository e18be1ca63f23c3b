// The kernels of the UTF conversions, by level of the one dispatcher (dispatch.h). Each kernel
// converts from position `i` as far as it can and returns where it stopped, at a character
// boundary, with `*out` advanced past what it wrote; it stops early near the end of the input
// and wherever it meets what it leaves to the plain code (ill-formed bytes, a zero byte, and at
// the SSE2 level everything but ASCII), and the caller goes on from there. The plain level has
// no kernels (null): the one-character steps of utf_rules.h do everything.
#ifndef KORVANE_UNICODE_UTF_ARCH_H
#define KORVANE_UNICODE_UTF_ARCH_H

#include <cstddef>
#include <cstdint>

#include "dispatch/dispatch.h"

namespace korvane {

struct UtfKernels {
    int level;
    std::size_t (*to_utf8)(const char16_t *units, std::size_t i, std::size_t count, char **out);
    std::size_t (*to_utf16)(const uint8_t *bytes, std::size_t i, std::size_t count, char16_t **out);
    // The UTF-8 length of all `count` units, or null to count with the plain loop.
    std::size_t (*utf8_length)(const char16_t *units, std::size_t count);
};

inline constexpr UtfKernels PLAIN_UTF_KERNELS = {dispatch::kPlainLevel, nullptr, nullptr, nullptr};

// The kernel set of each vector level, one instantiation file each (kernels/<level>.cpp), in
// the builds for its architecture (KORVANE_UTF_X86_64, KORVANE_UTF_AARCH64).
extern const UtfKernels SSE2_UTF_KERNELS;
extern const UtfKernels AVX2_UTF_KERNELS;
extern const UtfKernels AVX512_UTF_KERNELS;
extern const UtfKernels NEON_UTF_KERNELS;

// The kernels of every level this build has, by level.
extern const dispatch::LevelTable<UtfKernels> UTF_KERNELS;

}  // namespace korvane

#endif
