// The UTF kernels of x86-64, one file per job (to_utf8.cpp, to_utf16.cpp); levels.cpp makes the
// sets. Each kernel is described in utf_arch.h.
#ifndef KORVANE_UNICODE_KERNELS_X86_X86_H
#define KORVANE_UNICODE_KERNELS_X86_X86_H

#include <cstddef>
#include <cstdint>

namespace korvane::utf_x86 {

std::size_t toUtf8Sse2(const char16_t *units, std::size_t i, std::size_t count, char **out);
std::size_t toUtf8Avx2(const char16_t *units, std::size_t i, std::size_t count, char **out);
std::size_t utf8LengthAvx2(const char16_t *units, std::size_t count);
std::size_t toUtf8Avx512(const char16_t *units, std::size_t i, std::size_t count, char **out);
std::size_t utf8LengthAvx512(const char16_t *units, std::size_t count);
std::size_t toUtf16Sse2(const uint8_t *bytes, std::size_t i, std::size_t count, char16_t **out);
std::size_t toUtf16Avx2(const uint8_t *bytes, std::size_t i, std::size_t count, char16_t **out);
std::size_t toUtf16Avx512(const uint8_t *bytes, std::size_t i, std::size_t count, char16_t **out);

}  // namespace korvane::utf_x86

#endif
