// An allocator that fails on request, for the allocation-failure tests.
//
// This binary replaces operator new and delete (every call of the process reaches them, those
// made inside the C++ runtime included) and is linked with --wrap for malloc, calloc, realloc
// and free (the calls that the statically linked plug-in and library code make, the byte
// buffer's among them). Both end in the C runtime's allocator, or in the sanitizer's where one
// is linked, so LeakSanitizer still sees every block.
//
// Only the calling thread's allocations between arm() and disarm() are counted and failed, and
// none made inside a Suspend (the host's side of a callback).
#ifndef KORVANE_TESTS_ALLOC_FAILING_ALLOCATOR_H
#define KORVANE_TESTS_ALLOC_FAILING_ALLOCATOR_H

#include <cstddef>

namespace failing_allocator {

// Starts counting this thread's allocations. The `fail_at`-th one (from 1; 0 fails none) fails,
// and with `persistent` every one after it fails too.
void arm(long fail_at, bool persistent);

// From now on, the `k`-th allocation (from 1; 0 fails none) fails, and with `persistent` every
// one after it too. Counting goes on as before.
void failNext(long k, bool persistent);
// Allocations stop failing; counting goes on.
void stopFailing();
// Allocations asked for since arm().
long attempts();

struct Report {
    long attempts;        // allocations asked for
    long failed;          // of which failed
    long live;            // blocks allocated and not released since arm()
    std::size_t largest;  // bytes of the largest allocation asked for
    long long peak;       // the most bytes held at once in blocks allocated since arm()
};
Report disarm();

// While one lives, this thread's allocations are neither counted nor failed.
class Suspend {
  public:
    Suspend();
    ~Suspend();
    Suspend(const Suspend &) = delete;
    Suspend &operator=(const Suspend &) = delete;
};

}  // namespace failing_allocator

#endif
