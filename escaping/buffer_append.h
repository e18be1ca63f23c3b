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
