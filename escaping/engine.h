// The escaper loop, written once. Every escaper and unescaper is this loop over a small policy
// (`Escaper` below) that names its stop set, its block operation, its reservation, its
// zero-result rule and its stop step:
//
//   1. An empty input gives 1, with nothing written (after the reservation, where that comes
//      first).
//   2. From position i, scan to the next stop j; append the run i..j with one append.
//   3. The first run: if it reaches the end, the input needs no change and the result is 0
//      (escapers whose result is never 0 append it instead); otherwise the one reservation is
//      made before it is appended. An input that begins with a stop makes no reservation.
//   4. At the stop, the stop step appends its output and says where reading goes on.
//   5. Past the first stop, where the buffer has room to spare, the escaper's block operation
//      takes whole blocks at a time and hands back where the loop goes on.
//
// A policy provides:
//   kReserveFirst       true: the reservation is made before anything else, for every input
//   reservation(size)   the capacity asked for
//   kZeroWhenUnchanged  true: an input that is one run gives 0
//   blocks(k, ob, src, i, size)   the block operation of kernel set k
//   next(k, src, i, size)         the scan for the next stop
//   put_run(k, ob, run, n)        appends a run (one append)
//   put_stop(ob, src, j, size)    appends the stop's output; returns where reading goes on
// The loop makes one policy object per call, so that what the scan for a run learns can serve
// the run's append (most policies are empty).
#ifndef KORVANE_ESCAPING_ENGINE_H
#define KORVANE_ESCAPING_ENGINE_H

#include <cstdint>

#include "buffer_append.h"
#include "kernels.h"
#include "korvane/escaping.h"

namespace korvane {

// What escapers have in common; a policy derives from it and replaces what differs.
struct EscaperDefaults {
    static constexpr bool kReserveFirst = false;
    static constexpr bool kZeroWhenUnchanged = true;
    // Escaping: 12/10 of the input size.
    static constexpr uint64_t reservation(uint64_t size) { return size * 12 / 10; }
    static void put_run(const EscapeKernels &, mox_buf *ob, const uint8_t *run, uint64_t n) {
        put_bytes(ob, run, n);
    }
};

// Unescaping reserves the input size.
struct UnescaperDefaults : EscaperDefaults {
    static constexpr uint64_t reservation(uint64_t size) { return size; }
};

template <class Escaper>
inline int run_escaper(mox_buf *ob, const uint8_t *src, uint64_t size) {
    const EscapeKernels &k = escape_kernels();
    Escaper e{};
    if constexpr (Escaper::kReserveFirst) mox_buf_try_grow(ob, Escaper::reservation(size), 1);
    if (size == 0) return 1;
    uint64_t i = 0;
    while (i < size) {
        // Past the reservation, whole blocks where the buffer has room.
        if (Escaper::kReserveFirst || i != 0) i = e.blocks(k, ob, src, i, size);
        const uint64_t j = e.next(k, src, i, size);
        if (j > i) {
            if (!Escaper::kReserveFirst && i == 0) {
                if (j == size && Escaper::kZeroWhenUnchanged) return 0;
                mox_buf_try_grow(ob, Escaper::reservation(size), 1);
            }
            e.put_run(k, ob, src + i, j - i);
        }
        if (j == size) break;
        i = e.put_stop(ob, src, j, size);
    }
    return 1;
}

}  // namespace korvane

#endif
