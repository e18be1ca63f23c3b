// The growable, always zero-terminated byte buffer that every escaper writes into.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "escaping/fatal.h"
#include "korvane/escaping.h"

extern "C" {

// Manages the storage of one buffer record: a pointer, a length and a capacity. Capacity 0 means
// no block is owned, and `bytes` then points at one of two shared one-byte sentinels, so it still
// reads as an empty string. Appends ask mox_buf_try_grow for room including the terminator, then
// write the bytes, move the length and write the zero. A failed growth in an append frees the
// block and leaves the out-of-memory sentinel, which makes later growth fail until the record is
// freed or initialised again.
char mox_buf__initbuf[1] = {0};
char mox_buf__oom[1] = {0};

}  // extern "C"

namespace {

// The state is the sentinel's address, not its content: both sentinels hold the same zero byte.
bool is_oom(const mox_buf *buf) {
    return buf->bytes == mox_buf__oom;
}

// Out-of-memory state: the block is gone and the record claims no storage, so nothing can
// read or write through `bytes` beyond the sentinel's single byte.
void enter_oom(mox_buf *buf) {
    if (buf->capacity != 0 && !is_oom(buf)) std::free(buf->bytes);
    buf->bytes = mox_buf__oom;
    buf->capacity = 0;
    buf->length = 0;
}

// Frees nothing, so a caller must already have released or handed over the block.
void make_empty(mox_buf *buf) {
    buf->bytes = mox_buf__initbuf;
    buf->capacity = 0;
    buf->length = 0;
}

// a + b + 1, or UINT64_MAX (a size no growth can reach) when that does not fit.
uint64_t sum_plus_one(uint64_t a, uint64_t b) {
    uint64_t total;
    // A total of UINT64_MAX is caught too: adding 1 would wrap to 0, which mox_buf_try_grow would
    // take as already satisfied.
    if (__builtin_add_overflow(a, b, &total) || total == UINT64_MAX) return UINT64_MAX;
    return total + 1;
}

}  // namespace

extern "C" {

void mox_buf_init(mox_buf *buf, uint64_t reserve) {
    make_empty(buf);
    if (reserve != 0) mox_buf_try_grow(buf, reserve, 1);
}

int mox_buf_is_oom(const mox_buf *buf) {
    return is_oom(buf) ? 1 : 0;
}

// Returns 0 once the capacity is at least `needed`, else -1. With `oom_on_failure` 0 a failed
// growth leaves the record and its block as they were, since realloc keeps the old block when it
// fails.
int mox_buf_try_grow(mox_buf *buf, uint64_t needed, int oom_on_failure) {
    if (is_oom(buf)) return -1;
    if (needed <= buf->capacity) return 0;

    // A first allocation starts at the size asked for; later ones grow in steps from the capacity.
    // Capacity 16 with 40 needed goes 16, 24, 36, 54 and is then rounded up to 56.
    uint64_t size = buf->capacity != 0 ? buf->capacity : needed;
    bool representable = true;
    while (size < needed) {
        // Grow by one half, rounded up.
        if (__builtin_add_overflow(size, size - size / 2, &size)) {
            representable = false;
            break;
        }
    }
    // Rounding up to a multiple of 8 would wrap for the topmost sizes.
    if (representable && size > UINT64_MAX - 7) representable = false;
    size = (size + 7) & ~static_cast<uint64_t>(7);

    void *block = nullptr;
    if (representable && size <= SIZE_MAX) {
        block = buf->capacity != 0 ? std::realloc(buf->bytes, size) : std::malloc(size);
    }
    if (block == nullptr) {
        if (oom_on_failure) enter_oom(buf);
        return -1;
    }
    buf->bytes = static_cast<char *>(block);
    buf->capacity = size;
    if (buf->length >= buf->capacity) buf->length = buf->capacity - 1;
    buf->bytes[buf->length] = 0;
    return 0;
}

void mox_buf_free(mox_buf *buf) {
    if (buf == nullptr) return;
    if (buf->capacity != 0 && !is_oom(buf) && buf->bytes != mox_buf__initbuf) std::free(buf->bytes);
    make_empty(buf);
}

void mox_buf_clear(mox_buf *buf) {
    buf->length = 0;
    // Without an owned block `bytes` is a shared sentinel, which is not written.
    if (buf->capacity != 0) buf->bytes[0] = 0;
}

int mox_buf_set(mox_buf *buf, const void *src, uint64_t len) {
    if (src == nullptr || len == 0) {
        mox_buf_clear(buf);
        return 0;
    }
    if (src == buf->bytes) {
        // Truncation in place: the new terminator must fall inside the owned block.
        if (len >= buf->capacity) return -1;
    } else {
        if (mox_buf_try_grow(buf, sum_plus_one(len, 0), 1) != 0) return -1;
        std::memmove(buf->bytes, src, len);
    }
    buf->length = len;
    buf->bytes[len] = 0;
    return 0;
}

int mox_buf_sets(mox_buf *buf, const char *str) {
    return mox_buf_set(buf, str, str != nullptr ? std::strlen(str) : 0);
}

int mox_buf_putc(mox_buf *buf, int c) {
    // Room for the new byte and the terminator: at length 7 and capacity 8, 9 bytes are needed and
    // the block grows to 16.
    if (mox_buf_try_grow(buf, sum_plus_one(buf->length, 1), 1) != 0) return -1;
    buf->bytes[buf->length++] = static_cast<char>(c);
    buf->bytes[buf->length] = 0;
    return 0;
}

int mox_buf_put(mox_buf *buf, const void *src, uint64_t len) {
    if (mox_buf_try_grow(buf, sum_plus_one(buf->length, len), 1) != 0) return -1;
    // The guard lets `src` be null for an empty append, which still leaves an owned, terminated
    // block.
    if (len != 0) std::memmove(buf->bytes + buf->length, src, len);
    buf->length += len;
    buf->bytes[buf->length] = 0;
    return 0;
}

int mox_buf_puts(mox_buf *buf, const char *string) {
    KORVANE_FATAL_UNLESS(string);
    return mox_buf_put(buf, string, std::strlen(string));
}

int mox_buf_vprintf(mox_buf *buf, const char *format, va_list args) {
    // A first guess at the output size; the loop corrects it when it is too small.
    uint64_t target = buf->length + 2 * static_cast<uint64_t>(std::strlen(format));
    if (target > buf->capacity && mox_buf_try_grow(buf, target, 1) != 0) return -1;
    for (;;) {
        const uint64_t room = buf->capacity - buf->length;
        va_list copy;
        // vsnprintf uses up its argument list, and a second pass needs it again.
        va_copy(copy, args);
        // With no room (no block owned) nothing is written, not even through `bytes`.
        const int n =
            std::vsnprintf(room != 0 ? buf->bytes + buf->length : nullptr, room, format, copy);
        va_end(copy);
        if (n < 0) {
            enter_oom(buf);
            return -1;
        }
        // Strictly greater, because `n` leaves out the terminator. Otherwise the buffer grows to
        // the exact need and the text is formatted again over the cut-off attempt.
        if (room > static_cast<uint64_t>(n)) {
            buf->length += static_cast<uint64_t>(n);
            return 0;
        }
        if (mox_buf_try_grow(buf, sum_plus_one(buf->length, static_cast<uint64_t>(n)), 1) != 0) {
            return -1;
        }
    }
}

int mox_buf_printf(mox_buf *buf, const char *format, ...) {
    va_list args;
    va_start(args, format);
    const int result = mox_buf_vprintf(buf, format, args);
    va_end(args);
    return result;
}

void mox_buf_copy_cstr(char *data, uint64_t datasize, const mox_buf *buf) {
    KORVANE_FATAL_UNLESS(data && datasize && buf);
    data[0] = 0;
    if (buf->length == 0 || buf->capacity == 0) return;
    // Longer content is cut to leave room for the terminator: a `datasize` of 4 takes at most 3
    // bytes.
    const uint64_t n = buf->length < datasize - 1 ? buf->length : datasize - 1;
    std::memcpy(data, buf->bytes, n);
    data[n] = 0;
}

void mox_buf_swap(mox_buf *a, mox_buf *b) {
    const mox_buf t = *a;
    *a = *b;
    *b = t;
}

// The caller now owns the block and releases it with free. An out-of-memory buffer gives null and
// stays in that state.
char *mox_buf_detach(mox_buf *buf) {
    if (buf->capacity == 0 || is_oom(buf)) return nullptr;
    char *block = buf->bytes;
    make_empty(buf);
    return block;
}

// Takes ownership of `block`, which must be zero-terminated and come from malloc or realloc, since
// later growth reallocates it.
void mox_buf_attach(mox_buf *buf, char *block, uint64_t block_size) {
    mox_buf_free(buf);
    if (block == nullptr) {
        mox_buf_try_grow(buf, block_size, 1);
        return;
    }
    buf->bytes = block;
    buf->length = std::strlen(block);
    buf->capacity = (block_size == 0 || block_size < buf->length) ? buf->length + 1 : block_size;
}

// Orders by unsigned bytes, then by length, so "ab" comes before "abc"; only the sign of the
// result has meaning.
int mox_buf_cmp(const mox_buf *a, const mox_buf *b) {
    const uint64_t common = a->length < b->length ? a->length : b->length;
    if (common != 0) {
        const int r = std::memcmp(a->bytes, b->bytes, common);
        if (r != 0) return r;
    }
    if (a->length < b->length) return -1;
    if (a->length > b->length) return 1;
    return 0;
}

}  // extern "C"
