// The plug-in as the host sees it: initialisation, dispatch, and the command procedure.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "tests/e2e/plugin_fixture.h"

namespace {

using namespace korvane_test;

TEST(Entry, InitialisationWritesVersionAndStoresCallback) {
    // Both selectors must do the same work, so each gets a fresh record whose version starts at 0.
    for (int32_t selector : {kInitSelector, kInitSelectorAlternate}) {
        PluginInitBlock init{};
        std::memset(init.host_fields, 0xAB, sizeof init.host_fields);
        init.callback = quarn::hostCallback;
        plugin().call(selector, &init, nullptr, nullptr);
        EXPECT_EQ(init.version, 0x1400);
        for (uint8_t b : init.host_fields)
            ASSERT_EQ(b, 0xAB);  // host fields untouched
    }
    // The output can only arrive through the stored callback, so this call shows that it was kept.
    EXPECT_EQ(run("Korvane_Escape_HTML", "<").output, "&lt;");
}

// A host may place the record on a 4-byte boundary only: the entry point reads and writes its
// fields by their offsets (under UBSan a read through a misaligned struct pointer aborts).
TEST(Entry, InitialisationRecordAlignedToFourBytes) {
    // The 8 spare bytes leave room to start the record 4 bytes in: the storage is 8-aligned, so
    // the record's address is always 4 more than a multiple of 8.
    alignas(8) unsigned char storage[sizeof(PluginInitBlock) + 8];
    std::memset(storage, 0xAB, sizeof storage);
    unsigned char *record = storage + 4;  // 4-aligned, never 8-aligned
    const PA_Callback callback = quarn::hostCallback;
    std::memcpy(record + offsetof(PluginInitBlock, callback), &callback, sizeof callback);
    plugin().call(kInitSelector, record, nullptr, nullptr);
    int32_t version = 0;
    std::memcpy(&version, record + offsetof(PluginInitBlock, version), sizeof version);
    EXPECT_EQ(version, 0x1400);
    for (std::size_t i = 0; i < offsetof(PluginInitBlock, version); ++i)
        ASSERT_EQ(record[i], 0xAB) << "host field byte " << i;
    EXPECT_EQ(run("Korvane_Escape_HTML", "<").output, "&lt;");
}

int32_t countingCalls = 0;
int32_t countingCallback(int32_t operation, void *block) {
    ++countingCalls;
    return quarn::hostCallback(operation, block);
}

TEST(Entry, SecondInitialisationReplacesCallback) {
    plugin().initialise(kInitSelector, countingCallback);
    // Cleared after initialisation, so only calls made by the command itself are counted.
    countingCalls = 0;
    EXPECT_EQ(run("Korvane_Escape_HTML", "a<b").output, "a&lt;b");
    EXPECT_EQ(countingCalls, 1);  // the one PA_SetUnistring of parameter 2
    // Initialising again without the counting callback also puts the shared plug-in back for the
    // tests that follow.
    plugin().initialise(kInitSelectorAlternate);
    countingCalls = 0;
    run("Korvane_Escape_HTML", "a<b");
    EXPECT_EQ(countingCalls, 0);
}

TEST(Entry, SelectorsOutsideTheCommandsAreIgnored) {
    for (int32_t selector : {0, 11, -2, 12, 100, -199, -201, INT32_MIN, INT32_MAX}) {
        // Poisoned parameters: any read or write would be seen (or crash).
        unsigned char poison[64];
        std::memset(poison, 0x5A, sizeof poison);
        long long slot = 0x1122334455667788;
        plugin().call(selector, poison, poison, &slot);
        EXPECT_EQ(slot, 0x1122334455667788) << selector;
        for (unsigned char b : poison)
            ASSERT_EQ(b, 0x5A) << selector;
        // With null for everything, an ignored selector must return before it touches any
        // argument.
        plugin().call(selector, nullptr, nullptr, nullptr);  // not even the array is read
    }
}

TEST(Entry, ResultSlotHighHalfUntouched) {
    quarn::HostText input(u"a<b");
    quarn::HostText output;
    int32_t secure = 0;
    unsigned char *params[3] = {reinterpret_cast<unsigned char *>(input.record()),
                                reinterpret_cast<unsigned char *>(output.record()),
                                reinterpret_cast<unsigned char *>(&secure)};
    long long slot;
    std::memset(&slot, 0xFF, sizeof slot);
    plugin().call(3, params, nullptr, &slot);
    unsigned char bytes[8];
    std::memcpy(bytes, &slot, sizeof bytes);
    // The slot starts as all 0xFF. Result 1 is written as a 32-bit value, low byte first, giving
    // 1, 0, 0, 0; the upper four bytes must keep their 0xFF.
    const unsigned char expected[8] = {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(bytes, expected, 8), 0);
}

TEST(Entry, EscapeHtmlCommand) {
    struct Case {
        const char *input;
        int32_t secure;
        const char *output;
        int32_t result;
        const char *why;
    } cases[] = {
        {"Tom & \"Jerry\" <b>", 0, "Tom &amp; &quot;Jerry&quot; &lt;b&gt;", 1, "the example"},
        {"abc", 0, "", 0, "nothing to escape: empty output, result 0"},
        {"a/b", 0, "a/b", 1, "slash kept without secure"},
        {"a/b", 1, "a&#47;b", 1, "slash escaped with secure"},
        {"a/b", -7, "a&#47;b", 1, "any nonzero secure"},
        {"", 0, "", 1, "empty input"},
        {"\xEF\xBB\xBF<b", 0, "\xEF\xBB\xBF&lt;b", 1, "a leading U+FEFF is kept"},
        {"caf\xC3\xA9 <", 0, "caf\xC3\xA9 &lt;", 1, "non-ASCII passes through"},
        {"\xF0\x9F\x98\x80>", 0, "\xF0\x9F\x98\x80&gt;", 1, "astral characters"},
    };
    // An empty output alone is ambiguous: "abc" gives it with result 0, for nothing to escape, and
    // "" gives it with result 1. That is why output and result are checked together. A slash gives
    // result 1 even when it is kept.
    for (const Case &c : cases) {
        const Outcome o = run("Korvane_Escape_HTML", c.input, c.secure);
        EXPECT_EQ(o.output, c.output) << c.why;
        EXPECT_EQ(o.result, c.result) << c.why;
    }
}

TEST(Entry, LoneSurrogateAndNulSurviveTheCommand) {
    const std::u16string in = {u'a', 0xD800, u'<'};
    const quarn::RunResult r = plugin().run("Korvane_Escape_HTML", in);
    EXPECT_EQ(r.output, (std::u16string{u'a', 0xD800, u'&', u'l', u't', u';'}));
    EXPECT_EQ(r.result, 1);
    // A zero unit reaches the escaper as a zero byte; the stored text ends there.
    const quarn::RunResult z = plugin().run("Korvane_Escape_HTML", std::u16string(u"<\0>", 3));
    EXPECT_EQ(z.output, u"&lt;");
    EXPECT_EQ(z.result, 1);
}

TEST(Entry, NegativeLengthLeavesParametersAlone) {
    quarn::HostText input(u"a<b");
    // Only the length field is falsified; the three units stay in place. The true length is put
    // back at the end, so the record matches its text again before input is destroyed.
    input.record()->length = -1;
    quarn::HostText output(u"before");
    int32_t secure = 0;
    unsigned char *params[3] = {reinterpret_cast<unsigned char *>(input.record()),
                                reinterpret_cast<unsigned char *>(output.record()),
                                reinterpret_cast<unsigned char *>(&secure)};
    // A pattern no command result would produce, so an untouched slot can be told from a result of
    // 0 or 1.
    long long slot = 0x7777777777777777;
    plugin().call(3, params, nullptr, &slot);
    EXPECT_EQ(output.value(), u"before");
    EXPECT_EQ(slot, 0x7777777777777777);
    input.record()->length = 3;
}

TEST(Entry, HostStringsAreReleased) {
    const std::size_t before = quarn::liveStringCount();
    // Ten calls make a leak of even one string per call show up as a difference of 10.
    for (int i = 0; i < 10; ++i)
        run("Korvane_Escape_HTML", "x<y");
    EXPECT_EQ(quarn::liveStringCount(), before);
}

}  // namespace
