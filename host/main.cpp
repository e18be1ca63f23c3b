// quarnhost: run the commands of a Quarn plug-in from the command line.
//
// `run`: the text goes in as UTF-8 (an argument, a file or standard input) and comes out as the
// exact UTF-8 bytes of the command's output parameter, nothing added. Large inputs take one
// copy of their own on this side: the bytes as read (one allocation sized from the file),
// released once they have been turned into the UTF-16 units of the host's text record; the
// output is written from the host's record a slice at a time. `filter` (filter.h) streams.
#include <fcntl.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/cli.h"
#include "host/filter.h"
#include "host/quarnhost.h"
#include "unicode/utf.h"

#ifndef QUARNHOST_VERSION
#define QUARNHOST_VERSION "unknown"
#endif
#ifndef QUARNHOST_INSTALLED_PLUGIN
#define QUARNHOST_INSTALLED_PLUGIN "../lib/quarn/plugins/Korvane.bundle"
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using quarn::cli::errorText;
using quarn::cli::fail;
using quarn::cli::Failure;

// Exit statuses other than a command's result with --status; results stay below these.
constexpr int kLargestResultStatus = 63;

// A command that failed inside the plug-in, or whose output the host could not store.
constexpr int kCommandFailedStatus = EX_SOFTWARE;  // 70

constexpr const char *kFooter = R"(Examples:
  quarnhost list
  quarnhost run -n Korvane_Escape_HTML 'a/b' --int 1     prints a&#47;b
  quarnhost run Korvane_Escape_XML --file in.xml --or-input > out.xml
  quarnhost filter Korvane_Escape_HTML page.txt > page.html
  printf 'a<b\nc\n' | quarnhost filter --lines Korvane_Escape_HTML
  find . -print0 | quarnhost filter -z Korvane_Escape_URI -o names.txt

Exit status: 0 on success (with run --status: the command's result, 1 output written, 0 no
change), 64 bad usage, unknown command or bad --int, 65 input not UTF-8, holding a NUL or too
long, 66 input unreadable, 69 plug-in missing, unloadable or badly declared, 70 the command
failed (nothing written), 71 out of memory, 73 -o file cannot be made, 74 output could not be
written.)";

constexpr const char *kLicence =
    "Licence: MIT (Copyright (c) 2026 The Korvane developers); no warranty";

// Without --plugin: the bundle installed beside this program, at the same path relative to its
// folder as bin/ to the plug-in folder. The build tree lays a link to its bundle at that path
// too, so no path of the build tree is held here.
fs::path defaultPluginPath() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        fail(EX_UNAVAILABLE, "cannot find the folder quarnhost runs from (/proc/self/exe: " +
                                 ec.message() + "); give the plug-in bundle with --plugin");
    }
    return (self.parent_path() / QUARNHOST_INSTALLED_PLUGIN).lexically_normal();
}

std::string choosePlugin(const std::optional<std::string> &given) {
    if (given && given->empty()) {
        fail(EX_USAGE,
             "--plugin is empty: give it the plug-in bundle (a folder X.bundle) or its "
             "module, or leave it out for the bundle installed beside quarnhost");
    }
    if (given) return *given;
    const fs::path beside = defaultPluginPath();
    struct stat st;
    if (stat(beside.c_str(), &st) == 0) return beside.string();
    fail(EX_UNAVAILABLE, "no plug-in found: looked for the bundle installed beside quarnhost, " +
                             beside.string() + " (" + errorText(errno) +
                             "); install the plug-in with quarnhost, or give its bundle (a "
                             "folder X.bundle) or its module with --plugin");
}

std::string describeKind(const std::string &kind) {
    if (kind == "text_in") return "text";
    if (kind == "text_out") return "text, written";
    if (kind == "integer_in") return "integer, --int";
    return kind;
}

void listCommands(const quarn::Plugin &plugin, const std::string &pluginPath) {
    std::error_code ec;
    fs::path shown = fs::weakly_canonical(pluginPath, ec);
    if (ec) shown = pluginPath;
    const auto &commands = plugin.declaration().commands;
    std::printf("%s: %zu commands\n", shown.c_str(), commands.size());
    for (const auto &cmd : commands) {
        std::string parameters;
        for (const auto &p : cmd.parameters) {
            if (!parameters.empty()) parameters += "; ";
            parameters += p.name + ": " + describeKind(p.kind);
        }
        std::printf("%3d  %-22s (%s) -> %s\n", cmd.selector, cmd.name.c_str(), parameters.c_str(),
                    cmd.result.c_str());
    }
}

int32_t parseInteger(const std::string &text) {
    const char *begin = text.data();
    const char *end = begin + text.size();
    if (begin != end && *begin == '+' && end - begin > 1 && begin[1] != '-') ++begin;
    int32_t value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value);
    if (error == std::errc::result_out_of_range) {
        fail(EX_USAGE, "--int " + text +
                           " is out of range: give a whole number from -2147483648 to "
                           "2147483647");
    }
    if (error != std::errc() || stop != end) {
        fail(EX_USAGE, "--int wants a whole number in decimal, such as 0 or 1, not '" + text + "'");
    }
    return value;
}

constexpr const char *kInputHint =
    "give a readable file with --file, the text as an argument, or pipe it in";

// "line L, column C" of byte `offset`, both counted from 1.
std::string lineAndColumn(std::string_view bytes, std::size_t offset) {
    const auto before = bytes.substr(0, offset);
    const std::size_t line =
        1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t lineStart = before.rfind('\n');
    const std::size_t column =
        lineStart == std::string_view::npos ? offset + 1 : offset - lineStart;
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

[[noreturn]] void failOnNul(std::string_view bytes, std::size_t nul, const std::string &label) {
    fail(EX_DATAERR, label + " holds a NUL byte at byte offset " + std::to_string(nul) + " (" +
                         lineAndColumn(bytes, nul) +
                         "); a host text cannot hold one: remove it, e.g. with tr -d '\\000'");
}

// The most UTF-16 units the input may come to; below kMaxTextUnits only in tests.
std::size_t gMaxInputUnits = quarn::kMaxTextUnits;

// The UTF-16 units that these UTF-8 bytes become: one per byte that starts a sequence, two for
// a four-byte one.
std::size_t utf16Units(std::string_view bytes) {
    std::size_t units = 0;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        units += ((byte & 0xC0) != 0x80) + (byte >= 0xF0);
    }
    return units;
}

// Reads everything from `fd`: a regular file into one block of its size, anything else (a
// pipe, a terminal, a device) in slices appended to a growing block. An input that cannot be a
// host text is refused as soon as that shows, before reading on: at its first NUL, or once it
// holds more units than a host text does (an endless input, say).
std::string readAll(int fd, const std::string &label) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        fail(EX_NOINPUT, "cannot read " + label + ": " + errorText(errno) + "; " + kInputHint);
    }
    if (S_ISDIR(st.st_mode)) {
        fail(EX_NOINPUT, "cannot read " + label + ": it is a directory; " + kInputHint);
    }
    // Each UTF-16 unit takes at most 3 bytes, so a larger file is too long before it is read.
    if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) / 3 > gMaxInputUnits) {
        fail(EX_DATAERR, label + " is too long: its " + std::to_string(st.st_size) +
                             " bytes are more than " + std::to_string(gMaxInputUnits) +
                             " UTF-16 units, the most a host text holds; quarnhost filter "
                             "streams an input of any length");
    }
    std::string bytes;
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
        bytes.reserve(static_cast<std::size_t>(st.st_size));
    }
    std::vector<char> slice(std::size_t{1} << 20);
    std::size_t units = 0;
    for (;;) {
        const ssize_t n = read(fd, slice.data(), slice.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(EX_NOINPUT, "cannot read " + label + ": " + errorText(errno) + "; " + kInputHint);
        }
        if (n == 0) return bytes;
        const std::string_view fresh(slice.data(), static_cast<std::size_t>(n));
        const std::size_t nul = fresh.find('\0');
        if (nul != std::string_view::npos) {
            bytes.append(fresh.substr(0, nul));
            failOnNul(bytes, bytes.size(), label);
        }
        units += utf16Units(fresh);
        if (units > gMaxInputUnits) {
            fail(EX_DATAERR, label + " is too long: it holds more than " +
                                 std::to_string(gMaxInputUnits) +
                                 " UTF-16 units, the most a host text holds (stopped reading "
                                 "at byte " +
                                 std::to_string(bytes.size() + fresh.size()) +
                                 "); quarnhost filter streams an input of any length");
        }
        bytes.append(fresh);
    }
}

std::string readFile(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail(EX_NOINPUT, "cannot read " + path + ": " + errorText(errno) + "; " + kInputHint);
    }
    try {
        std::string bytes = readAll(fd, path);
        close(fd);
        return bytes;
    } catch (...) {
        close(fd);
        throw;
    }
}

// Refuses what cannot become a host text: bytes that are not well-formed UTF-8, and a NUL (a
// host text ends at its first zero unit, so the rest would be lost), saying where the first
// one is.
void checkInput(std::string_view bytes, const std::string &label) {
    const std::size_t good = korvane::wellFormedUtf8Length(bytes.data(), bytes.size());
    const std::size_t nul = bytes.substr(0, good).find('\0');
    if (nul != std::string_view::npos) failOnNul(bytes, nul, label);
    if (good == bytes.size()) return;
    std::string seen;
    for (std::size_t i = good; i < bytes.size() && i < good + 4; ++i) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%s0x%02X", seen.empty() ? "" : " ",
                      static_cast<unsigned char>(bytes[i]));
        seen += hex;
    }
    fail(EX_DATAERR, label + " is not UTF-8: no well-formed sequence starts at byte offset " +
                         std::to_string(good) + " (" + lineAndColumn(bytes, good) +
                         "; bytes from there: " + seen + (bytes.size() - good > 4 ? " ..." : "") +
                         "); convert it to UTF-8 first, e.g. with iconv -f ISO-8859-1 -t UTF-8");
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

std::string mebibytes(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

struct RunOptions {
    std::string name;
    std::optional<std::string> text;
    std::optional<std::string> file;
    std::optional<std::string> integer;
    bool printResult = false;
    bool statusFromResult = false;
    bool orInput = false;
    bool newline = false;
    bool stats = false;
};

const quarn::CommandDecl &findCommand(const quarn::Plugin &plugin, const std::string &name) {
    const quarn::CommandDecl *cmd = plugin.declaration().find(name);
    if (cmd == nullptr) {
        std::string hint;
        for (const auto &s : plugin.declaration().suggestionsFor(name)) {
            hint += (hint.empty() ? "; did you mean " : " or ") + s;
        }
        if (!hint.empty()) hint += "?";
        fail(EX_USAGE,
             "unknown command '" + name + "'" + hint + " (`quarnhost list` shows the commands)");
    }
    return *cmd;
}

// The integer parameter: --int where the command declares one, else 0.
int32_t integerFor(const quarn::CommandDecl &cmd, const std::optional<std::string> &given) {
    if (!given) return 0;
    if (!cmd.takesInteger()) {
        fail(EX_USAGE, cmd.name + " takes no integer parameter; leave out --int");
    }
    return parseInteger(*given);
}

int runCommand(const quarn::Plugin &plugin, const RunOptions &o) {
    const Clock::time_point start = Clock::now();
    const quarn::CommandDecl *cmd = &findCommand(plugin, o.name);
    const int32_t integer = integerFor(*cmd, o.integer);
    if (o.text && o.file) {
        fail(EX_USAGE, "give the text as an argument or with --file, not both");
    }

    // The input's bytes: the argument itself, or read into `owned`.
    std::string owned;
    std::string_view bytes;
    std::string label;
    if (o.text) {
        bytes = *o.text;
        label = "the text argument";
    } else if (o.file && *o.file != "-") {
        owned = readFile(*o.file);
        bytes = owned;
        label = *o.file;
    } else {
        if (isatty(STDIN_FILENO)) {
            std::fputs("quarnhost: reading the text from standard input (end it with Ctrl-D)\n",
                       stderr);
        }
        owned = readAll(STDIN_FILENO, "standard input");
        bytes = owned;
        label = "standard input";
    }
    const uint64_t inputBytes = bytes.size();
    const Clock::time_point read = Clock::now();

    checkInput(bytes, label);
    quarn::HostText input;
    try {
        input.adopt(quarn::utf16FromUtf8(bytes));
    } catch (const quarn::HostError &e) {
        fail(EX_DATAERR, label + " is too long: " + e.what());
    }
    bytes = {};
    std::string().swap(owned);  // the host's record holds the text from here on
    const Clock::time_point converted = Clock::now();

    quarn::HostText output;
    int32_t result;
    try {
        result = plugin.run(*cmd, input, output, integer);
    } catch (const quarn::CommandFailed &e) {
        // Nothing is printed: parameter 2 is not the output, nor is the input (--or-input).
        const bool memory = e.cause() == quarn::CommandFailed::Cause::HostOutOfMemory;
        fail(memory ? EX_OSERR : kCommandFailedStatus, e.what());
    }
    const Clock::time_point ran = Clock::now();

    quarn::cli::OutputWriter writer(stdout);
    if (result != 0) {
        writer.text(output.view());
    } else if (o.orInput) {
        writer.text(input.view());
    }
    if (o.newline) writer.bytes("\n");
    writer.flush();
    const uint64_t outputBytes = writer.written() - (o.newline ? 1 : 0);
    const Clock::time_point wrote = Clock::now();

    if (o.printResult) std::fprintf(stderr, "result %d\n", result);
    if (o.stats) {
        const double command = seconds(ran - converted);
        const double total = seconds(wrote - start);
        const auto perSecond = [&](double s) {
            return s > 0 ? mebibytes(static_cast<uint64_t>(static_cast<double>(inputBytes) / s)) +
                               "/s"
                         : std::string("-");
        };
        std::fprintf(stderr,
                     "stats: %s: input %llu bytes (%s, %zu UTF-16 units), output %llu bytes "
                     "(%s), result %d\n"
                     "stats: read %.3f s, to UTF-16 %.3f s, command %.3f s, write %.3f s, "
                     "total %.3f s\n"
                     "stats: throughput of input: command %s, total %s\n",
                     cmd->name.c_str(), static_cast<unsigned long long>(inputBytes),
                     mebibytes(inputBytes).c_str(), input.view().size(),
                     static_cast<unsigned long long>(outputBytes), mebibytes(outputBytes).c_str(),
                     result, seconds(read - start), seconds(converted - read), command,
                     seconds(wrote - ran), total, perSecond(command).c_str(),
                     perSecond(total).c_str());
    }
    if (!o.statusFromResult) return 0;
    return result >= 0 && result <= kLargestResultStatus ? result : kLargestResultStatus;
}

// The option parser's complaint, prefixed and with what to do about it.
std::string usageMessage(const CLI::App &app, const CLI::App &run, const CLI::App &filter,
                         const CLI::ParseError &e) {
    std::string what = e.what();
    if (!what.empty() && what.back() == '.') what.pop_back();
    if (run.parsed()) {
        return what +
               "; `quarnhost run --help` shows its options, e.g. quarnhost run "
               "Korvane_Escape_HTML 'a < b'";
    }
    if (filter.parsed()) {
        return what +
               "; `quarnhost filter --help` shows its options, e.g. quarnhost filter "
               "Korvane_Escape_HTML page.txt";
    }
    std::string word;
    for (const std::string &extra : app.remaining()) {
        if (!extra.empty() && extra[0] != '-') {
            word = extra;
            break;
        }
    }
    if (!word.empty()) {
        return "'" + word +
               "' is no subcommand: use `quarnhost list` or `quarnhost run NAME TEXT`"
               " (`quarnhost --help` shows them)";
    }
    return what +
           "; give a subcommand, `quarnhost list`, `quarnhost run NAME TEXT` or `quarnhost "
           "filter NAME [FILE...]` (`quarnhost --help` shows them)";
}

// Standard input, output and error are open from here on: a closed one is reopened on
// /dev/null the wrong way round, so that it fails when used (a write to a closed standard
// output then fails, and is reported), and no file this program opens can take its number.
void holdStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

int quarnhostMain(int argc, char **argv) {
    holdStandardStreams();
    CLI::App app{"quarnhost " QUARNHOST_VERSION
                 ": a minimal Quarn host. It loads a plug-in bundle, reads the commands the "
                 "bundle declares and runs them on UTF-8 text."};
    app.set_version_flag("--version",
                         std::string("quarnhost ") + QUARNHOST_VERSION + "\n" + kLicence,
                         "Print the version and the licence, and exit");
    app.add_flag_callback(
        "-V", [] { throw CLI::CallForVersion(std::string("quarnhost ") + QUARNHOST_VERSION, 0); },
        "Print the version, and exit");
    app.require_subcommand(1);
    app.fallthrough();  // --plugin may come after the subcommand too
    app.footer(kFooter);

    std::optional<std::string> pluginPath;
    app.add_option("--plugin", pluginPath,
                   "Plug-in bundle (X.bundle) or module to load. Default: the bundle installed "
                   "beside quarnhost (" QUARNHOST_INSTALLED_PLUGIN
                   " from its folder). May also follow the subcommand")
        ->type_name("PATH");

    auto *list = app.add_subcommand("list",
                                    "List the commands the plug-in declares, with their "
                                    "parameters");

    RunOptions o;
    auto *run = app.add_subcommand(
        "run", "Run a command on a text; the output text goes to standard output as UTF-8");
    run->add_option("name", o.name, "Command name, as `quarnhost list` shows it")
        ->required()
        ->type_name("NAME");
    run->add_option("text", o.text,
                    "Input text (UTF-8); without it, --file or standard input. Put -- before a "
                    "text that begins with -")
        ->type_name("TEXT");
    run->add_option("-f,--file", o.file, "Read the input text from this file (- is standard input)")
        ->type_name("FILE");
    run->add_option("-i,--int", o.integer,
                    "The integer parameter, for a command that declares one (0 if left out); "
                    "for Korvane_Escape_HTML, nonzero also escapes '/'")
        ->type_name("N");
    run->add_flag("-r,--print-result", o.printResult,
                  "Print the command's integer result on standard error (result N)");
    run->add_flag("--status", o.statusFromResult,
                  "Exit with the command's integer result (1: output written, 0: no change)");
    run->add_flag("--or-input", o.orInput,
                  "When the result is 0 (the input needs no change), print the input instead of "
                  "nothing");
    run->add_flag("-n,--newline", o.newline, "End the output with a line feed");
    run->add_flag("--stats", o.stats, "Print sizes, times and throughput on standard error");
    // For the test suite only, hence not shown: the host refuses the next N text stores as if
    // out of memory, so that the refused store is reached through this very program; and an
    // input is refused past N UTF-16 units, as past kMaxTextUnits.
    int refusedStores = 0;
    run->add_option("--test-refuse-text-stores", refusedStores)->group("");
    run->add_option("--test-max-units", gMaxInputUnits)->group("");

    std::string filterName;
    std::optional<std::string> filterInteger;
    quarn::cli::FilterOptions filterOptions;
    bool lines = false;
    bool nulRecords = false;
    auto *filter = app.add_subcommand(
        "filter",
        "Run a command as a filter: read FILEs or standard input and always write the text to "
        "use, the command's output or, where the command changes nothing, the input itself. "
        "Long input is streamed in pieces, in flat memory");
    filter->add_option("name", filterName, "Command name, as `quarnhost list` shows it")
        ->required()
        ->type_name("COMMAND");
    filter
        ->add_option("files", filterOptions.files,
                     "Files to read, one after the other, as one input (- or none: standard "
                     "input)")
        ->type_name("FILE");
    filter->add_option("-o,--output", filterOptions.output, "Write the output to this file")
        ->type_name("FILE");
    filter
        ->add_option("-i,--int", filterInteger,
                     "The integer parameter, for a command that declares one (0 if left out); "
                     "for Korvane_Escape_HTML, nonzero also escapes '/'")
        ->type_name("N");
    auto *linesFlag = filter->add_flag(
        "--lines", lines,
        "Each line is one text: its line feed is kept and not passed to the command");
    filter
        ->add_flag("-z,--null-data", nulRecords,
                   "Each NUL-separated record is one text: its NUL is kept and not passed to the "
                   "command")
        ->excludes(linesFlag);
    // For the test suite only, hence not shown: pieces of about N bytes, so that a short text
    // is cut in many places.
    filter->add_option("--test-piece-bytes", filterOptions.pieceBytes)->group("");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        if (e.get_exit_code() == 0) {  // --help or --version: their text is the output
            app.exit(e);
            std::cout.flush();
            if (!std::cout || std::fflush(stdout) != 0 || std::ferror(stdout)) {
                fail(EX_IOERR,
                     "cannot write the " +
                         std::string(e.get_name() == "CallForVersion" ? "version" : "help") + ": " +
                         errorText(errno) + "; check where standard output goes");
            }
            return 0;
        }
        fail(EX_USAGE, usageMessage(app, *run, *filter, e));
    }

    if (lines) filterOptions.records = quarn::cli::Records::Lines;
    if (nulRecords) filterOptions.records = quarn::cli::Records::Nul;
    const std::string chosen = choosePlugin(pluginPath);
    quarn::Plugin plugin(chosen);
    plugin.initialise();
    quarn::refuseTextStores(refusedStores);
    if (list->parsed()) {
        listCommands(plugin, chosen);
        if (std::fflush(stdout) != 0) fail(EX_IOERR, "cannot write the list: " + errorText(errno));
        return 0;
    }
    if (filter->parsed()) {
        const quarn::CommandDecl &cmd = findCommand(plugin, filterName);
        const int32_t integer = integerFor(cmd, filterInteger);
        if (!quarn::cli::canFilter(cmd.name)) {
            fail(EX_USAGE, "filter knows no split rule for " + cmd.name +
                               ", so it cannot stream it; use quarnhost run");
        }
        return quarn::cli::runFilter(plugin, cmd, integer, filterOptions);
    }
    return runCommand(plugin, o);
}

}  // namespace

int main(int argc, char **argv) {
    try {
        return quarnhostMain(argc, argv);
    } catch (const Failure &f) {
        std::fflush(stdout);
        std::fprintf(stderr, "quarnhost: %s\n", quarn::cli::shownOnOneLine(f.message).c_str());
        return f.status;
    } catch (const quarn::HostError &e) {
        std::fprintf(stderr, "quarnhost: %s\n", quarn::cli::shownOnOneLine(e.what()).c_str());
        return EX_UNAVAILABLE;
    } catch (const std::bad_alloc &) {
        std::fputs(
            "quarnhost: out of memory; give quarnhost more memory (see ulimit -v) or a "
            "smaller input\n",
            stderr);
        return EX_OSERR;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "quarnhost: %s\n", quarn::cli::shownOnOneLine(e.what()).c_str());
        return EX_SOFTWARE;
    }
}
