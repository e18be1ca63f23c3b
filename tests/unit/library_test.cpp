// The library's own entries: its version at compile time and at run time, the out-of-memory
// test of a buffer, and escaping that always appends the text to use.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "korvane/escaping.h"
#include "tests/unit/escaper_call.h"

namespace {

using namespace korvane_test;

TEST(Version, RuntimeAgreesWithTheHeader) {
    // Three parts of up to three digits, two dots and the zero byte take 12 bytes, and snprintf
    // would cut a longer text rather than write past the array.
    char parts[32];
    std::snprintf(parts, sizeof parts, "%d.%d.%d", KORVANE_ESCAPING_VERSION_MAJOR,
                  KORVANE_ESCAPING_VERSION_MINOR, KORVANE_ESCAPING_VERSION_PATCH);
    EXPECT_STREQ(parts, KORVANE_ESCAPING_VERSION_STRING);
    // The macro is fixed when this test is compiled, while the function answers for the linked
    // library. The two differ if the header and the library do not belong together.
    EXPECT_STREQ(KORVANE_ESCAPING_VERSION_STRING, korvane_escaping_version());
    // The braces refuse a narrowing conversion, so a version number that does not fit in 32 bits
    // fails to compile.
    EXPECT_EQ(uint32_t{KORVANE_ESCAPING_VERSION_NUM}, korvane_escaping_version_num());
}

// The number orders versions as their parts do, patch below minor below major.
TEST(Version, NumberOrdersVersions) {
    // Each part takes one byte of the number: 1, 2, 3 gives 0x010203. The two comparisons below
    // sit at the edge of a byte, where 0x0009FF must stay below 0x000A00 and 0x00FFFF below
    // 0x010000.
    static_assert(KORVANE_ESCAPING_MAKE_VERSION(0, 1, 0) == 0x000100);
    static_assert(KORVANE_ESCAPING_MAKE_VERSION(1, 2, 3) == 0x010203);
    static_assert(KORVANE_ESCAPING_MAKE_VERSION(0, 9, 255) <
                  KORVANE_ESCAPING_MAKE_VERSION(0, 10, 0));
    static_assert(KORVANE_ESCAPING_MAKE_VERSION(0, 255, 255) <
                  KORVANE_ESCAPING_MAKE_VERSION(1, 0, 0));
    static_assert(KORVANE_ESCAPING_VERSION_NUM ==
                  KORVANE_ESCAPING_MAKE_VERSION(KORVANE_ESCAPING_VERSION_MAJOR,
                                                KORVANE_ESCAPING_VERSION_MINOR,
                                                KORVANE_ESCAPING_VERSION_PATCH));
    SUCCEED();
}

// A growth no allocator can meet puts the buffer out of memory.
void makeOutOfMemory(mox_buf *buf) {
    // The last argument, 1, asks for the out-of-memory state on failure. With 0 the same call
    // returns -1 but leaves the buffer as it was.
    ASSERT_EQ(-1, mox_buf_try_grow(buf, UINT64_MAX, 1));
}

TEST(OutOfMemory, IsTheStateOnlyAfterAFailedGrowth) {
    mox_buf buf;
    mox_buf_init(&buf, 0);
    EXPECT_EQ(0, mox_buf_is_oom(&buf)) << "empty";
    mox_buf_puts(&buf, "abc");
    EXPECT_EQ(0, mox_buf_is_oom(&buf)) << "owning";
    EXPECT_EQ(-1, mox_buf_try_grow(&buf, UINT64_MAX, 0));
    EXPECT_EQ(0, mox_buf_is_oom(&buf)) << "a failure without oom_on_failure keeps the buffer";
    makeOutOfMemory(&buf);
    EXPECT_EQ(1, mox_buf_is_oom(&buf));
    // Freeing is also the way out of the out-of-memory state, as the next check shows.
    mox_buf_free(&buf);
    EXPECT_EQ(0, mox_buf_is_oom(&buf)) << "freed: empty again";
}

// An adapter: the table below needs a function of three arguments, so the fourth is fixed at 0,
// with which a slash is left as it is.
int escapeHtmlKeepingSlash(mox_buf *ob, const uint8_t *src, uint64_t size) {
    return korvane_escape_html0(ob, src, size, 0);
}

// What escape-or-copy appends: the escaper's output for 1, the input itself for 0, after what
// the buffer held.
TEST(EscapeOrCopy, AppendsTheTextToUse) {
    // The rows that give 1 with an output equal to the input guard against appending twice: "AT&T"
    // must not become "AT&TAT&T".
    const struct {
        korvane_escaper escape;
        std::string_view in, expected, reason;
    } cases[] = {
        {korvane_escape_html, "a<b", "a&lt;b", "escaped"},
        {korvane_escape_html, "abc", "abc", "0: the input itself"},
        {escapeHtmlKeepingSlash, "a/b", "a/b", "1 with the output equal to the input"},
        {korvane_escape_xml, "abc", "abc", "never 0"},
        {korvane_unescape_uri, "a+b", "a+b", "0: the input itself"},
        {korvane_unescape_url, "a+b", "a b", "never 0"},
        {korvane_escape_js, "it's", "it\\'s", "escaped"},
        {korvane_unescape_html, "&amp;", "&", "decoded"},
        {korvane_unescape_html, "", "", "an empty input appends nothing"},
        {korvane_unescape_html5, "&amp&check;", "&\xE2\x9C\x93", "decoded"},
        {korvane_unescape_html5, "AT&T", "AT&T", "1 with the output equal to the input"},
    };
    for (const auto &c : cases) {
        mox_buf out;
        mox_buf_init(&out, 0);
        // Text already in the buffer shows that the call appends and does not replace: "a<b" must
        // leave "[a&lt;b".
        mox_buf_puts(&out, "[");
        EXPECT_EQ(
            0, korvane_escape_or_copy(&out, c.escape,
                                      reinterpret_cast<const uint8_t *>(c.in.data()), c.in.size()));
        std::string expected = "[";
        expected.append(c.expected);
        // The text is taken by its length, so the comparison does not rely on a zero byte after
        // it.
        EXPECT_EQ(expected, std::string(out.bytes, out.length)) << c.reason;
        mox_buf_free(&out);
    }
}

TEST(EscapeOrCopy, EmptyInputOnAnEmptyBufferAllocatesNothing) {
    mox_buf out;
    mox_buf_init(&out, 0);
    EXPECT_EQ(0, korvane_escape_or_copy(&out, korvane_escape_html, nullptr, 0));
    // The buffer still points at the shared initial storage, which shows that nothing was
    // allocated for it.
    EXPECT_EQ(mox_buf__initbuf, out.bytes);
    mox_buf_free(&out);
}

// Out of memory, whether the escaper wrote (1) or the input was to be copied (0): -1.
TEST(EscapeOrCopy, ReportsOutOfMemory) {
    // The first input makes the escaper write and the second leaves the copying to the caller, so
    // both ways of appending meet the failed buffer.
    for (std::string_view in : {"a<b", "abc"}) {
        mox_buf out;
        mox_buf_init(&out, 0);
        makeOutOfMemory(&out);
        EXPECT_EQ(-1,
                  korvane_escape_or_copy(&out, korvane_escape_html,
                                         reinterpret_cast<const uint8_t *>(in.data()), in.size()))
            << in;
        EXPECT_EQ(1, mox_buf_is_oom(&out));
        mox_buf_free(&out);
    }
}

}  // namespace
