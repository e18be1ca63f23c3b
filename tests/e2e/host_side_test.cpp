// The host's side of a command call: a command that fails inside the plug-in, or whose store
// the host refuses, never reads as a result; and a text longer than a host record holds is
// refused by the host rather than stored cut short.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "tests/e2e/plugin_fixture.h"

namespace {

using korvane_test::plugin;

const quarn::CommandDecl &command(const char *name) {
    const quarn::CommandDecl *c = plugin().declaration().find(name);
    EXPECT_NE(c, nullptr) << name;
    return *c;
}

// The plug-in fails (a record with a negative length), so it leaves the result slot as the
// host seeded it: that is a failure, never a result of 0 or 1.
TEST(HostSide, ACommandThatSetsNoResultFails) {
    for (const quarn::CommandDecl &c : plugin().declaration().commands) {
        quarn::HostText input(u"a<b");
        quarn::HostText output(u"before");
        const int32_t real = input.record()->length;
        input.record()->length = -1;
        try {
            plugin().run(c, input, output, 1);
            ADD_FAILURE() << c.name << ": no failure";
        } catch (const quarn::CommandFailed &e) {
            EXPECT_EQ(e.cause(), quarn::CommandFailed::Cause::NoResult) << c.name;
            EXPECT_NE(std::string(e.what()).find("failed inside the plug-in"), std::string::npos);
        }
        input.record()->length = real;
        EXPECT_EQ(output.value(), u"before") << c.name;
    }
}

// A store the host refuses is an error the plug-in does not look at (it goes on and sets its
// result), so the host records it and fails the command itself.
TEST(HostSide, ARefusedStoreFailsTheCommandWhateverItsResult) {
    for (const char16_t *text : {u"<", u"plain", u""}) {
        quarn::refuseTextStores(1);
        quarn::HostText input(text);
        quarn::HostText output(u"before");
        try {
            plugin().run(command("Korvane_Escape_HTML"), input, output);
            ADD_FAILURE() << "no failure";
        } catch (const quarn::CommandFailed &e) {
            EXPECT_EQ(e.cause(), quarn::CommandFailed::Cause::HostOutOfMemory);
        }
        EXPECT_EQ(output.value(), u"before") << "the refused store changed nothing";
    }
    quarn::refuseTextStores(0);
    EXPECT_EQ(plugin().run("Korvane_Escape_HTML", u"<").output, u"&lt;") << "refusals are over";
    EXPECT_TRUE(quarn::takeReportedErrors().empty()) << "a good call leaves nothing reported";
}

// 2^31 units and a few more, with little memory behind them: one block of units mapped again
// and again at consecutive addresses, then a page that ends the text with a zero unit.
class LongUnits {
  public:
    static constexpr std::size_t kBlock = std::size_t{64} << 20;  // bytes
    static constexpr std::size_t kMapped = 64;                    // 4 GiB: 2^31 units

    LongUnits() {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        size_ = kMapped * kBlock + page_;
        void *range =
            mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (range == MAP_FAILED) return;
        base_ = static_cast<char *>(range);
        const int fd = memfd_create("units", 0);
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(kBlock)) != 0) return;
        void *first = mmap(base_, kBlock, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
        if (first == MAP_FAILED) return;
        auto *units = static_cast<PA_Unichar *>(first);
        for (std::size_t i = 0; i < kBlock / sizeof(PA_Unichar); ++i)
            units[i] = u'<';
        for (std::size_t b = 1; b < kMapped; ++b) {
            if (mmap(base_ + b * kBlock, kBlock, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0) ==
                MAP_FAILED) {
                close(fd);
                return;
            }
        }
        close(fd);
        char *last = base_ + kMapped * kBlock;
        if (mmap(last, page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
                 0) == MAP_FAILED) {
            return;
        }
        auto *tail = reinterpret_cast<PA_Unichar *>(last);
        tail[0] = u'>';
        tail[1] = 0;
        ready_ = true;
    }
    ~LongUnits() {
        if (base_ != nullptr) munmap(base_, size_);
    }
    bool ready() const { return ready_; }
    const PA_Unichar *units() const { return reinterpret_cast<const PA_Unichar *>(base_); }
    // Units before the zero unit.
    std::size_t count() const { return kMapped * kBlock / sizeof(PA_Unichar) + 1; }

  private:
    char *base_ = nullptr;
    std::size_t size_ = 0;
    std::size_t page_ = 0;
    bool ready_ = false;
};

TEST(HostSide, AStoreLongerThanAHostRecordHoldsIsRefusedNotCut) {
    const LongUnits text;
    if (!text.ready()) GTEST_SKIP() << "cannot map 4 GiB of address space here";
    ASSERT_GT(text.count(), quarn::kMaxTextUnits);
    quarn::HostText record(u"before");
    quarn::takeReportedErrors();
    PA_SetUnistringBlock block{record.record(), text.units(), 0};
    quarn::hostCallback(PA_OP_SET_UNISTRING, &block);
    EXPECT_EQ(block.error, quarn::kErrorTooLong);
    EXPECT_EQ(record.value(), u"before") << "neither cut nor emptied";
    const auto reported = quarn::takeReportedErrors();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].operation, PA_OP_SET_UNISTRING);
    EXPECT_EQ(reported[0].code, quarn::kErrorTooLong);
}

}  // namespace
