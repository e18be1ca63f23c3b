// Raw memory that a caller reuses for one purpose from call to call, so that a block of the
// right size is not asked of the allocator (and its pages of the kernel) every time.
#ifndef KORVANE_VALUES_REUSABLE_BLOCK_H
#define KORVANE_VALUES_REUSABLE_BLOCK_H

#include <cstddef>

class ReusableBlock {
  public:
    ReusableBlock() = default;
    ~ReusableBlock() { release(); }
    ReusableBlock(const ReusableBlock &) = delete;
    ReusableBlock &operator=(const ReusableBlock &) = delete;

    // At least `bytes` bytes, aligned for any type. What the block held is not kept: a block too
    // small is replaced (the new one is allocated before the old one is released). Raises
    // std::bad_alloc, leaving the block as it was.
    void *reserve(std::size_t bytes);
    std::size_t capacity() const { return capacity_; }
    // Gives the block back to the allocator.
    void release();

    // The block leaves (the caller owns it, a malloc block) or comes in (a malloc block of
    // `capacity` bytes, or null), for code that grows it on its own, as the byte buffer does.
    char *take();
    void adopt(char *block, std::size_t capacity);

  private:
    void *block_ = nullptr;
    std::size_t capacity_ = 0;
};

#endif
