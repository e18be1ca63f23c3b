// Fatal assertions for caller errors in the library: always on, whatever NDEBUG says, and
// reported with the failed expression as the C runtime's assert reports it.
#ifndef KORVANE_ESCAPING_FATAL_H
#define KORVANE_ESCAPING_FATAL_H

#include <cassert>
#include <cstdio>
#include <cstdlib>

#if defined(__GLIBC__)
// Declared here too: <assert.h> leaves it out when NDEBUG is set. Without NDEBUG this is a
// redeclaration, and C++ allows [[noreturn]] on the first declaration only; the GNU attribute,
// which glibc's own declaration uses, has no such rule.
extern "C" __attribute__((__noreturn__)) void __assert_fail(const char *assertion, const char *file,
                                                            unsigned int line,
                                                            const char *function) noexcept;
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
