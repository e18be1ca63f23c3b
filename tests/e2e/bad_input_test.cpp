// Bad and extreme input through the host and the built plug-in, each with its expected outcome:
// broken string records, selectors that are no command, texts that are not clean Unicode, very
// long texts, and a command that arrives before any initialisation.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "korvane/escaping.h"
#include "tests/e2e/plugin_fixture.h"
#include "tests/e2e/sanitized.h"
#include "unicode/utf.h"

namespace {

using namespace korvane_test;

constexpr long long kSlotBefore = 0x3C3C3C3C3C3C3C3CLL;
constexpr std::u16string_view kOutputBefore = u"before";

// One raw call of a command with the host records laid out by hand.
struct RawCall {
    quarn::HostText input;
    quarn::HostText output{kOutputBefore};
    int32_t integer = 1;
    long long slot = kSlotBefore;
    unsigned char *parameters[3];

    explicit RawCall(std::u16string_view text) : input(text) {
        parameters[0] = reinterpret_cast<unsigned char *>(input.record());
        parameters[1] = reinterpret_cast<unsigned char *>(output.record());
        parameters[2] = reinterpret_cast<unsigned char *>(&integer);
    }
    void run(const quarn::Plugin &p, int32_t selector) {
        p.call(selector, parameters, nullptr, &slot);
    }
    bool untouched() const { return output.value() == kOutputBefore && slot == kSlotBefore; }
};

// True when the plug-in runs this command: every command gives 1 for an empty text.
bool wired(const quarn::CommandDecl &command) {
    RawCall call(u"");
    call.run(plugin(), command.selector);
    return !call.untouched();
}

TEST(BadInput, NegativeLengthLeavesEveryCommandsParametersAlone) {
    for (const quarn::CommandDecl &command : plugin().declaration().commands) {
        for (int32_t length : {-1, -2, -65536, INT32_MIN}) {
            RawCall call(u"a<b&c%41\\n");
            const int32_t real = call.input.record()->length;
            call.input.record()->length = length;
            call.run(plugin(), command.selector);
            EXPECT_TRUE(call.untouched()) << command.name << " length " << length;
            call.input.record()->length = real;  // so the host releases the text as usual
        }
    }
}

// A record that claims 2^31-1 units with a few kilobytes behind them, then a page that cannot
// be read. The plug-in cannot know that the host's count is false; what it must do is fail
// cleanly when it cannot get the memory that the count asks for. With the address space
// limited, the copy of 4 GiB cannot be allocated: the command leaves its parameters alone and
// never reads past the host's units. (Without the limit the copy would read the guard page: the
// count is the host's promise.) Run in a child process, whose address space can be limited.
TEST(BadInput, HugeLengthWithoutTheMemoryBehindItFailsCleanly) {
#ifdef KORVANE_TEST_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve terabytes of shadow memory, so the address space "
                    "cannot be limited, and their allocators abort instead of failing";
#else
    const quarn::Plugin &p = plugin();
    constexpr int limit_not_applied = 5;
    for (const quarn::CommandDecl &command : p.declaration().commands) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const long page = sysconf(_SC_PAGESIZE);
            char *map = static_cast<char *>(mmap(nullptr, 3 * static_cast<std::size_t>(page),
                                                 PROT_READ | PROT_WRITE,
                                                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
            if (map == MAP_FAILED) _exit(2);
            if (mprotect(map + 2 * page, static_cast<std::size_t>(page), PROT_NONE) != 0) _exit(3);
            auto *units = reinterpret_cast<PA_Unichar *>(map);
            const std::size_t count = static_cast<std::size_t>(page);  // two pages of units
            for (std::size_t i = 0; i + 1 < count; ++i)
                units[i] = u"<a&%\\"[i % 5];
            units[count - 1] = 0;

            RawCall call(u"");
            call.input.record()->length = INT32_MAX;
            PA_Unichar *own = call.input.record()->units;
            call.input.record()->units = units;

            long vmPages = 0;
            std::ifstream("/proc/self/statm") >> vmPages;
            const rlim_t limit =
                static_cast<rlim_t>(vmPages) * static_cast<rlim_t>(page) + (rlim_t{512} << 20);
            const rlimit rl{limit, limit};
            if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(4);
            // A user-mode emulator accepts the limit but does not apply it (its own memory
            // would be limited too): the test's premise is then missing, which the parent
            // reports as a skip.
            void *beyond = mmap(nullptr, static_cast<std::size_t>(limit), PROT_NONE,
                                MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (beyond != MAP_FAILED) _exit(limit_not_applied);

            call.run(p, command.selector);
            const bool ok = call.untouched();
            call.input.record()->units = own;
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (WIFEXITED(status) && WEXITSTATUS(status) == limit_not_applied) {
            GTEST_SKIP() << "the address space limit is not applied here (a user-mode "
                            "emulator, as in a cross build's tests)";
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << command.name << ": status " << status;
    }
#endif
}

TEST(BadInput, SelectorsThatAreNoCommandReadAndWriteNothing) {
    struct Case {
        int32_t selector;
        bool nullParameters;  // the parameter array (and data, result) are null pointers
        const char *why;
    } cases[] = {
        {0, false, "zero, just below the commands"},
        {11, false, "just above the commands"},
        {12, true, "above the commands, null parameter array"},
        {1000, true, "far above"},
        {-2, false, "next to the first initialisation selector"},
        {-2, true, "next to the first initialisation selector, null parameter array"},
        {-199, true, "next to the second initialisation selector"},
        {-201, false, "next to the second initialisation selector"},
        {-10, true, "a negative command number"},
        {INT32_MIN, true, "smallest selector"},
        {INT32_MAX, false, "largest selector"},
    };
    for (const Case &c : cases) {
        RawCall call(u"a<b");
        unsigned char poison[64];
        std::memset(poison, 0x5A, sizeof poison);
        if (c.nullParameters) {
            plugin().call(c.selector, nullptr, nullptr, nullptr);
        } else {
            plugin().call(c.selector, call.parameters, poison, &call.slot);
        }
        EXPECT_TRUE(call.untouched()) << c.why;
        for (unsigned char b : poison)
            ASSERT_EQ(b, 0x5A) << c.why;
    }
    // Initialisation selectors without a record are ignored; the stored callback stays.
    plugin().call(kInitSelector, nullptr, nullptr, nullptr);
    plugin().call(kInitSelectorAlternate, nullptr, nullptr, nullptr);
    EXPECT_EQ(run("Korvane_Escape_HTML", "a<b").output, "a&lt;b");
}

TEST(BadInput, LoneSurrogatesZeroUnitsAndByteOrderMarksThroughEveryCommand) {
    const char16_t hi = 0xD800, lo = 0xDC00;
    const std::u16string nul(1, u'\0');
    struct Case {
        const char *command;
        std::u16string input;
        std::u16string output;
        int32_t result;
        const char *why;
    } cases[] = {
        {"Korvane_Escape_XML", u"a" + std::u16string{hi} + u"<", u"a?&lt;", 1,
         "a lone surrogate is no XML character: one ?"},
        {"Korvane_Escape_XML", {lo, hi}, u"??", 1, "reversed pair: two lone surrogates"},
        {"Korvane_Escape_XML", u"a" + nul + u"<", u"a?&lt;", 1, "NUL is no XML character"},
        {"Korvane_Escape_XML", u"\uFEFFx", u"\uFEFFx", 1, "U+FEFF is an XML character"},
        {"Korvane_Unescape_HTML", u"a" + std::u16string{hi} + u"&amp;",
         u"a" + std::u16string{hi} + u"&", 1, "the surrogate passes through"},
        {"Korvane_Unescape_HTML", {hi}, u"", 0, "no reference: the input stands"},
        {"Korvane_Unescape_HTML", u"a" + nul + u"&lt;", u"a", 1, "the text ends at its NUL"},
        {"Korvane_Unescape_HTML", u"\uFEFF&lt;", u"\uFEFF<", 1, "a leading BOM is text"},
        {"Korvane_Escape_HTML", u"a" + std::u16string{hi} + u"<",
         u"a" + std::u16string{hi} + u"&lt;", 1, "the surrogate passes through"},
        {"Korvane_Escape_HTML", {lo, hi}, u"", 0, "nothing to escape"},
        {"Korvane_Escape_HTML", u"<" + nul + u">", u"&lt;", 1, "the text ends at its NUL"},
        {"Korvane_Escape_HTML", u"x\uFEFF<", u"x\uFEFF&lt;", 1, "a BOM inside is text"},
        {"Korvane_Escape_URI", {hi}, u"%ED%A0%80", 1, "the generalised form, byte by byte"},
        {"Korvane_Escape_URI", {lo, hi}, u"%ED%B0%80%ED%A0%80", 1, "reversed pair"},
        {"Korvane_Escape_URI", u"a" + nul + u"b", u"a%00b", 1, "NUL is a byte like any other"},
        {"Korvane_Escape_URI", u"\uFEFFx", u"%EF%BB%BFx", 1, "a BOM is escaped, not dropped"},
        {"Korvane_Escape_URL", {hi}, u"%ED%A0%80", 1, "the generalised form, byte by byte"},
        {"Korvane_Escape_URL", u"a" + nul + u" ", u"a%00+", 1, "NUL and space"},
        {"Korvane_Escape_URL", u"\uFEFF", u"%EF%BB%BF", 1, "a BOM is escaped"},
        {"Korvane_Escape_HREF", {hi}, u"%ED%A0%80", 1, "the generalised form, byte by byte"},
        {"Korvane_Escape_HREF", u"a" + nul + u"b", u"a%00b", 1, "NUL is escaped"},
        {"Korvane_Escape_HREF", u"\uFEFF/", u"%EF%BB%BF/", 1, "a BOM is escaped"},
        {"Korvane_Unescape_URI", u"%ED%A0%80", {hi}, 1, "decodes to the lone surrogate again"},
        {"Korvane_Unescape_URI", std::u16string{hi} + u"%41", std::u16string{hi} + u"A", 1,
         "the surrogate passes through"},
        {"Korvane_Unescape_URI", u"a%00b", u"a", 1, "a decoded NUL ends the text"},
        {"Korvane_Unescape_URI", u"a" + nul + u"%41", u"a", 1, "a NUL unit ends the text"},
        {"Korvane_Unescape_URI", u"%EF%BB%BFx", u"\uFEFFx", 1, "a decoded BOM is kept"},
        {"Korvane_Unescape_URL", u"%ED%A0%80+", std::u16string{hi} + u" ", 1,
         "the surrogate comes back, + is a space"},
        {"Korvane_Unescape_URL", u"a" + nul + u"+", u"a", 1, "the text ends at its NUL"},
        {"Korvane_Unescape_URL", u"\uFEFF+", u"\uFEFF ", 1, "a BOM is text"},
        {"Korvane_Escape_JS", std::u16string{hi} + u"\"", std::u16string{hi} + u"\\\"", 1,
         "the surrogate passes through"},
        {"Korvane_Escape_JS", {hi}, u"", 0, "nothing to escape"},
        {"Korvane_Escape_JS", u"a" + nul + u"'", u"a", 1, "the text ends at its NUL"},
        {"Korvane_Escape_JS", u"\uFEFF'", u"\uFEFF\\'", 1, "a BOM is text"},
        {"Korvane_Unescape_JS", std::u16string{hi} + u"\\n", std::u16string{hi} + u"\n", 1,
         "the surrogate passes through"},
        {"Korvane_Unescape_JS", u"a" + nul + u"\\n", u"a", 1, "the text ends at its NUL"},
        {"Korvane_Unescape_JS", u"\uFEFF\\\\", u"\uFEFF\\", 1, "a BOM is text"},
    };
    int checked = 0;
    for (const Case &c : cases) {
        const quarn::CommandDecl *command = plugin().declaration().find(c.command);
        ASSERT_NE(command, nullptr) << c.command;
        if (!wired(*command)) continue;
        const quarn::RunResult r = plugin().run(c.command, c.input, 0);
        EXPECT_EQ(u8(r.output), u8(c.output)) << c.command << ": " << c.why;
        EXPECT_EQ(r.result, c.result) << c.command << ": " << c.why;
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

// A pattern whose escapes all lie inside it, so a command's output for the pattern repeated n
// times is its output for the pattern, n times. Every command changes it (result 1).
const std::u16string kPattern =
    u"Tom & \"Jerry\" <b>it's</b> %41%2b+ \\n\\\" caf\u00e9 \U0001F600 a/b\n&amp;&lt;&#65; x";

std::u16string repeated(const std::u16string &s, std::size_t n) {
    std::u16string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

// Each command on its own, so that the runner can take them side by side.
class VeryLongText : public testing::TestWithParam<const char *> {};

TEST_P(VeryLongText, SixtyFourMebibytesGiveThePatternsOutputRepeated) {
    const quarn::CommandDecl *command = plugin().declaration().find(GetParam());
    ASSERT_NE(command, nullptr);
    if (!wired(*command)) GTEST_SKIP() << "not built into this plug-in";
    const std::size_t n = (std::size_t{64} << 20) / u8(kPattern).size() + 1;  // 64 MiB of UTF-8

    const quarn::RunResult once = plugin().run(command->name, kPattern, 1);
    ASSERT_EQ(once.result, 1);
    ASSERT_FALSE(once.output.empty());
    const quarn::RunResult twice = plugin().run(command->name, repeated(kPattern, 2), 1);
    ASSERT_EQ(twice.output, repeated(once.output, 2)) << "the pattern's escapes are not local";

    const quarn::RunResult r = plugin().run(command->name, repeated(kPattern, n), 1);
    EXPECT_EQ(r.result, 1);
    ASSERT_EQ(r.output.size(), once.output.size() * n);
    const std::size_t chunk = once.output.size();
    std::size_t i = 0;
    while (i < n && r.output.compare(i * chunk, chunk, once.output) == 0)
        ++i;
    EXPECT_EQ(i, n) << "the output differs at repetition " << i;
}

INSTANTIATE_TEST_SUITE_P(BadInput, VeryLongText,
                         testing::Values("Korvane_Escape_XML", "Korvane_Unescape_HTML",
                                         "Korvane_Escape_HTML", "Korvane_Escape_URI",
                                         "Korvane_Escape_URL", "Korvane_Escape_HREF",
                                         "Korvane_Unescape_URI", "Korvane_Unescape_URL",
                                         "Korvane_Escape_JS", "Korvane_Unescape_JS"));

// The escaping library function behind each command (the HTML escape with its flag at 1).
using LibraryEscaper = int (*)(mox_buf *, const uint8_t *, uint64_t);
const std::pair<const char *, LibraryEscaper> kLibrary[] = {
    {"Korvane_Escape_XML", korvane_escape_xml},
    {"Korvane_Unescape_HTML", korvane_unescape_html},
    {"Korvane_Escape_HTML", korvane_escape_html},
    {"Korvane_Escape_URI", korvane_escape_uri},
    {"Korvane_Escape_URL", korvane_escape_url},
    {"Korvane_Escape_HREF", korvane_escape_href},
    {"Korvane_Unescape_URI", korvane_unescape_uri},
    {"Korvane_Unescape_URL", korvane_unescape_url},
    {"Korvane_Escape_JS", korvane_escape_js},
    {"Korvane_Unescape_JS", korvane_unescape_js},
};

// What the command must give: the library function on the text's UTF-8 form, and that output
// read back as text (up to its first zero byte), or the empty text for a result of 0.
quarn::RunResult throughLibrary(LibraryEscaper escape, const std::u16string &text) {
    const std::string utf8 = u8(text);
    mox_buf ob;
    mox_buf_init(&ob, 0);
    quarn::RunResult expected;
    expected.result = escape(&ob, reinterpret_cast<const uint8_t *>(utf8.data()), utf8.size());
    if (expected.result != 0) korvane::appendUtf16FromUtf8(ob.bytes, ob.length, expected.output);
    mox_buf_free(&ob);
    return expected;
}

TEST(BadInput, EveryByteValueThroughEveryCommand) {
    int calls = 0;
    for (const auto &[name, escape] : kLibrary) {
        for (unsigned b = 0; b < 256; ++b) {
            const char16_t c = static_cast<char16_t>(b);
            // The character alone, between letters, and as an escape of each decoder's kind.
            const std::u16string hex = {u"0123456789ABCDEF"[b >> 4], u"0123456789ABCDEF"[b & 15]};
            for (const std::u16string &text :
                 {std::u16string(1, c), u"x" + std::u16string(1, c) + u"y", u"%" + hex + u"+",
                  u"\\" + std::u16string(1, c) + u"\\", u"&#" + u16(std::to_string(b)) + u";."}) {
                const quarn::RunResult got = plugin().run(name, text, 1);
                const quarn::RunResult expected = throughLibrary(escape, text);
                ASSERT_EQ(u8(got.output), u8(expected.output)) << name << " byte " << b;
                ASSERT_EQ(got.result, expected.result) << name << " byte " << b;
                ++calls;
            }
        }
    }
    EXPECT_EQ(calls, 10 * 256 * 5);

    // What each decoder makes of every byte value: the byte itself as text when it is ASCII
    // (a NUL ends the text), U+FFFD for a lone byte of 0x80 and above.
    for (unsigned b = 0; b < 256; ++b) {
        const std::u16string hex = {u"0123456789ABCDEF"[b >> 4], u"0123456789abcdef"[b & 15]};
        const std::u16string one = b == 0     ? u""
                                   : b < 0x80 ? std::u16string(1, char16_t(b))
                                              : u"\uFFFD";
        EXPECT_EQ(plugin().run("Korvane_Unescape_URI", u"%" + hex).output, one) << b;
        EXPECT_EQ(plugin().run("Korvane_Unescape_URL", u"%" + hex).output, one) << b;
        // The HTML decoder writes the code point, two bytes from 0x80 on.
        const std::u16string point = b == 0 ? u"" : std::u16string(1, char16_t(b)) + u".";
        EXPECT_EQ(
            plugin().run("Korvane_Unescape_HTML", u"&#" + u16(std::to_string(b)) + u";.").output,
            point)
            << b;
    }
}

// Texts whose longest UTF-8 form (three bytes a unit) would pass the allocator's mapping
// threshold (128 KiB) while the text itself stays below it: the command converts them in steps,
// so a pair split by a step, or a form longer than the first guess, would show here. The URI
// escape writes every byte of the UTF-8 form it was given.
TEST(BadInput, TextsConvertedInStepsGiveTheWholeTextsForm) {
    const char16_t hi = 0xD83D, lo = 0xDE00;  // U+1F600
    const auto ascii = [](std::size_t n) { return std::u16string(n, u'a'); };
    const auto cycle = [](const std::u16string &unit, std::size_t n) {
        std::u16string out;
        while (out.size() < n)
            out += unit;
        out.resize(n);
        return out;
    };
    // A pair, or a lone high surrogate, at the end of the first step of a 65,536-unit text.
    std::u16string pairAtStep = ascii(65536);
    pairAtStep[21844] = hi;
    pairAtStep[21845] = lo;
    std::u16string loneAtStep = ascii(65536);
    loneAtStep[21844] = hi;
    struct {
        std::u16string text;
        const char *why;
    } cases[] = {
        {ascii(65536), "one byte a unit: the first block holds it all"},
        {ascii(131071), "the longest text converted in steps"},
        {pairAtStep, "a surrogate pair across the first step's end"},
        {loneAtStep, "a lone high surrogate at the first step's end"},
        {cycle(u"\u0436", 50000), "two bytes a unit: the rest counted, the block grown"},
        {cycle(u"\u4E2D", 43691), "three bytes a unit, just past the heap's room"},
        {cycle(u"a\u00E9\u20AC\U0001F600", 100000), "every length, pairs at every offset"},
        {cycle(u"\U0001F600", 65535), "pairs only, the last one cut to a lone surrogate"},
    };
    for (const auto &c : cases) {
        const quarn::RunResult got = plugin().run("Korvane_Escape_URI", c.text);
        const quarn::RunResult expected = throughLibrary(korvane_escape_uri, c.text);
        EXPECT_EQ(got.result, expected.result) << c.why;
        EXPECT_TRUE(got.output == expected.output) << c.why;
    }
}

// A second instance of the module, never initialised: each command finds no host callback, so
// it must not call one, and writes neither its output parameter nor its result.
TEST(BadInput, CommandBeforeAnyInitialisationWritesNothing) {
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() / ("korvane-uninitialised-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path module(plugin().modulePath());
    fs::copy_file(module, dir / module.filename(), fs::copy_options::overwrite_existing);
    fs::copy_file(module.parent_path() / "commands.json", dir / "commands.json",
                  fs::copy_options::overwrite_existing);
    {
        quarn::Plugin fresh((dir / module.filename()).string());
        ASSERT_NE(fresh.entry(), plugin().entry()) << "not a second instance";
        for (const quarn::CommandDecl &command : fresh.declaration().commands) {
            for (std::u16string_view text : {u"a<b&\"c%41\\n", u""}) {
                RawCall call(text);
                call.run(fresh, command.selector);
                EXPECT_TRUE(call.untouched()) << command.name;
            }
        }
        fresh.initialise();
        EXPECT_EQ(fresh.run("Korvane_Escape_HTML", u"<").output, u"&lt;");
    }
    fs::remove_all(dir);
}

}  // namespace
