// Memory that one thread's commands reuse from call to call: the blocks a command needs for
// its input's UTF-8 form, its byte buffer and its output's UTF-16 form stay with the thread
// after the command, up to a bound, so that the next command asks neither the allocator nor
// the kernel for fresh pages. Blocks beyond the bound are released when the command ends; a
// thread's blocks are released when it ends, and every thread's when the module is unloaded.
#ifndef KORVANE_PLUGIN_SCRATCH_H
#define KORVANE_PLUGIN_SCRATCH_H

#include <cstddef>

#include "reusable_block.h"

namespace korvane {

struct CommandScratch {
    ReusableBlock text;    // the input's UTF-8 form, then the output's UTF-16 form
    ReusableBlock buffer;  // the byte buffer's block, handed to the escaper empty
    // A command is using the blocks: a command run from inside it (a host that runs one from
    // its callback) takes memory of its own.
    bool inUse = false;
    // The registry's list of every thread's scratch.
    CommandScratch *previous = nullptr;
    CommandScratch *next = nullptr;
};

// The most bytes one thread keeps between commands: 1/512 of the physical memory, at least
// 4 MiB and at most 64 MiB.
std::size_t scratchBound();

// The scratch of one command: the calling thread's (made at its first command), or, where none
// can be kept for the thread (no memory for it) or a command of the thread is using it, one of
// the command's own. At the end of the command the thread's scratch is cut to the bound, the
// command's own released.
class ScratchLease {
  public:
    ScratchLease();
    ~ScratchLease();
    ScratchLease(const ScratchLease &) = delete;
    ScratchLease &operator=(const ScratchLease &) = delete;
    CommandScratch *operator->() { return scratch_; }

  private:
    CommandScratch own_;
    CommandScratch *scratch_;
};

// Releases the calling thread's scratch now (a later command makes it again).
void releaseThreadScratch();

// The bytes all threads keep between commands, and how many threads keep some.
struct ScratchTotals {
    std::size_t bytes;
    std::size_t threads;
};
ScratchTotals scratchTotals();

}  // namespace korvane

#endif
