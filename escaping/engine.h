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
//      takes whole blocks at a time and hands back where the loop goes on. On a rest too short
//      for blocks, the vector levels write it byte by byte through the escaper's texts
//      (put_by_texts), which hands back in the same way.
//
// A policy provides:
//   kReserveFirst       true: the reservation is made before anything else, for every input
//   reservation(size)   the capacity asked for
//   kZeroWhenUnchanged  true: an input that is one run gives 0
//   blocks(k, src, i, size, out, out_end)   the block operation of kernel set k, over the
//                       buffer's room (take_blocks)
//   next(k, src, i, size)         the scan for the next stop
//   put_run(k, ob, run, n)        appends a run (one append)
//   put_stop(ob, src, j, size)    appends the stop's output; returns where reading goes on
//   kTexts (optional)   the StopTexts that give every byte's output, for short inputs
// The loop makes one policy object per call, so that what the scan for a run learns can serve
// the run's append (most policies are empty).
#ifndef KORVANE_ESCAPING_ENGINE_H
#define KORVANE_ESCAPING_ENGINE_H

#include <cstdint>
#include <cstring>

#include "escaping/buffer_append.h"
#include "escaping/kernels.h"
#include "korvane/escaping.h"

namespace korvane {

// What escapers have in common; a policy derives from it and replaces what differs.
struct EscaperDefaults {
    static constexpr bool kReserveFirst = false;
    static constexpr bool kZeroWhenUnchanged = true;
    // Escaping: 12/10 of the input size.
    static constexpr uint64_t reservation(uint64_t size) { return size * 12 / 10; }
    static void put_run(const EscapeKernels &, mox_buf *ob, const uint8_t *run, uint64_t n) {
        put_run_bytes(ob, run, n);
    }
};

// Unescaping reserves the input size.
struct UnescaperDefaults : EscaperDefaults {
    static constexpr uint64_t reservation(uint64_t size) { return size; }
};

// A policy's block operation: the level's `Job` (a member of EscapeKernels) over `Description`.
template <auto Job, const auto &Description>
struct BlocksBy {
    static BlockEnd blocks(const EscapeKernels &k, const uint8_t *src, uint64_t i, uint64_t size,
                           uint8_t *out, uint8_t *out_end) {
        return (k.*Job)(Description, src, i, size, out, out_end);
    }
};

// A policy's scan: the next byte of `Stops`.
template <const ScanSet &Stops>
struct StopsAt {
    static uint64_t next(const EscapeKernels &k, const uint8_t *src, uint64_t i, uint64_t size) {
        return k.scan(Stops, src, i, size);
    }
};

// The one reservation: mox_buf_try_grow's effect, without the call where the capacity suffices
// (which it leaves as it is). A buffer in the out-of-memory state has capacity 0, and the call
// leaves it as it is too.
inline void reserve(mox_buf *ob, uint64_t needed) {
    if (needed > ob->capacity) mox_buf_try_grow(ob, needed, 1);
}

// The escaper's block operation from `i`, over the buffer's room from its end to its capacity:
// the operation writes there and hands back where it got to, and the buffer's length and
// terminator are set here, the one place that keeps the buffer.
template <class Escaper>
inline uint64_t take_blocks(const Escaper &e, const EscapeKernels &k, mox_buf *ob,
                            const uint8_t *src, uint64_t i, uint64_t size) {
    if (ob->capacity == 0) return i;  // the empty and out-of-memory states: no room
    auto *const base = reinterpret_cast<uint8_t *>(ob->bytes);
    const BlockEnd end = e.blocks(k, src, i, size, base + ob->length, base + ob->capacity);
    ob->length = static_cast<uint64_t>(end.out - base);
    base[ob->length] = 0;
    return end.in;
}

// A policy that names its texts (kTexts, the StopTexts its block operation reads) lets the loop
// take the rest of a short input past its first stop byte by byte through them.
template <class Escaper>
concept HasStopTexts = requires {
    Escaper::kTexts;
};

// The rest of an input that no vector level takes blocks of (shorter than two blocks of 64
// bytes) goes through the texts instead of the escaper's loop, where a block operation has
// done nothing.
inline constexpr uint64_t kTextsRestMax = 128;

// The rest of a short input from `i`, through the escaper's texts: each byte written as its
// text (a byte that is not a stop has itself) or by the texts' reader, straight into the
// buffer's room while a step's writes and the terminator fit, the way a block operation of the
// vector levels writes (there the escaper's own loop would not have grown the buffer either).
// `ByEights` (where stops are few enough for it to pay): eight bytes without a stop are copied
// at once. `Fixed`: the texts have no reader. Hands back where the room or the input ends, with
// everything before appended as the escaper's loop appends it.
template <bool ByEights, bool Fixed>
inline __attribute__((always_inline)) uint64_t put_by_texts(const StopTexts &t, mox_buf *ob,
                                                            const uint8_t *src, uint64_t i,
                                                            uint64_t size) {
    // Room a step needs: eight bytes copied, a text's 8-byte store or a reader's 16, and the
    // terminator.
    constexpr uint64_t kStepRoom = 17;
    if (ob->capacity - ob->length < kStepRoom) return i;  // also the empty and out-of-memory states
    auto *const base = reinterpret_cast<uint8_t *>(ob->bytes);
    uint8_t *out = base + ob->length;
    uint8_t *const limit = base + ob->capacity - kStepRoom;
    const uint8_t *const stop = t.stops->stop.data();
    const auto step = [&] {
        const uint8_t *text = t.text[src[i]];
        const uint8_t n = text[kStopTextMax];
        if (n != kStopNeedsReader) {
            std::memcpy(out, text, 8);
            out += n;
            ++i;
        } else {
            uint64_t next;
            out += t.reader(src, i, size, out, &next);
            i = next;
        }
    };
    if constexpr (Fixed) {
        // Texts alone (no reader): eight steps between two looks at the room. With 48 bytes
        // short of the limit, the room holds them: they move on by at most 7 bytes each, and
        // the last one's 8-byte store and the terminator end within 57 bytes.
        while (size - i >= 8 && limit - out >= 48) {
            for (unsigned k = 0; k < 8; ++k) {
                const uint8_t *text = t.text[src[i + k]];
                std::memcpy(out, text, 8);
                out += text[kStopTextMax];
            }
            i += 8;
        }
    }
    while (i < size && out <= limit) {
        if (!ByEights || size - i < 8) {
            step();
            continue;
        }
        const uint8_t *p = src + i;
        if ((stop[p[0]] | stop[p[1]] | stop[p[2]] | stop[p[3]] | stop[p[4]] | stop[p[5]] |
             stop[p[6]] | stop[p[7]]) == 0) {
            std::memcpy(out, p, 8);
            out += 8;
            i += 8;
            continue;
        }
        const uint64_t end = i + 8;
        while (i < end && out <= limit)
            step();
    }
    ob->length = static_cast<uint64_t>(out - base);
    *out = 0;
    return i;
}

template <class Escaper>
inline int run_escaper(mox_buf *ob, const uint8_t *src, uint64_t size) {
    const EscapeKernels &k = escape_kernels();
    Escaper e{};
    if constexpr (Escaper::kReserveFirst) reserve(ob, Escaper::reservation(size));
    if (size == 0) return 1;
    uint64_t i = 0;
    while (i < size) {
        // Past the reservation, whole blocks where the buffer has room and the input enough;
        // where they did nothing on a short rest, the rest through the texts (at the vector
        // levels: the plain level stays the escaper's loop alone, the reference the others are
        // held to).
        if (Escaper::kReserveFirst || i != 0) {
            const uint64_t from = i;
            if (size - i >= kBlocksMinInput) i = take_blocks(e, k, ob, src, i, size);
            if constexpr (HasStopTexts<Escaper>) {
                if (i == from && size - i < kTextsRestMax && k.level != dispatch::kPlainLevel) {
                    // Sets of half the bytes or more (percent-encoding) stop too often for a
                    // look at eight bytes at once to pay.
                    constexpr bool kByEights = count_nonzero(Escaper::kTexts.stops->stop) < 128;
                    constexpr bool kFixed = !Escaper::kTexts.has_reader;
                    i = put_by_texts<kByEights, kFixed>(Escaper::kTexts, ob, src, i, size);
                }
            }
        }
        const uint64_t j = e.next(k, src, i, size);
        if (j > i) {
            if (!Escaper::kReserveFirst && i == 0) {
                if (j == size && Escaper::kZeroWhenUnchanged) return 0;
                reserve(ob, Escaper::reservation(size));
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
