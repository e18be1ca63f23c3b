// Appends for the escapers' inner loops: the effect of mox_buf_put, with the common case (the
// reserved room suffices) done in place without a call. Growth, the out-of-memory state and
// the terminator behave exactly as mox_buf_put has them.
#ifndef KORVANE_ESCAPING_BUFFER_APPEND_H
#define KORVANE_ESCAPING_BUFFER_APPEND_H

#include <cstdint>
#include <cstring>

#include "korvane/escaping.h"

namespace korvane {

// Appends `len` bytes from `src`, which must not lie inside the buffer's own block.
inline void put_bytes(mox_buf *ob, const void *src, uint64_t len) {
    // A buffer in the empty or out-of-memory state has capacity 0 and takes the call.
    if (ob->capacity - ob->length > len) {
        std::memcpy(ob->bytes + ob->length, src, len);
        ob->length += len;
        ob->bytes[ob->length] = 0;
    } else {
        mox_buf_put(ob, src, len);
    }
}

// As put_bytes, for a run of the input: a run of at most 16 bytes is copied without a call,
// by two moves that overlap in the middle (on short inputs a call of memcpy costs more than
// the copy).
inline void put_run_bytes(mox_buf *ob, const uint8_t *src, uint64_t len) {
    if (len > 16 || ob->capacity - ob->length <= len) {
        put_bytes(ob, src, len);
        return;
    }
    char *dst = ob->bytes + ob->length;
    if (len >= 8) {
        uint64_t head, tail;
        std::memcpy(&head, src, 8);
        std::memcpy(&tail, src + len - 8, 8);
        std::memcpy(dst, &head, 8);
        std::memcpy(dst + len - 8, &tail, 8);
    } else if (len >= 4) {
        uint32_t head, tail;
        std::memcpy(&head, src, 4);
        std::memcpy(&tail, src + len - 4, 4);
        std::memcpy(dst, &head, 4);
        std::memcpy(dst + len - 4, &tail, 4);
    } else if (len != 0) {
        dst[0] = static_cast<char>(src[0]);
        dst[len / 2] = static_cast<char>(src[len / 2]);
        dst[len - 1] = static_cast<char>(src[len - 1]);
    }
    ob->length += len;
    ob->bytes[ob->length] = 0;
}

// Appends one byte, as mox_buf_putc does.
inline void put_byte(mox_buf *ob, uint8_t c) {
    if (ob->capacity - ob->length > 1) {
        ob->bytes[ob->length++] = static_cast<char>(c);
        ob->bytes[ob->length] = 0;
    } else {
        mox_buf_putc(ob, c);
    }
}

// Appends one or two bytes (`n`), each as mox_buf_putc appends it: where the room suffices for
// both, in place at once.
inline void put_bytes_one_by_one(mox_buf *ob, const uint8_t *bytes, uint8_t n) {
    if (ob->capacity - ob->length > 2) {
        ob->bytes[ob->length] = static_cast<char>(bytes[0]);
        ob->bytes[ob->length + 1] = static_cast<char>(bytes[1]);  // overwritten when n is 1
        ob->length += n;
        ob->bytes[ob->length] = 0;
    } else {
        for (uint8_t k = 0; k < n; ++k)
            put_byte(ob, bytes[k]);
    }
}

}  // namespace korvane

#endif
