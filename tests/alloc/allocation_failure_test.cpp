// Allocation failures, one allocation point at a time: for every allocation that a command (or
// an escaper) reaches, that allocation fails, alone or with all that follow it. Nothing
// crashes, nothing leaks, the byte buffer's out-of-memory state holds, and the host sees either
// the command's full result or its parameters untouched, never a text cut short. Beside them,
// counted by the same allocator: a command keeps no block once it has returned.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/quarnhost.h"
#include "korvane/escaping.h"
#include "plugin/commands.h"
#include "tests/alloc/failing_allocator.h"
#include "tests/alloc/plugin_setup.h"

namespace {

namespace fa = failing_allocator;

using alloc_test::hostSide;

const bool kInitialised = alloc_test::initialisePlugin();

constexpr long long kSlotBefore = 0x6B6B6B6B6B6B6B6BLL;
constexpr std::u16string_view kOutputBefore = u"before";

struct Outcome {
    std::u16string output;
    long long slot;
    fa::Report report;
};

// A command call, none of whose allocations fails; returns the low half of the result slot.
// With `report`, the plug-in's allocations are counted into it.
int32_t callCommand(int32_t selector, const std::u16string &text, fa::Report *report = nullptr) {
    quarn::HostText input(text);
    quarn::HostText output(kOutputBefore);
    int32_t secure = 0;
    unsigned char *parameters[3] = {reinterpret_cast<unsigned char *>(input.record()),
                                    reinterpret_cast<unsigned char *>(output.record()),
                                    reinterpret_cast<unsigned char *>(&secure)};
    long long slot = kSlotBefore;
    if (report != nullptr) fa::arm(0, false);
    QuarnPackex(selector, parameters, nullptr, &slot);
    if (report != nullptr) *report = fa::disarm();
    int32_t low;
    std::memcpy(&low, &slot, sizeof low);
    return low;
}

// One command call with the allocator armed for it alone.
Outcome runCommand(int32_t selector, const std::u16string &text, long failAt, bool persistent) {
    quarn::HostText input(text);
    quarn::HostText output(kOutputBefore);
    int32_t secure = 1;
    unsigned char *parameters[3] = {reinterpret_cast<unsigned char *>(input.record()),
                                    reinterpret_cast<unsigned char *>(output.record()),
                                    reinterpret_cast<unsigned char *>(&secure)};
    long long slot = kSlotBefore;
    fa::arm(failAt, persistent);
    QuarnPackex(selector, parameters, nullptr, &slot);
    const fa::Report report = fa::disarm();
    return {output.value(), slot, report};
}

// Inputs that take different roads: nothing to change, a short change, a text that makes the
// buffer grow again and again, non-ASCII, an empty text, and a text converted to UTF-8 in steps
// whose form outgrows the block it started in.
std::vector<std::u16string> inputs() {
    std::u16string grows;
    for (int i = 0; i < 400; ++i)
        grows += u"<&>\"'%41\\n\r\n+ /\u00e9";
    const std::u16string outgrows = std::u16string(50000, u'\u0436') + u"<&%41";
    return {u"plain text", u"a<b&c%2B\\\"d", grows, u"\u20ac\U0001F600 </x>", u"", outgrows};
}

struct Tally {
    long points = 0;     // allocation points made to fail
    long full = 0;       // calls that still gave the full result
    long untouched = 0;  // calls that left the parameters as they were
};

TEST(AllocationFailure, EveryAllocationOfEveryCommand) {
    ASSERT_TRUE(kInitialised);
    Tally tally;
    int commands = 0;
    for (int32_t selector = korvane::kFirstCommandSelector;
         selector < korvane::kFirstCommandSelector + korvane::kCommandCount; ++selector) {
        if (korvane::commandForSelector(selector).escaper == nullptr) continue;
        ++commands;
        const char *name = korvane::commandForSelector(selector).name;
        for (const std::u16string &text : inputs()) {
            const Outcome reference = runCommand(selector, text, 0, false);
            ASSERT_EQ(reference.report.live, 0) << name;
            ASSERT_NE(reference.slot, kSlotBefore) << name;
            // A short text that needs no change, or the empty one, asks for no block at all:
            // there is no allocation to fail.
            if (reference.report.attempts == 0) continue;
            for (bool persistent : {false, true}) {
                for (long k = 1; k <= reference.report.attempts; ++k) {
                    const Outcome o = runCommand(selector, text, k, persistent);
                    const std::string where = std::string(name) + ", allocation " +
                                              std::to_string(k) +
                                              (persistent ? " and later" : " alone");
                    ASSERT_EQ(o.report.failed > 0, true) << where;
                    EXPECT_EQ(o.report.live, 0) << where << ": leaked";
                    ASSERT_EQ(mox_buf__oom[0], 0) << where;
                    ASSERT_EQ(mox_buf__initbuf[0], 0) << where;
                    const bool full = o.output == reference.output && o.slot == reference.slot;
                    const bool untouched = o.output == kOutputBefore && o.slot == kSlotBefore;
                    EXPECT_TRUE(full || untouched) << where << ": a half-written result";
                    ++tally.points;
                    tally.full += full;
                    tally.untouched += untouched;
                }
            }
        }
    }
    EXPECT_GT(commands, 0);
    RecordProperty("allocation_points", static_cast<int>(tally.points));
    std::printf("%d commands: %ld failed allocation points; %ld full results, %ld untouched\n",
                commands, tally.points, tally.full, tally.untouched);
}

// A command owns its memory for one call: each call, the first on a text or a repeat of the
// one before, asks for its blocks anew and has released every one of them when it returns.
TEST(CommandMemory, EveryCallAsksAnewAndLeavesNoBlockBehind) {
    ASSERT_TRUE(kInitialised);
    constexpr int32_t kEscapeHtml = 3;
    std::u16string large;
    while (large.size() < (1u << 20))
        large += u"<p class=\"a&b\">caf\u00e9 \u20ac</p>\n";
    for (const std::u16string &text : {std::u16string(u"a<b & c"), large}) {
        fa::Report first{};
        EXPECT_EQ(callCommand(kEscapeHtml, text, &first), 1);
        EXPECT_GT(first.attempts, 0);
        EXPECT_EQ(first.live, 0) << "the first call left blocks behind";
        fa::Report again{};
        EXPECT_EQ(callCommand(kEscapeHtml, text, &again), 1);
        EXPECT_EQ(again.attempts, first.attempts) << "the second call found memory kept for it";
        EXPECT_EQ(again.live, 0) << "the second call left blocks behind";
    }
}

// A host that runs a command from inside its callback, before it copies the text it is given.
thread_local bool tInsideCallback = false;
thread_local int32_t tInnerResult = -1;

int32_t reentrantHost(int32_t operation, void *block) {
    if (operation == PA_OP_SET_UNISTRING && !tInsideCallback) {
        tInsideCallback = true;
        tInnerResult = callCommand(3, std::u16string(5000, u'>'));
        tInsideCallback = false;
    }
    return hostSide(operation, block);
}

// The inner command must not write into the memory that holds the outer command's output.
TEST(CommandMemory, ACommandRunFromTheHostsCallbackLeavesTheOuterOutputWhole) {
    ASSERT_TRUE(kInitialised);
    alloc_test::initialisePlugin(reentrantHost);
    const std::u16string text(3000, u'<');
    quarn::HostText input(text);
    quarn::HostText output(kOutputBefore);
    int32_t secure = 0;
    unsigned char *parameters[3] = {reinterpret_cast<unsigned char *>(input.record()),
                                    reinterpret_cast<unsigned char *>(output.record()),
                                    reinterpret_cast<unsigned char *>(&secure)};
    long long slot = kSlotBefore;
    QuarnPackex(3, parameters, nullptr, &slot);
    alloc_test::initialisePlugin();
    EXPECT_EQ(tInnerResult, 1);
    std::u16string expected;
    for (int i = 0; i < 3000; ++i)
        expected += u"&lt;";
    EXPECT_TRUE(output.value() == expected) << "the outer output was overwritten";
}

using Escaper = int (*)(mox_buf *, const uint8_t *, uint64_t);

int escapeHtmlPlain(mox_buf *ob, const uint8_t *src, uint64_t size) {
    return korvane_escape_html0(ob, src, size, 0);
}

// The escapers on their own: a failed growth leaves the buffer in its out-of-memory state,
// holding nothing, with the result the escaper would otherwise give.
TEST(AllocationFailure, EscapersLeaveTheBufferOutOfMemory) {
    struct Case {
        const char *name;
        Escaper escape;
    } escapers[] = {
        {"escape_xml", korvane_escape_xml},     {"unescape_html", korvane_unescape_html},
        {"escape_html", korvane_escape_html},   {"escape_html0 (0)", escapeHtmlPlain},
        {"escape_uri", korvane_escape_uri},     {"escape_url", korvane_escape_url},
        {"escape_href", korvane_escape_href},   {"unescape_uri", korvane_unescape_uri},
        {"unescape_url", korvane_unescape_url}, {"escape_js", korvane_escape_js},
        {"unescape_js", korvane_unescape_js},   {"unescape_html5", korvane_unescape_html5},
    };
    std::string grows;
    for (int i = 0; i < 300; ++i)
        grows += "<&>\"'%41\\n\r\n+ /\xC3\xA9&amp;&#65;\xC0";
    const std::string texts[] = {"a<b", "<<<<<<<<", grows, "x" + grows};
    long points = 0;
    for (const Case &e : escapers) {
        for (const std::string &text : texts) {
            const auto *src = reinterpret_cast<const uint8_t *>(text.data());
            mox_buf ob;
            mox_buf_init(&ob, 0);
            fa::arm(0, false);
            const int expected = e.escape(&ob, src, text.size());
            const fa::Report reference = fa::disarm();
            mox_buf_free(&ob);
            for (bool persistent : {false, true}) {
                for (long k = 1; k <= reference.attempts; ++k) {
                    mox_buf_init(&ob, 0);
                    fa::arm(k, persistent);
                    const int r = e.escape(&ob, src, text.size());
                    const fa::Report report = fa::disarm();
                    EXPECT_EQ(r, expected) << e.name << " allocation " << k;
                    EXPECT_EQ(ob.bytes, mox_buf__oom) << e.name << " allocation " << k;
                    EXPECT_EQ(ob.capacity, 0u);
                    EXPECT_EQ(ob.length, 0u);
                    EXPECT_EQ(report.live, 0) << e.name << ": the block was not released";
                    ASSERT_EQ(mox_buf__oom[0], 0) << e.name << ": wrote into the sentinel";
                    // Out of memory stays out of memory: no growth, no write.
                    EXPECT_EQ(mox_buf_putc(&ob, 'x'), -1);
                    EXPECT_EQ(mox_buf_put(&ob, "abc", 3), -1);
                    EXPECT_EQ(mox_buf_try_grow(&ob, 1, 1), -1);
                    EXPECT_EQ(mox_buf_detach(&ob), nullptr);
                    ASSERT_EQ(mox_buf__oom[0], 0);
                    mox_buf_free(&ob);
                    EXPECT_EQ(ob.bytes, mox_buf__initbuf);
                    ++points;
                }
            }
        }
    }
    std::printf("escapers: %ld failed allocation points\n", points);
}

}  // namespace
