/*
 * Counts one thread's allocations and makes chosen ones return null. The wrapped C functions and
 * the replaced operators share the same helpers: an allocation is checked against the plan, then
 * made by the real allocator, then booked. The bookkeeping is one thread-local state that arm()
 * resets and disarm() reads out, so both must run on the thread under test.
 */
#include "tests/alloc/failing_allocator.h"

#include <malloc.h>

#include <cstddef>
#include <new>

extern "C" {
// Under --wrap the linker binds these names to the original functions, so calling them does not
// come back into the wrappers below.
void *__real_malloc(std::size_t size);
void *__real_calloc(std::size_t count, std::size_t size);
void *__real_realloc(void *block, std::size_t size);
void __real_free(void *block);
}

namespace failing_allocator {
namespace {

struct State {
    bool armed;
    int suspended;
    bool persistent;
    long failAt;
    long attempts;
    long failed;
    long live;
    std::size_t largest;
    long long bytes;  // usable bytes of the blocks allocated and not released since arm()
    long long peak;   // the most `bytes` has been
};
thread_local State state{};

bool counting() {
    return state.armed && state.suspended == 0;
}

// A block of this thread's count came or went.
void held(void *block, long long sign) {
    // The usable size can exceed the size asked for; using it both ways lets a release take off
    // what the allocation added. It is read from the block, so call this before freeing.
    if (block == nullptr || !counting()) return;
    state.bytes += sign * static_cast<long long>(malloc_usable_size(block));
    if (state.bytes > state.peak) state.peak = state.bytes;
}

// Counts one allocation of `size` bytes; true when it is to fail.
bool nextFails(std::size_t size) {
    if (!counting()) return false;
    ++state.attempts;
    if (size > state.largest) state.largest = size;
    // With failAt 3, attempt 3 alone fails; with persistent set, attempts 4, 5 and later fail too.
    const bool fails = state.failAt != 0 && (state.attempts == state.failAt ||
                                             (state.persistent && state.attempts > state.failAt));
    if (fails) ++state.failed;
    return fails;
}

void *allocate(std::size_t size) {
    if (nextFails(size)) return nullptr;
    // Zero becomes one because malloc(0) may return null, which operator new would take for a
    // failure.
    void *block = __real_malloc(size != 0 ? size : 1);
    if (block != nullptr && counting()) ++state.live;
    held(block, 1);
    return block;
}

void release(void *block) {
    if (block == nullptr) return;
    if (counting()) --state.live;
    held(block, -1);
    __real_free(block);
}

}  // namespace

void arm(long fail_at, bool persistent) {
    // The values follow State's field order. The suspend depth is reset too, so call this with no
    // Suspend alive.
    state = State{true, 0, persistent, fail_at, 0, 0, 0, 0, 0, 0};
}

void failNext(long k, bool persistent) {
    // Turns a relative count into an absolute one: after 7 attempts, a k of 2 fails the 9th.
    state.failAt = k == 0 ? 0 : state.attempts + k;
    state.persistent = persistent;
}

void stopFailing() {
    state.failAt = 0;
}

long attempts() {
    return state.attempts;
}

Report disarm() {
    state.armed = false;
    return {state.attempts, state.failed, state.live, state.largest, state.peak};
}

Suspend::Suspend() {
    // A depth, not a flag, so that the end of a nested Suspend does not resume counting.
    ++state.suspended;
}
Suspend::~Suspend() {
    --state.suspended;
}

}  // namespace failing_allocator

using failing_allocator::allocate;
using failing_allocator::release;

extern "C" {

void *__wrap_malloc(std::size_t size) {
    return allocate(size);
}

void *__wrap_calloc(std::size_t count, std::size_t size) {
    if (failing_allocator::nextFails(count * size)) return nullptr;
    void *block = __real_calloc(count, size);
    if (block != nullptr && failing_allocator::counting()) ++failing_allocator::state.live;
    failing_allocator::held(block, 1);
    return block;
}

void *__wrap_realloc(void *block, std::size_t size) {
    if (failing_allocator::nextFails(size)) return nullptr;  // the old block stays, as on failure
    // Counted as released before it moves (a large block's pages move, they are not copied).
    const long long before =
        block != nullptr ? static_cast<long long>(malloc_usable_size(block)) : 0;
    void *moved = __real_realloc(block, size);
    // Resizing a block leaves the number of live blocks alone; only a null block makes this a new
    // one.
    if (moved != nullptr && block == nullptr && failing_allocator::counting()) {
        ++failing_allocator::state.live;
    }
    if (moved != nullptr && failing_allocator::counting()) {
        failing_allocator::state.bytes -= before;
        failing_allocator::held(moved, 1);
    }
    return moved;
}

void __wrap_free(void *block) {
    release(block);
}

}  // extern "C"

void *operator new(std::size_t size) {
    // Bypasses malloc, so that one new counts as one attempt.
    void *block = allocate(size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}
void *operator new[](std::size_t size) {
    void *block = allocate(size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    return allocate(size);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
    return allocate(size);
}
void operator delete(void *block) noexcept {
    release(block);
}
void operator delete[](void *block) noexcept {
    release(block);
}
void operator delete(void *block, std::size_t) noexcept {
    release(block);
}
void operator delete[](void *block, std::size_t) noexcept {
    release(block);
}
// Runs when a constructor throws after a nothrow new has succeeded.
void operator delete(void *block, const std::nothrow_t &) noexcept {
    release(block);
}
void operator delete[](void *block, const std::nothrow_t &) noexcept {
    release(block);
}
