/*
 * Replaces the C allocation functions with wrappers that forward to glibc's __libc_ entry points
 * and keep a per-thread tally of live bytes and their peak. Allocations go through added(),
 * releases through removed(), and both do nothing unless the calling thread is counting. The other
 * aligned variants go through memalign, so a block is counted once.
 */
#include "bench/alloc_count.h"

#include <malloc.h>

#include <cerrno>
#include <cstddef>

extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *block, std::size_t size);
void __libc_free(void *block);
void *__libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

// Initial-exec thread-locals of the executable: reading them never allocates.
__thread bool tCounting = false;
__thread int64_t tLive = 0;
__thread int64_t tPeak = 0;

void added(void *block) {
    if (!tCounting || block == nullptr) return;
    // The usable size, not the requested one, is added, so removed() can subtract the same figure
    // from the pointer alone.
    tLive += static_cast<int64_t>(malloc_usable_size(block));
    if (tLive > tPeak) tPeak = tLive;
}

void removed(void *block) {
    if (!tCounting || block == nullptr) return;
    tLive -= static_cast<int64_t>(malloc_usable_size(block));
}

}  // namespace

namespace korvane_bench {

void countingBegin() {
    tLive = 0;
    tPeak = 0;
    tCounting = true;
}

int64_t countingEnd() {
    tCounting = false;
    return tPeak;
}

CountingPause::CountingPause() : was_(tCounting) {
    tCounting = false;
}

// Restoring the saved state rather than setting true lets pauses nest.
CountingPause::~CountingPause() {
    tCounting = was_;
}

}  // namespace korvane_bench

extern "C" {

void *malloc(std::size_t size) {
    void *block = __libc_malloc(size);
    added(block);
    return block;
}

void *calloc(std::size_t count, std::size_t size) {
    void *block = __libc_calloc(count, size);
    added(block);
    return block;
}

void *realloc(void *block, std::size_t size) {
    // The old size must be read before the call, which may release the block.
    removed(block);
    void *moved = __libc_realloc(block, size);
    // A null result for size 0 is not treated as failure, so nothing is added back.
    if (moved == nullptr && size != 0) {
        added(block);  // the old block stays
        return nullptr;
    }
    added(moved);
    return moved;
}

void free(void *block) {
    removed(block);
    __libc_free(block);
}

void *memalign(std::size_t alignment, std::size_t size) {
    void *block = __libc_memalign(alignment, size);
    added(block);
    return block;
}

void *aligned_alloc(std::size_t alignment, std::size_t size) {
    return memalign(alignment, size);
}

int posix_memalign(void **out, std::size_t alignment, std::size_t size) {
    // An alignment of 24 fails: 24 & 23 is 16, not zero.
    if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void *block = memalign(alignment, size);
    if (block == nullptr) return ENOMEM;
    *out = block;
    return 0;
}

void *valloc(std::size_t size) {
    return memalign(4096, size);
}

void *pvalloc(std::size_t size) {
    // Rounds up to whole 4096-byte pages: 5000 becomes 8192.
    return memalign(4096, (size + 4095) & ~static_cast<std::size_t>(4095));
}

}  // extern "C"
