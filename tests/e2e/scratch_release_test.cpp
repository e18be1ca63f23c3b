// The memory the plug-in keeps for a thread's next command is given back: when the thread ends,
// and for threads still living when the host unloads the plug-in. Measured with the C runtime's
// own count of the bytes it has handed out (mallinfo2), on a copy of the bundle, so that this
// test's load is the module's only one and unloading it really unmaps it.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "plugin_fixture.h"
#include "sanitized.h"

namespace {

namespace fs = std::filesystem;

constexpr int kThreads = 4;

// The sanitizers' allocators keep their own counts, not mallinfo2's: under them the tests run
// the same calls, unloading and thread ends (for the sanitizers to watch) without the counts.
#ifdef KORVANE_TEST_SANITIZED
constexpr bool kCountsBytes = false;
#else
constexpr bool kCountsBytes = true;
#endif

// Bytes the allocator has handed out and not had back, mapped blocks included.
std::size_t bytesInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// A copy of the built bundle in a fresh directory, removed with the object.
struct BundleCopy {
    fs::path dir;
    BundleCopy() {
        dir = fs::temp_directory_path() /
              ("korvane-scratch-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::copy(KORVANE_BUNDLE_DIR, dir / "Korvane.bundle", fs::copy_options::recursive);
    }
    ~BundleCopy() { fs::remove_all(dir); }
    std::string path() const { return (dir / "Korvane.bundle").string(); }
};

bool moduleMapped(const std::string &bundle) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(bundle) != std::string::npos) return true;
    }
    return false;
}

// A text whose command keeps a few hundred KiB: input, buffer and output all well above the
// C runtime's own small-block caches.
std::u16string markup() {
    std::u16string text;
    while (text.size() < (256u << 10))
        text += u"<p class=\"a&b\">caf\u00e9 \u20ac</p>\n";
    return text;
}

// Runs one command on each of kThreads threads, then calls `whileAlive` with the threads still
// living (their memory kept), then lets them end.
template <typename F>
void onLivingThreads(quarn::Plugin &plugin, const std::u16string &text, F whileAlive) {
    std::latch ran(kThreads);
    std::latch end(1);
    std::vector<std::thread> threads;
    std::vector<int32_t> results(kThreads, -1);
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            results[static_cast<std::size_t>(i)] =
                plugin.run("Korvane_Escape_HTML", text, 0).result;
            ran.count_down();
            end.wait();
        });
    }
    ran.wait();
    whileAlive();
    end.count_down();
    for (std::thread &t : threads)
        t.join();
    for (int32_t r : results)
        EXPECT_EQ(r, 1);
}

TEST(ScratchRelease, UnloadingReleasesWhatLivingThreadsKeep) {
    BundleCopy copy;
    const std::u16string text = markup();
    const std::size_t before = bytesInUse();
    auto plugin = std::make_unique<quarn::Plugin>(copy.path());
    plugin->initialise();
    onLivingThreads(*plugin, text, [&] {
        const std::size_t kept = bytesInUse() - before;
        plugin.reset();  // dlclose, with the threads still living
        EXPECT_FALSE(moduleMapped(copy.path())) << "the module stayed loaded";
        if (!kCountsBytes) return;
        // Each thread keeps at least its input's UTF-8 form and its output: the test can see a
        // leak of them.
        EXPECT_GT(kept, kThreads * text.size() * 2) << "nothing kept to release";
        const std::size_t after = bytesInUse();
        EXPECT_LT(after, before + (64u << 10))
            << "kept " << kept << " bytes, " << (after - before) << " still in use after unloading";
    });
}

TEST(ScratchRelease, AThreadThatEndsReleasesWhatItKept) {
    BundleCopy copy;
    const std::u16string text = markup();
    quarn::Plugin plugin(copy.path());
    plugin.initialise();
    const std::size_t before = bytesInUse();
    std::size_t kept = 0;
    onLivingThreads(plugin, text, [&] { kept = bytesInUse() - before; });
    if (!kCountsBytes) return;
    EXPECT_GT(kept, kThreads * text.size() * 2) << "nothing kept to release";
    const std::size_t after = bytesInUse();
    EXPECT_LT(after, before + (64u << 10)) << "kept " << kept << " bytes, " << (after - before)
                                           << " still in use after the threads ended";
}

}  // namespace
