// The host and the plug-in under many threads: every command run from 32 threads at once gives
// what one thread gives, and an initialisation while commands run disturbs none of them.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/plugin_fixture.h"

namespace {

using namespace korvane_test;

constexpr int kThreads = 32;
constexpr int kCallsPerThread = 5000;

// One call: a declared command, an input text and its integer parameter.
struct Call {
    const quarn::CommandDecl *command;
    std::u16string input;
    int32_t integer;
    quarn::RunResult expected;  // what a single thread gets
};

// Texts that reach every branch of the escapers: markup, references, percent escapes, JavaScript
// escapes, line breaks, non-ASCII, astral characters, lone surrogates, zero units, a BOM.
std::vector<std::u16string> variedInputs(std::size_t count) {
    const std::u16string pieces[] = {
        u"a",
        u"Zq9",
        u"<",
        u">",
        u"&",
        u"\"",
        u"'",
        u"/",
        u"</",
        u"\\",
        u"\\n",
        u"\\\"",
        u"\n",
        u"\r",
        u"\r\n",
        u"%",
        u"%41",
        u"%2B",
        u"%zz",
        u"+",
        u" ",
        u"&amp;",
        u"&lt;",
        u"&#65;",
        u"&#x1F600;",
        u"&nbsp;",
        u"&bogus;",
        u"\u00e9",
        u"\u20ac",
        u"\U0001F600",
        u"\ufeff",
        std::u16string(1, char16_t(0xD800)),
        std::u16string(1, char16_t(0xDC00)),
        std::u16string(1, u'\0'),
        u"\t",
        u"\x01",
        u"#",
        u"?",
        u"=",
        u"~",
        u"[",
    };
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<std::size_t> length(0, 24);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    std::vector<std::u16string> inputs;
    inputs.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::u16string text;
        for (std::size_t n = length(rng); n > 0; --n)
            text += pieces[pick(rng)];
        inputs.push_back(std::move(text));
    }
    return inputs;
}

// Every declared command on every input, run once on this thread.
std::vector<Call> referenceCalls() {
    std::vector<Call> calls;
    const std::vector<std::u16string> inputs = variedInputs(160);
    for (const quarn::CommandDecl &command : plugin().declaration().commands) {
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const int32_t integer = command.takesInteger() ? static_cast<int32_t>(i % 3) - 1 : 0;
            calls.push_back(
                {&command, inputs[i], integer, plugin().run(command.name, inputs[i], integer)});
        }
    }
    return calls;
}

bool same(const quarn::RunResult &a, const quarn::RunResult &b) {
    return a.output == b.output && a.result == b.result;
}

// Runs `calls` from kThreads threads, each kCallsPerThread calls in its own random order, while
// `beside` (if any) runs on one more thread until they are done. Returns the mismatches.
int runConcurrently(const std::vector<Call> &calls, void (*beside)(const std::atomic<bool> &)) {
    std::atomic<int> mismatches{0};
    std::atomic<bool> done{false};
    std::thread side;
    if (beside != nullptr) side = std::thread([&] { beside(done); });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 rng(static_cast<unsigned>(t) * 7919u + 1);
            std::uniform_int_distribution<std::size_t> pick(0, calls.size() - 1);
            for (int i = 0; i < kCallsPerThread; ++i) {
                const Call &c = calls[pick(rng)];
                if (!same(plugin().run(c.command->name, c.input, c.integer), c.expected)) {
                    mismatches.fetch_add(1, std::memory_order_relaxed);
                }
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    done.store(true);
    if (side.joinable()) side.join();
    return mismatches.load();
}

TEST(Threads, EveryCommandFromManyThreadsGivesTheSingleThreadResult) {
    const std::vector<Call> calls = referenceCalls();
    ASSERT_EQ(plugin().declaration().commands.size(), 10u);
    const std::size_t strings = quarn::liveStringCount();
    EXPECT_EQ(runConcurrently(calls, nullptr), 0)
        << kThreads << " threads x " << kCallsPerThread << " calls";
    EXPECT_EQ(quarn::liveStringCount(), strings);  // every host string of every call released
}

std::atomic<long> forwarded{0};
int32_t forwardingCallback(int32_t operation, void *block) {
    forwarded.fetch_add(1, std::memory_order_relaxed);
    return quarn::hostCallback(operation, block);
}

// Initialises again and again, with both selectors and two callbacks that serve alike.
void keepInitialising(const std::atomic<bool> &done) {
    for (long i = 0; !done.load(); ++i) {
        const PluginInitBlock init =
            plugin().initialise(i % 2 == 0 ? kInitSelector : kInitSelectorAlternate,
                                i % 3 == 0 ? forwardingCallback : quarn::hostCallback);
        if (init.version != kPluginInterfaceVersion) std::abort();
        std::this_thread::yield();
    }
}

TEST(Threads, InitialisationWhileCommandsRunChangesNoResult) {
    const std::vector<Call> calls = referenceCalls();
    EXPECT_EQ(runConcurrently(calls, keepInitialising), 0);
    plugin().initialise();
    EXPECT_GT(forwarded.load(), 0);  // the other callback did serve some of the calls
    EXPECT_EQ(run("Korvane_Escape_HTML", "a<b").output, "a&lt;b");
}

}  // namespace
