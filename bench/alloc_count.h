// A counting allocator for the benchmark binary: malloc and its family are replaced by wrappers
// around glibc's own allocator that, while counting is on for the calling thread, add up the
// bytes of the blocks that are live and remember the highest total. The plug-in and the library
// allocate through the same functions, so their peak memory during one command can be read off.
#ifndef KORVANE_BENCH_ALLOC_COUNT_H
#define KORVANE_BENCH_ALLOC_COUNT_H

#include <cstdint>

namespace korvane_bench {

// Starts counting on this thread from zero.
void countingBegin();
// Stops counting; returns the highest number of live bytes since countingBegin().
int64_t countingEnd();

// Leaves allocations out of the count for its lifetime (the host's own work).
class CountingPause {
  public:
    CountingPause();
    ~CountingPause();
    CountingPause(const CountingPause &) = delete;
    CountingPause &operator=(const CountingPause &) = delete;

  private:
    bool was_;
};

}  // namespace korvane_bench

#endif
