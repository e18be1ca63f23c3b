// Fatal assertions for caller errors in the library: always on, whatever NDEBUG says, and
// reported with the failed expression as the C runtime's assert reports it.
#ifndef KORVANE_ESCAPING_FATAL_H
#define KORVANE_ESCAPING_FATAL_H

#include <cassert>
#include <cstdio>
#include <cstdlib>

#if defined(__GLIBC__)
// Declared here too: <assert.h> leaves it out when NDEBUG is set.
extern "C" [[noreturn]] void __assert_fail(const char *assertion, const char *file,
                                           unsigned int line, const char *function) noexcept;
#define KORVANE_FATAL_UNLESS(expr) \
    ((expr) ? static_cast<void>(0) : __assert_fail(#expr, __FILE__, __LINE__, __func__))
#else
#define KORVANE_FATAL_UNLESS(expr)                                                             \
    ((expr) ? static_cast<void>(0)                                                             \
            : (std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", __FILE__, __LINE__, \
                            __func__, #expr),                                                  \
               std::abort()))
#endif

#endif
