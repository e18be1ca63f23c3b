/*
 * Keeps one malloc block with its recorded size and replaces it only when a request exceeds that
 * size.
 */
#include "reusable_block.h"

#include <cstdlib>
#include <new>

void *ReusableBlock::reserve(std::size_t bytes) {
    // Zero bytes asked of an empty object pass the size test; the null test still sends them on to
    // malloc(1).
    if (bytes <= capacity_ && block_ != nullptr) return block_;
    void *fresh = std::malloc(bytes != 0 ? bytes : 1);
    if (fresh == nullptr) throw std::bad_alloc();
    std::free(block_);
    block_ = fresh;
    capacity_ = bytes;
    return block_;
}

void ReusableBlock::release() {
    std::free(block_);
    block_ = nullptr;
    capacity_ = 0;
}

char *ReusableBlock::take() {
    char *block = static_cast<char *>(block_);
    block_ = nullptr;
    capacity_ = 0;
    return block;
}

void ReusableBlock::adopt(char *block, std::size_t capacity) {
    // The held block is freed first, so `block` must not be that same block.
    release();
    block_ = block;
    capacity_ = block != nullptr ? capacity : 0;
}
