// Calling an escaper the way the command layer does, for the escaper tests.
#ifndef KORVANE_TESTS_UNIT_ESCAPER_CALL_H
#define KORVANE_TESTS_UNIT_ESCAPER_CALL_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include "korvane/escaping.h"

namespace korvane_test {

using Escaper = int (*)(mox_buf *ob, const uint8_t *src, uint64_t size);

struct Call {
    int result;
    std::string output;  // what the call appended
    bool untouched;      // the buffer still owns nothing: no append, no reservation
    uint64_t capacity;   // the buffer's capacity after the call
};

// Runs `escape` over `input` into a fresh buffer.
inline Call call(Escaper escape, std::string_view input) {
    mox_buf buf;
    mox_buf_init(&buf, 0);
    const int r = escape(&buf, reinterpret_cast<const uint8_t *>(input.data()), input.size());
    Call c{r, std::string(buf.bytes, buf.length), buf.bytes == mox_buf__initbuf, buf.capacity};
    mox_buf_free(&buf);
    return c;
}

// Bytes made readable for failure messages: printable ASCII as it is, the rest as \xNN.
inline std::string shown(std::string_view bytes) {
    std::string out;
    for (unsigned char b : bytes) {
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            out.push_back(static_cast<char>(b));
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        }
    }
    return out;
}

// Runs `escape` over the first `size` bytes of `whole`, so that the bytes after them are real
// bytes an escaper could wrongly read (a copy of the prefix would end in a NUL instead).
inline Call callOnPrefix(Escaper escape, std::string_view whole, std::size_t size) {
    return call(escape, whole.substr(0, size));
}

// Every prefix of `whole`, read in place, gives what a copy of it gives: the escaper reads
// exactly its `size` bytes. The copy sits in a block of exactly its size, so that a read past
// the end is also an error that the address sanitizer reports.
inline void expectReadsOnlyItsSize(Escaper escape, std::string_view whole) {
    for (std::size_t n = 0; n <= whole.size(); ++n) {
        const Call inPlace = callOnPrefix(escape, whole, n);
        const std::unique_ptr<char[]> exact(new char[n]);
        std::memcpy(exact.get(), whole.data(), n);
        const Call copied = call(escape, std::string_view(exact.get(), n));
        EXPECT_EQ(inPlace.result, copied.result) << shown(whole) << " cut at " << n;
        EXPECT_EQ(shown(inPlace.output), shown(copied.output)) << shown(whole) << " cut at " << n;
    }
}

// What a caller ends up with: the output for 1, the input itself for 0.
inline std::string finalText(Escaper escape, std::string_view input) {
    const Call c = call(escape, input);
    return c.result != 0 ? c.output : std::string(input);
}

// The capacity a fresh buffer has after one reservation of `needed` bytes.
inline uint64_t capacityAfterReserving(uint64_t needed) {
    mox_buf buf;
    mox_buf_init(&buf, 0);
    mox_buf_try_grow(&buf, needed, 1);
    const uint64_t capacity = buf.capacity;
    mox_buf_free(&buf);
    return capacity;
}

// A random input of up to `max_length` bytes: three bytes in four from `favoured` (the bytes
// the escaper under test acts on), the rest any byte at all.
inline std::string randomBytes(std::mt19937 &rng, std::string_view favoured,
                               std::size_t max_length) {
    std::uniform_int_distribution<std::size_t> length(0, max_length);
    std::uniform_int_distribution<std::size_t> pick(0, favoured.size() - 1);
    std::uniform_int_distribution<int> anyByte(0, 255);
    std::uniform_int_distribution<int> quarter(0, 3);
    std::string s(length(rng), '\0');
    for (char &c : s) {
        c = quarter(rng) != 0 ? favoured[pick(rng)] : static_cast<char>(anyByte(rng));
    }
    return s;
}

}  // namespace korvane_test

#endif
