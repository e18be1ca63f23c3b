// The byte buffer: growth sequence, states, and every operation's contract.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "korvane/escaping.h"

namespace {

// Takes `length` bytes and does not stop at a zero byte. The terminator is not part of it, which
// is why some tests also compare `bytes` as a C string.
std::string content(const mox_buf &b) {
    return std::string(b.bytes, b.length);
}

// Frees the buffer even when a failed ASSERT leaves the test early. Do not copy one: both copies
// would free the same block.
struct Buf {
    mox_buf b;
    Buf() { mox_buf_init(&b, 0); }
    ~Buf() { mox_buf_free(&b); }
};

// A fresh buffer and one that ran out of memory both read as "", so only the address in `bytes`
// tells the two states apart. That is why the two sentinels must be distinct.
TEST(Buffer, FreshBufferOwnsNothing) {
    Buf buf;
    EXPECT_EQ(buf.b.bytes, mox_buf__initbuf);
    EXPECT_EQ(buf.b.capacity, 0u);
    EXPECT_EQ(buf.b.length, 0u);
    EXPECT_STREQ(buf.b.bytes, "");
    EXPECT_NE(mox_buf__initbuf, mox_buf__oom);
}

// The rows fit one rule: take the larger of the request and one and a half times the old capacity,
// then round up to a multiple of 8. From 24, a request for 25 gives 36, rounded to 40; from 8, a
// request for 17 exceeds 12 and gives 24.
TEST(Buffer, GrowthSequence) {
    struct Case {
        uint64_t first;   // first growth from empty
        uint64_t then;    // growth requested after it
        uint64_t expect;  // resulting capacity
    } cases[] = {
        {1, 0, 8},    {8, 0, 8},    {5, 0, 8},    {20, 0, 24},  {8, 9, 16},
        {16, 17, 24}, {24, 25, 40}, {40, 41, 64}, {64, 65, 96}, {8, 17, 24},
    };
    for (const Case &c : cases) {
        Buf buf;
        ASSERT_EQ(mox_buf_try_grow(&buf.b, c.first, 1), 0);
        // A zero in `then` marks a row with a single growth.
        if (c.then) {
            ASSERT_EQ(mox_buf_try_grow(&buf.b, c.then, 1), 0);
        }
        EXPECT_EQ(buf.b.capacity, c.expect) << "grow " << c.first << " then " << c.then;
        // Growing alone must leave a terminated string, though nothing has been appended yet.
        EXPECT_EQ(buf.b.bytes[buf.b.length], 0);
    }
}

TEST(Buffer, InitReserveAndNoopGrowth) {
    mox_buf b;
    mox_buf_init(&b, 5);
    EXPECT_EQ(b.capacity, 8u);
    char *before = b.bytes;
    // A request equal to the capacity is already met, so the block must not move.
    EXPECT_EQ(mox_buf_try_grow(&b, 8, 1), 0);
    EXPECT_EQ(b.bytes, before);
    mox_buf_free(&b);
    EXPECT_EQ(b.bytes, mox_buf__initbuf);

    Buf empty;
    // Growing to 0 allocates nothing, unlike the empty append in the next test, which needs room
    // for a terminator.
    EXPECT_EQ(mox_buf_try_grow(&empty.b, 0, 1), 0);
    EXPECT_EQ(empty.b.bytes, mox_buf__initbuf);
}

TEST(Buffer, PutAndPutc) {
    Buf buf;
    EXPECT_EQ(mox_buf_put(&buf.b, "", 0), 0);
    EXPECT_EQ(buf.b.capacity, 8u);  // appending nothing allocates the first block
    EXPECT_EQ(buf.b.length, 0u);
    for (int i = 0; i < 7; ++i)
        ASSERT_EQ(mox_buf_putc(&buf.b, 'a' + i), 0);
    EXPECT_EQ(buf.b.capacity, 8u);  // seven bytes and the terminator fit
    // Eight characters and the terminator need 9 bytes, so the capacity goes from 8 to 16.
    mox_buf_putc(&buf.b, 'h');
    EXPECT_EQ(buf.b.capacity, 16u);
    EXPECT_EQ(mox_buf_puts(&buf.b, "ij"), 0);
    EXPECT_EQ(content(buf.b), "abcdefghij");
    EXPECT_STREQ(buf.b.bytes, "abcdefghij");
    // 0x141 keeps 0x41, which is 'A', and lands at index 10 after the ten characters before it.
    EXPECT_EQ(mox_buf_putc(&buf.b, 0x141), 0);  // low 8 bits
    EXPECT_EQ(buf.b.bytes[10], 'A');
}

TEST(Buffer, SetClearAndTruncate) {
    Buf buf;
    ASSERT_EQ(mox_buf_sets(&buf.b, "hello world"), 0);
    EXPECT_EQ(content(buf.b), "hello world");
    // The source is the buffer's own block, so the call has to cope with source and target being
    // the same memory.
    ASSERT_EQ(mox_buf_set(&buf.b, buf.b.bytes, 5), 0);  // in place: truncates
    EXPECT_EQ(content(buf.b), "hello");
    EXPECT_STREQ(buf.b.bytes, "hello");
    const uint64_t cap = buf.b.capacity;
    ASSERT_EQ(mox_buf_set(&buf.b, nullptr, 3), 0);  // null source clears, block stays
    EXPECT_EQ(buf.b.length, 0u);
    EXPECT_EQ(buf.b.capacity, cap);
    EXPECT_STREQ(buf.b.bytes, "");
    // A null string clears here too, whereas mox_buf_puts treats null as a fatal caller error.
    ASSERT_EQ(mox_buf_sets(&buf.b, nullptr), 0);
    mox_buf_clear(&buf.b);
    EXPECT_EQ(buf.b.length, 0u);
}

TEST(Buffer, Printf) {
    Buf buf;
    ASSERT_EQ(mox_buf_printf(&buf.b, "%d-%s", 42, "x"), 0);
    // Formatted text is appended, and 100 characters force a growth: 4 + 100 gives the 104 checked
    // below. An empty result then succeeds and adds nothing.
    ASSERT_EQ(mox_buf_printf(&buf.b, "%s", std::string(100, 'y').c_str()), 0);
    EXPECT_EQ(content(buf.b), "42-x" + std::string(100, 'y'));
    ASSERT_EQ(mox_buf_printf(&buf.b, "%s", ""), 0);
    EXPECT_EQ(buf.b.length, 104u);
}

TEST(Buffer, CopyCstr) {
    Buf buf;
    // Filled with 'x' so that the terminator seen below must come from the call. Four bytes hold
    // three characters and the terminator, hence "abc" from "abcde".
    char out[4] = {'x', 'x', 'x', 'x'};
    mox_buf_copy_cstr(out, sizeof out, &buf.b);
    EXPECT_STREQ(out, "");
    mox_buf_sets(&buf.b, "abcde");
    mox_buf_copy_cstr(out, sizeof out, &buf.b);
    EXPECT_STREQ(out, "abc");
}

TEST(Buffer, DetachAttachSwap) {
    Buf buf;
    // An empty buffer gives null and not its static sentinel, which the caller could not free.
    EXPECT_EQ(mox_buf_detach(&buf.b), nullptr);
    mox_buf_sets(&buf.b, "abc");
    // The block now belongs to the caller, who releases it with std::free below; the buffer is
    // back in its fresh state.
    char *block = mox_buf_detach(&buf.b);
    ASSERT_NE(block, nullptr);
    EXPECT_STREQ(block, "abc");
    EXPECT_EQ(buf.b.bytes, mox_buf__initbuf);
    EXPECT_EQ(buf.b.capacity, 0u);

    struct Case {
        uint64_t block_size;
        uint64_t capacity;
    } cases[] = {{0, 4}, {2, 4}, {3, 3}, {10, 10}};
    // The string's length is 3. A block_size below that is replaced by length + 1 = 4, while 3 and
    // above is taken as given. The caller must therefore state the real size; these blocks have
    // four bytes, and nothing is written to them here.
    for (const Case &c : cases) {
        mox_buf_attach(&buf.b, strdup("abc"), c.block_size);
        EXPECT_EQ(buf.b.length, 3u);
        EXPECT_EQ(buf.b.capacity, c.capacity) << "block_size " << c.block_size;
    }
    // Attaching null makes an empty buffer with the size reserved, 20 rounded up to 24. The swap
    // below then carries that capacity over to `other`.
    mox_buf_attach(&buf.b, nullptr, 20);
    EXPECT_EQ(buf.b.capacity, 24u);
    EXPECT_EQ(buf.b.length, 0u);
    std::free(block);

    Buf other;
    mox_buf_sets(&other.b, "zz");
    mox_buf_swap(&buf.b, &other.b);
    EXPECT_EQ(content(buf.b), "zz");
    EXPECT_EQ(other.b.capacity, 24u);
}

// Bytes compare as unsigned: "\xff" sorts after "a", though as a signed char it would be negative
// and come first. If one text begins the other, the shorter sorts first.
TEST(Buffer, Compare) {
    struct Case {
        const char *a, *b;
        int sign;
    } cases[] = {{"ab", "abc", -1}, {"abc", "ab", 1}, {"abc", "abc", 0},
                 {"b", "a", 1},     {"", "", 0},      {"\xff", "a", 1}};
    for (const Case &c : cases) {
        Buf a, b;
        mox_buf_sets(&a.b, c.a);
        mox_buf_sets(&b.b, c.b);
        const int r = mox_buf_cmp(&a.b, &b.b);
        // Reduced to -1, 0 or 1, since the table fixes only the sign. The prefix case after the
        // loop is held to exactly -1.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
    Buf a, b;
    mox_buf_sets(&a.b, "ab");
    mox_buf_sets(&b.b, "abc");
    EXPECT_EQ(mox_buf_cmp(&a.b, &b.b), -1);
}

// The last argument decides what a failed growth does: 0 leaves the buffer as it was, 1 gives up
// its content and enters the out-of-memory state. Rounding UINT64_MAX - 3 up to a multiple of 8
// would reach 2^64, which 64 bits cannot hold.
TEST(Buffer, UnrepresentableGrowthIsOutOfMemory) {
    Buf buf;
    mox_buf_sets(&buf.b, "abc");
    EXPECT_EQ(mox_buf_try_grow(&buf.b, UINT64_MAX, 0), -1);
    EXPECT_EQ(content(buf.b), "abc");  // without oom_on_failure nothing changes
    EXPECT_EQ(mox_buf_try_grow(&buf.b, UINT64_MAX - 3, 1), -1);
    EXPECT_EQ(buf.b.bytes, mox_buf__oom);
}

TEST(Buffer, OutOfMemoryStateHolds) {
    Buf buf;
    mox_buf_sets(&buf.b, "abcdef");
    // A length whose sum would wrap is an allocation failure, and enters the state.
    EXPECT_EQ(mox_buf_put(&buf.b, "x", UINT64_MAX), -1);
    // ASSERT, because everything below means something only in this state.
    ASSERT_EQ(buf.b.bytes, mox_buf__oom);
    EXPECT_STREQ(buf.b.bytes, "");
    // One byte could easily be had, but the state is sticky: each append, set or growth fails
    // until the buffer is freed. A caller may thus make many calls and check for failure once at
    // the end.
    EXPECT_EQ(mox_buf_try_grow(&buf.b, 1, 1), -1);
    EXPECT_EQ(mox_buf_putc(&buf.b, 'a'), -1);
    EXPECT_EQ(mox_buf_put(&buf.b, "abc", 3), -1);
    EXPECT_EQ(mox_buf_puts(&buf.b, "abc"), -1);
    EXPECT_EQ(mox_buf_sets(&buf.b, "abc"), -1);
    // The source is the sentinel itself, and even then nothing may be stored.
    EXPECT_EQ(mox_buf_set(&buf.b, buf.b.bytes, 1), -1);
    EXPECT_EQ(mox_buf_printf(&buf.b, "%d", 1), -1);
    mox_buf_clear(&buf.b);
    // Null again, so the caller never receives the static sentinel to free.
    EXPECT_EQ(mox_buf_detach(&buf.b), nullptr);
    char out[4] = "zz";
    mox_buf_copy_cstr(out, sizeof out, &buf.b);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(mox_buf__oom[0], 0);  // nothing was written through the sentinel
    // Freeing is the way out: the buffer is fresh again and the next append succeeds.
    mox_buf_free(&buf.b);
    EXPECT_EQ(buf.b.bytes, mox_buf__initbuf);
    EXPECT_EQ(mox_buf_puts(&buf.b, "ok"), 0);
}

using BufferDeathTest = ::testing::Test;

// EXPECT_DEATH runs its statement in a child process and looks for the given words in what the
// child writes to stderr, so `buf` here stays as it was.
TEST(BufferDeathTest, CallerErrorsAreFatal) {
    // The thread-safe style starts the test program again for each death, which a cross
    // build's program cannot do by itself under the emulator; there the child is only forked.
    const bool emulated = std::string_view(KORVANE_TEST_EMULATOR).size() > 0;
    GTEST_FLAG_SET(death_test_style, emulated ? "fast" : "threadsafe");
    Buf buf;
    EXPECT_DEATH(mox_buf_puts(&buf.b, nullptr), "string");
    char out[4];
    // Each of the three calls has just one bad argument, so each part of the condition is tested
    // by itself.
    EXPECT_DEATH(mox_buf_copy_cstr(out, 0, &buf.b), "data && datasize && buf");
    EXPECT_DEATH(mox_buf_copy_cstr(nullptr, 4, &buf.b), "data && datasize && buf");
    EXPECT_DEATH(mox_buf_copy_cstr(out, 4, nullptr), "data && datasize && buf");
}

}  // namespace
