// quarnhost: run the commands of a Quarn plug-in from the command line.
//
// The text goes in as UTF-8 (an argument, a file or standard input) and comes out as the exact
// UTF-8 bytes of the command's output parameter, nothing added. Large inputs take one copy of
// their own on this side: the bytes as read (one allocation sized from the file), released
// once they have been turned into the UTF-16 units of the host's text record; the output is
// written from the host's record a slice at a time.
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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarnhost.h"
#include "utf.h"

#ifndef QUARNHOST_VERSION
#define QUARNHOST_VERSION "unknown"
#endif
#ifndef QUARNHOST_INSTALLED_PLUGIN
#define QUARNHOST_INSTALLED_PLUGIN "../lib/quarn/plugins/Korvane.bundle"
#endif
#ifndef QUARNHOST_BUILD_PLUGIN
#define QUARNHOST_BUILD_PLUGIN "Korvane.bundle"
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Ends the program with a message on standard error and a sysexits.h status.
struct Failure {
    int status;
    std::string message;
};

[[noreturn]] void fail(int status, std::string message) {
    throw Failure{status, std::move(message)};
}

// Exit statuses other than a command's result with --status; results stay below these.
constexpr int kLargestResultStatus = 63;

constexpr const char *kFooter = R"(Examples:
  quarnhost list
  quarnhost run -n Korvane_Escape_HTML 'a/b' --int 1     prints a&#47;b
  quarnhost run Korvane_Escape_XML --file in.xml --or-input > out.xml

Exit status: 0 on success (with --status: the command's result), 64 bad usage, unknown
command or bad --int, 65 input not UTF-8 or too long, 66 input file unreadable, 69 plug-in
missing, unloadable or badly declared, 71 out of memory, 74 output could not be written.)";

std::string errorText(int error) {
    return std::strerror(error);
}

// Without --plugin: the bundle installed beside this program (bin/../lib/quarn/plugins), else
// the one the build tree made.
std::vector<fs::path> defaultPluginPaths() {
    std::vector<fs::path> candidates;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        candidates.push_back((self.parent_path() / QUARNHOST_INSTALLED_PLUGIN).lexically_normal());
    }
    candidates.emplace_back(QUARNHOST_BUILD_PLUGIN);
    return candidates;
}

std::string choosePlugin(const std::optional<std::string> &given) {
    if (given) return *given;
    const std::vector<fs::path> candidates = defaultPluginPaths();
    for (const auto &p : candidates) {
        std::error_code ec;
        if (fs::exists(p, ec)) return p.string();
    }
    std::string looked;
    for (const auto &p : candidates) {
        looked += (looked.empty() ? "" : " and ") + p.string();
    }
    fail(EX_UNAVAILABLE, "no plug-in found: looked at " + looked +
                             "; install or build it, or give its bundle with --plugin");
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

// Reads everything from `fd`. A regular file is read into one block of its size; anything
// else (a pipe, a terminal) in slices appended to a growing block.
std::string readAll(int fd, const std::string &label) {
    struct stat st;
    if (fstat(fd, &st) != 0) fail(EX_IOERR, "cannot read " + label + ": " + errorText(errno));
    if (S_ISDIR(st.st_mode)) fail(EX_NOINPUT, "cannot read " + label + ": it is a directory");
    std::string bytes;
    auto readSome = [&](char *into, std::size_t count) -> std::size_t {
        for (;;) {
            const ssize_t n = read(fd, into, count);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) fail(EX_IOERR, "cannot read " + label + ": " + errorText(errno));
        }
    };
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
        bytes.resize(static_cast<std::size_t>(st.st_size));
        std::size_t filled = 0;
        while (filled < bytes.size()) {
            const std::size_t n = readSome(bytes.data() + filled, bytes.size() - filled);
            if (n == 0) break;
            filled += n;
        }
        bytes.resize(filled);
    }
    // What a regular file gained while being read, or the whole of a pipe.
    std::vector<char> slice(std::size_t{1} << 16);
    while (const std::size_t n = readSome(slice.data(), slice.size())) {
        bytes.append(slice.data(), n);
    }
    return bytes;
}

std::string readFile(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(EX_NOINPUT, "cannot read " + path + ": " + errorText(errno));
    try {
        std::string bytes = readAll(fd, path);
        close(fd);
        return bytes;
    } catch (...) {
        close(fd);
        throw;
    }
}

// Refuses bytes that are not well-formed UTF-8, saying where the first bad sequence starts.
void checkUtf8(std::string_view bytes, const std::string &label) {
    const std::size_t good = korvane::wellFormedUtf8Length(bytes.data(), bytes.size());
    if (good == bytes.size()) return;
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(
                                     bytes.begin(), bytes.begin() + static_cast<long>(good), '\n'));
    const std::size_t lineStart = bytes.rfind('\n', good == 0 ? 0 : good - 1);
    const std::size_t column =
        (lineStart == std::string_view::npos || lineStart >= good) ? good + 1 : good - lineStart;
    std::string seen;
    for (std::size_t i = good; i < bytes.size() && i < good + 4; ++i) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%s0x%02X", seen.empty() ? "" : " ",
                      static_cast<unsigned char>(bytes[i]));
        seen += hex;
    }
    fail(EX_DATAERR, label + " is not UTF-8: no well-formed sequence starts at byte offset " +
                         std::to_string(good) + " (line " + std::to_string(line) + ", column " +
                         std::to_string(column) + "; bytes from there: " + seen +
                         (bytes.size() - good > 4 ? " ..." : "") +
                         "); convert it to UTF-8 first, e.g. with iconv -f ISO-8859-1 -t UTF-8");
}

bool isHighSurrogate(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}

// Writes the UTF-8 form of `units` a slice at a time (a surrogate pair is never split), so
// that a large output is not copied whole. Returns the number of bytes written.
uint64_t writeUtf8(std::FILE *out, std::u16string_view units) {
    constexpr std::size_t kSliceUnits = std::size_t{1} << 16;
    std::string slice;
    slice.reserve(kSliceUnits * 3 + 3);
    uint64_t written = 0;
    for (std::size_t i = 0; i < units.size();) {
        std::size_t n = std::min(kSliceUnits, units.size() - i);
        if (i + n < units.size() && isHighSurrogate(units[i + n - 1])) ++n;
        slice.clear();
        quarn::appendUtf8(slice, units.substr(i, n));
        if (std::fwrite(slice.data(), 1, slice.size(), out) != slice.size()) {
            fail(EX_IOERR, "cannot write the output: " + errorText(errno));
        }
        written += slice.size();
        i += n;
    }
    return written;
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

int runCommand(const quarn::Plugin &plugin, const RunOptions &o) {
    const Clock::time_point start = Clock::now();
    const quarn::CommandDecl *cmd = plugin.declaration().find(o.name);
    if (cmd == nullptr) {
        std::string hint;
        for (const auto &s : plugin.declaration().suggestionsFor(o.name)) {
            hint += (hint.empty() ? "; did you mean " : " or ") + s;
        }
        if (!hint.empty()) hint += "?";
        fail(EX_USAGE,
             "unknown command '" + o.name + "'" + hint + " (`quarnhost list` shows the commands)");
    }
    int32_t integer = 0;
    if (o.integer) {
        if (!cmd->takesInteger()) {
            fail(EX_USAGE, cmd->name + " takes no integer parameter; leave out --int");
        }
        integer = parseInteger(*o.integer);
    }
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
    } else if (o.file) {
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

    checkUtf8(bytes, label);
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
    const int32_t result = plugin.run(*cmd, input, output, integer);
    const Clock::time_point ran = Clock::now();

    uint64_t outputBytes = 0;
    if (result != 0) {
        outputBytes = writeUtf8(stdout, output.view());
    } else if (o.orInput) {
        outputBytes = writeUtf8(stdout, input.view());
    }
    if (o.newline && std::fputc('\n', stdout) == EOF) {
        fail(EX_IOERR, "cannot write the output: " + errorText(errno));
    }
    if (std::fflush(stdout) != 0) fail(EX_IOERR, "cannot write the output: " + errorText(errno));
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

int quarnhostMain(int argc, char **argv) {
    CLI::App app{"quarnhost " QUARNHOST_VERSION
                 ": a minimal Quarn host. It loads a plug-in bundle, reads the commands the "
                 "bundle declares and runs them on UTF-8 text."};
    app.set_version_flag("--version", std::string("quarnhost ") + QUARNHOST_VERSION);
    app.require_subcommand(1);
    app.fallthrough();  // --plugin may come after the subcommand too
    app.footer(kFooter);

    std::optional<std::string> pluginPath;
    app.add_option("--plugin", pluginPath,
                   "Plug-in bundle (X.bundle) or module to load. Default: the bundle installed "
                   "beside quarnhost (" QUARNHOST_INSTALLED_PLUGIN
                   " from its folder), else the build tree's (" QUARNHOST_BUILD_PLUGIN
                   "). May also follow the subcommand")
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
    run->add_option("-f,--file", o.file, "Read the input text from this file")->type_name("FILE");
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

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : EX_USAGE;
    }

    const std::string chosen = choosePlugin(pluginPath);
    quarn::Plugin plugin(chosen);
    plugin.initialise();
    if (list->parsed()) {
        listCommands(plugin, chosen);
        if (std::fflush(stdout) != 0) fail(EX_IOERR, "cannot write the list: " + errorText(errno));
        return 0;
    }
    return runCommand(plugin, o);
}

}  // namespace

int main(int argc, char **argv) {
    try {
        return quarnhostMain(argc, argv);
    } catch (const Failure &f) {
        std::fflush(stdout);
        std::fprintf(stderr, "quarnhost: %s\n", f.message.c_str());
        return f.status;
    } catch (const quarn::HostError &e) {
        std::fprintf(stderr, "quarnhost: %s\n", e.what());
        return EX_UNAVAILABLE;
    } catch (const std::bad_alloc &) {
        std::fputs("quarnhost: out of memory\n", stderr);
        return EX_OSERR;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "quarnhost: %s\n", e.what());
        return EX_SOFTWARE;
    }
}
