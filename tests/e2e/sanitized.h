// KORVANE_TEST_SANITIZED: defined when this test binary runs under AddressSanitizer or
// ThreadSanitizer. Both reserve terabytes of shadow address space, so a test that limits the
// address space (RLIMIT_AS) cannot run under them, and their allocators abort instead of
// failing an allocation.
#ifndef KORVANE_TESTS_E2E_SANITIZED_H
#define KORVANE_TESTS_E2E_SANITIZED_H

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KORVANE_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KORVANE_TEST_SANITIZED 1
#endif
#endif

#endif
