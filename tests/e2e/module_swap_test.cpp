// The module is loaded from the very file that was checked: a path swapped for a FIFO (or for
// another file) between the check and the load changes nothing of what is loaded, and never
// blocks the host.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "tests/e2e/plugin_fixture.h"

namespace {

namespace fs = std::filesystem;

TEST(ModuleSwap, APathSwappedForAFifoWhileLoadingNeverBlocksNorLoadsIt) {
    korvane_test::plugin();  // the same module already loaded, as a host that loads it twice
    std::string pattern = (fs::temp_directory_path() / "module-swap-XXXXXX").string();
    const fs::path dir = mkdtemp(pattern.data());
    const fs::path macos = dir / "Swap.bundle" / "Contents" / "MacOS";
    fs::create_directories(macos);
    fs::copy_file(fs::path(KORVANE_BUNDLE_DIR) / "Contents/MacOS/commands.json",
                  macos / "commands.json");
    fs::copy_file(fs::path(KORVANE_BUNDLE_DIR) / "Contents/MacOS/Korvane", dir / "module");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    const fs::path target = macos / "Swap";
    fs::create_hard_link(dir / "module", target);

    // The path is switched between the module and a FIFO as fast as renames go, while the host
    // loads it; a link to each keeps both at hand for the next switch.
    std::atomic<bool> done{false};
    std::thread swapper([&] {
        for (unsigned i = 0; !done.load(); ++i) {
            const fs::path from = dir / (i % 2 == 0 ? "fifo" : "module");
            const fs::path staged = dir / "staged";
            std::error_code ec;
            fs::remove(staged, ec);
            fs::create_hard_link(from, staged, ec);
            fs::rename(staged, target, ec);
        }
    });
    alarm(120);  // a load that blocks on the FIFO ends the test here
    int loaded = 0;
    for (int i = 0; i < 400; ++i) {
        try {
            quarn::Plugin plugin((dir / "Swap.bundle").string());
            plugin.initialise();
            EXPECT_EQ(plugin.run("Korvane_Escape_HTML", u"<").output, u"&lt;");
            ++loaded;
        } catch (const quarn::HostError &e) {
            const std::string what = e.what();
            EXPECT_TRUE(what.find("is a FIFO") != std::string::npos ||
                        what.find("is no regular file") != std::string::npos)
                << what;
        }
    }
    alarm(0);
    done = true;
    swapper.join();
    fs::remove_all(dir);
    std::printf("loaded %d of 400 (the others found a FIFO)\n", loaded);
}

}  // namespace
