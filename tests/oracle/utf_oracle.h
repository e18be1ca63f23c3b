// The oracle of the UTF conversions, for tests, fuzzers and the benchmark: the plain converters,
// one character at a time, that every level of the library's converters must equal.
#ifndef KORVANE_TESTS_ORACLE_UTF_ORACLE_H
#define KORVANE_TESTS_ORACLE_UTF_ORACLE_H

#include <cstddef>
#include <string>

namespace korvane {

// As appendUtf8FromUtf16 (utf.h).
void appendUtf8FromUtf16Plain(const char16_t *units, std::size_t count, std::string &out);
// As appendUtf16FromUtf8 (utf.h).
std::size_t appendUtf16FromUtf8Plain(const char *bytes, std::size_t count, std::u16string &out);

}  // namespace korvane

#endif
