// quarnhost as a user runs it: the built program, with arguments, standard input and files,
// checked for its output bytes, its messages and its exit status.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sysexits.h>
#include <unistd.h>

#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/quarnhost_program.h"
#include "tests/e2e/sanitized.h"

namespace {

namespace fs = std::filesystem;

// Each test starts the real program, usually through a helper that forks, points the child's
// standard streams at files in a scratch folder and returns the exit status with both texts. Many
// tests are tables: a row gives arguments, input and the status and text expected, and a loop runs
// it and names the row in any failure. Broken plug-ins are made by writing bundles with a chosen
// module and declaration, then passing them with --plugin. The filter tests take `run --or-input`
// on the same text as their reference and compare bytes. Tests share no state but the built bundle
// and the README, which they only read.
struct Ran {
    // Stays -1 unless the child ended by exiting, so a run killed by a signal never matches a
    // status that a test expects.
    int status = -1;
    std::string out;
    std::string err;
};

// A file that does not exist reads as an empty string, because the stream's iterators start out at
// the end. The runner relies on this: with standard output closed or sent to /dev/full no "out"
// file is made, and the output reads as "".
std::string slurp(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces what the file held. The stream is closed on return, so the bytes are on file before a
// child is started to read them. Binary mode and the string's own length keep NUL bytes and line
// feeds as given.
void spit(const fs::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// A scratch folder for one test, removed afterwards.
class Scratch {
  public:
    // mkdtemp writes the unique name over the X's in place, so it needs a writable buffer and not
    // a literal. The path returned points into `pattern`, and assigning it to dir_ copies it
    // before that string goes away.
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "quarnhost-cli-XXXXXX").string();
        dir_ = mkdtemp(pattern.data());
    }
    // remove_all deletes symbolic links without following them, so a bundle made of links to the
    // built module loses the links and leaves the module alone. Pass a Scratch by reference: the
    // destructor of a copy would delete the folder while the test still uses it.
    ~Scratch() { fs::remove_all(dir_); }
    // An empty name gives the folder with a trailing slash, which one of the error rows uses to
    // name a directory.
    fs::path operator/(const std::string &name) const { return dir_ / name; }

    const fs::path &path() const { return dir_; }

  private:
    fs::path dir_;
};

// Where quarnhost's standard output goes.
enum class Out { File, Full, Closed };

// The defaults describe an ordinary run. What is set here is applied in the forked child before
// exec, so the test process keeps its own folder, streams and limits.
struct Child {
    fs::path cwd;             // empty: the test's own
    Out out = Out::File;      // a file, /dev/full (every write fails), or closed
    rlim_t addressSpace = 0;  // a limit on the child's address space in bytes (as ulimit -v)
    bool closeStdin = false;
};

// Runs quarnhost with `args`, feeding `input` on standard input. A run that has not ended
// after two minutes (a FIFO it blocks on, say) is killed and reads as status -1.
Ran quarnhost(const std::vector<std::string> &args, const std::string &input = "",
              const Child &child = {}) {
    // A folder of this run's own, apart from the caller's Scratch, so that runs cannot see each
    // other's files. It is removed when this function returns, after both outputs have been read.
    // The child leaves by execv or _exit, neither of which runs destructors, so it cannot delete
    // the folder under the parent.
    Scratch io;
    // The whole input is on file before the fork. With a pipe, the parent would have to write and
    // read in turn or block on a large input, and one test feeds 160 MB this way.
    spit(io / "in", input);
    const pid_t pid = fork();
    if (pid == 0) {
        // The files are opened before the folder changes and before the address space is limited,
        // so neither setting affects the set-up of the streams.
        const int in = open((io / "in").c_str(), O_RDONLY);
        const int err = open((io / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        if (child.closeStdin) close(0);
        dup2(err, 2);
        // In this branch no file takes the place of descriptor 1, so the program starts without a
        // standard output and its writes fail, where /dev/full accepts the open and fails each
        // write for lack of space.
        if (child.out == Out::Closed) {
            close(1);
        } else {
            const int out = child.out == Out::Full
                                ? open("/dev/full", O_WRONLY)
                                : open((io / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
        }
        // Set-up failures have statuses of their own: 126 for the folder, 125 for the limit and
        // 127 for a failed exec. No test expects them, so they show up as a wrong status. _exit is
        // used because exit would run the test binary's exit handlers and flush its copied stdio
        // buffers a second time.
        if (!child.cwd.empty() && chdir(child.cwd.c_str()) != 0) _exit(126);
        // The limit is inherited across exec and so holds for quarnhost. Until then it also holds
        // for this copy of the test process: memory already mapped stays usable, but the small
        // strings and vectors built below can no longer count on new mappings.
        if (child.addressSpace != 0) {
            const rlimit rl{child.addressSpace, child.addressSpace};
            if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(125);
        }
        alarm(120);  // kept across exec
        // The command may be several words, to which the test's arguments are added. execv does
        // not search PATH, so the first word must be a path, and one that still resolves after the
        // chdir above.
        std::vector<std::string> words = korvane_test::quarnhostCommand();
        words.insert(words.end(), args.begin(), args.end());
        // argv holds pointers into the strings of `words`, so `words` must not change from here to
        // the exec. The list has to end in a null pointer, which is how execv finds its length.
        std::vector<char *> argv;
        for (auto &w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        // Returns only on failure, so the line after it is reached just when the program could not
        // be started.
        execv(argv[0], argv.data());
        _exit(127);
    }
    int wstatus = 0;
    // Blocks until the child ends. The alarm set in the child bounds the wait, and no signal
    // handling is needed in the test process.
    waitpid(pid, &wstatus, 0);
    Ran r;
    // The alarm's signal ends the child without an exit, so WIFEXITED is false and the status is
    // -1. A crash reads the same way, which keeps it apart from an orderly failure such as 70.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.out = slurp(io / "out");
    r.err = slurp(io / "err");
    return r;
}

// A failure says so in one line that starts with "quarnhost: ".
::testing::AssertionResult oneLineError(const Ran &r) {
    // find gives the first line feed, and it must also be the last byte. For "quarnhost: a\nb\n"
    // the first is at 12 but the last byte is at 14, so two lines fail. An empty text fails on the
    // prefix, and a text without a line feed gives npos, which is not its size less one.
    if (r.err.rfind("quarnhost: ", 0) == 0 && r.err.find('\n') == r.err.size() - 1) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "not one line starting 'quarnhost: ': " << r.err;
}

// The bytes serve as the base for patched and shortened modules, so such a module differs from a
// working one only in what the test changed.
std::string builtModule() {
    return slurp(fs::path(KORVANE_BUNDLE_DIR) / "Contents/MacOS/Korvane");
}

std::string builtDeclaration() {
    return slurp(fs::path(KORVANE_BUNDLE_DIR) / "Contents/MacOS/commands.json");
}

// A bundle folder X.bundle with a module and a declaration of our choosing.
fs::path makeBundle(const Scratch &s, const std::string &name, const std::string *module,
                    const std::string *declaration) {
    // The module file inside must bear the bundle's name, as in X.bundle/Contents/MacOS/X. Give
    // each bundle in one Scratch a different name: copy_file throws if the module is already
    // there.
    const fs::path bundle = s / (name + ".bundle");
    const fs::path macos = bundle / "Contents" / "MacOS";
    fs::create_directories(macos);
    // Three cases: a null pointer leaves the module out, an empty string copies the built module,
    // and other bytes are written as they are. Leaving it out also keeps the name free for a test
    // that puts a FIFO or a link there.
    if (module != nullptr) {
        if (module->empty()) {
            fs::copy_file(fs::path(KORVANE_BUNDLE_DIR) / "Contents/MacOS/Korvane", macos / name);
        } else {
            spit(macos / name, *module);
        }
    }
    // A null pointer leaves out the declaration. Unlike the module, an empty string here has no
    // special meaning and would write an empty file.
    if (declaration != nullptr) spit(macos / "commands.json", *declaration);
    return bundle;
}

// The rows separate the command's result from the exit status: escaping "<" gives result 1 but
// status 0, unless --status passes the result on. Result 0 means no change and prints nothing
// unless --or-input is given, while an empty text argument gives result 1 with an empty output.
TEST(QuarnhostCli, RunsCommands) {
    Scratch s;
    // The same text as in the standard input row, so that both ways of feeding it must give the
    // same output.
    spit(s / "in.txt", "x < y");
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string out;
        std::string err;
        const char *why;
    } cases[] = {
        {{"run", "Korvane_Escape_HTML", "a/b", "--int", "1"},
         "",
         0,
         "a&#47;b",
         "",
         "text argument, integer parameter"},
        {{"run", "Korvane_Escape_HTML", "a/b"}, "", 0, "a/b", "", "integer left out means 0"},
        {{"run", "-n", "Korvane_Escape_HTML", "<"}, "", 0, "&lt;\n", "", "-n adds a line feed"},
        {{"run", "Korvane_Escape_HTML"}, "x < y", 0, "x &lt; y", "", "standard input"},
        {{"run", "Korvane_Escape_HTML", "--file", (s / "in.txt").string()},
         "",
         0,
         "x &lt; y",
         "",
         "--file"},
        {{"run", "Korvane_Escape_HTML", "abc"}, "", 0, "", "", "result 0 writes nothing"},
        {{"run", "Korvane_Escape_HTML", "abc", "--or-input"},
         "",
         0,
         "abc",
         "",
         "--or-input prints the input on result 0"},
        {{"run", "Korvane_Escape_HTML", "<", "--or-input"},
         "",
         0,
         "&lt;",
         "",
         "--or-input leaves result 1 alone"},
        {{"run", "Korvane_Escape_HTML", "<", "--status"},
         "",
         1,
         "&lt;",
         "",
         "--status: result 1 is the exit status"},
        {{"run", "Korvane_Escape_HTML", "abc", "--status"},
         "",
         0,
         "",
         "",
         "--status: result 0 is the exit status"},
        {{"run", "Korvane_Escape_HTML", "<", "--print-result"},
         "",
         0,
         "&lt;",
         "result 1\n",
         "--print-result on standard error"},
        {{"run", "Korvane_Escape_HTML", "", "--print-result"},
         "",
         0,
         "",
         "result 1\n",
         "an empty text argument is a text"},
        {{"run", "Korvane_Escape_HTML", "--", "-<"},
         "",
         0,
         "-&lt;",
         "",
         "-- before a text that begins with -"},
        {{"run", "Korvane_Escape_HTML", "<", "--plugin", KORVANE_BUNDLE_DIR},
         "",
         0,
         "&lt;",
         "",
         "--plugin after the subcommand"},
        {{"--plugin", std::string(KORVANE_BUNDLE_DIR) + "/Contents/MacOS/Korvane", "run",
          "Korvane_Escape_HTML", "<"},
         "",
         0,
         "&lt;",
         "",
         "--plugin naming the module itself"},
    };
    // Standard error is compared whole too, so an unexpected warning on a successful run fails the
    // row. EXPECT lets the remaining rows run after a failure.
    for (const auto &c : cases) {
        const Ran r = quarnhost(c.args, c.input);
        EXPECT_EQ(r.status, c.status) << c.why << "\n" << r.err;
        EXPECT_EQ(r.out, c.out) << c.why;
        EXPECT_EQ(r.err, c.err) << c.why;
    }
}

TEST(QuarnhostCli, ErrorsSayWhatWasWrong) {
    Scratch s;
    // 0xE9 follows three letters, so the message must say byte offset 3, counted from 0, and
    // column 4, counted from 1. The next byte is 0x0A, which cannot continue a sequence, and the
    // message shows both bytes.
    spit(s / "latin1.txt", std::string("caf\xe9\n", 5));
    spit(s / "in.txt", "x");
    // A valid declaration for the bundles whose fault lies in the module. If it were wrong as
    // well, the test could not tell which of the two was refused.
    const std::string good = R"({"commands": [{"selector": 3, "name": "Korvane_Escape_HTML",
        "parameters": [{"name": "input", "kind": "text_in"}, {"name": "output", "kind": "text_out"}],
        "result": "integer"}]})";
    // Differs from the valid one only in the second parameter's kind, "txt" for "text_out", so the
    // refusal has to come from that value.
    const std::string badKind = R"({"commands": [{"selector": 3, "name": "Korvane_Escape_HTML",
        "parameters": [{"name": "input", "kind": "text_in"}, {"name": "output", "kind": "txt"}],
        "result": "integer"}]})";
    // Ends inside the array, so the JSON parser itself must fail, before any check of the
    // commands.
    const std::string notJson = "{\"commands\": [";
    const std::string notElf = "not a shared object";
    const std::string copyOfModule;  // empty: copy the built module
    // Each of these bundles has one fault: no declaration, one that is not JSON, one with an
    // unknown kind, a module that is no shared object, or no module at all.
    const auto noDeclaration = makeBundle(s, "NoDecl", &copyOfModule, nullptr);
    const auto malformed = makeBundle(s, "Malformed", &copyOfModule, &notJson);
    const auto wrongKind = makeBundle(s, "WrongKind", &copyOfModule, &badKind);
    const auto unloadable = makeBundle(s, "Unloadable", &notElf, &good);
    const auto empty = makeBundle(s, "Empty", nullptr, &good);
    const std::string html = "Korvane_Escape_HTML";
    // The pieces in `said` are looked for one by one, so the wording between them is free. Some
    // rows also show what is absent: for "Frobnicate" the parenthesis must follow the name
    // directly, which leaves no room for a suggestion. 2147483648 is one more than the largest
    // 32-bit integer, so it tests the bound itself.
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::vector<std::string> said;  // each must appear in the message
        const char *why;
    } cases[] = {
        {{"run", "Korvane_Escape_HTM", "x"},
         "",
         EX_USAGE,
         {"unknown command 'Korvane_Escape_HTM'", "did you mean Korvane_Escape_HTML?",
          "quarnhost list"},
         "typo"},
        {{"run", "escape_html", "x"},
         "",
         EX_USAGE,
         {"did you mean Korvane_Escape_HTML?"},
         "prefix and case left out"},
        {{"run", "Frobnicate", "x"},
         "",
         EX_USAGE,
         {"unknown command 'Frobnicate' (`quarnhost"},
         "nothing close"},
        {{"run", html, "x", "--int", "one"},
         "",
         EX_USAGE,
         {"--int wants a whole number", "'one'"},
         "not a number"},
        {{"run", html, "x", "--int", "1x"}, "", EX_USAGE, {"not '1x'"}, "trailing garbage"},
        {{"run", html, "x", "--int", "2147483648"},
         "",
         EX_USAGE,
         {"out of range", "-2147483648 to 2147483647"},
         "beyond 32 bits"},
        {{"run", "Korvane_Escape_XML", "x", "--int", "1"},
         "",
         EX_USAGE,
         {"Korvane_Escape_XML takes no integer parameter; leave out --int"},
         "--int for a command without one"},
        {{"run", html, "x", "--file", (s / "in.txt").string()},
         "",
         EX_USAGE,
         {"not both"},
         "text and --file"},
        {{"run", html, "--file", (s / "missing.txt").string()},
         "",
         EX_NOINPUT,
         {"cannot read", "missing.txt", "No such file or directory"},
         "missing file"},
        {{"run", html, "--file", (s / "").string()},
         "",
         EX_NOINPUT,
         {"it is a directory"},
         "a directory"},
        {{"run", html, "--file", (s / "latin1.txt").string()},
         "",
         EX_DATAERR,
         {"latin1.txt is not UTF-8", "byte offset 3", "line 1, column 4", "0xE9 0x0A", "iconv"},
         "ISO-8859-1 file"},
        {{"run", html},
         std::string("ok\n\xC3(", 5),
         EX_DATAERR,
         {"standard input is not UTF-8", "byte offset 3", "line 2, column 1", "0xC3 0x28"},
         "broken sequence on the second line"},
        {{"run", html, "\xED\xA0\x80"},
         "",
         EX_DATAERR,
         {"the text argument is not UTF-8", "byte offset 0"},
         "a surrogate's form is not UTF-8"},
        {{"--plugin", (s / "nowhere").string(), "list"},
         "",
         EX_UNAVAILABLE,
         {"no plug-in at", "nowhere", "--plugin"},
         "missing plug-in"},
        {{"--plugin", empty.string(), "list"},
         "",
         EX_UNAVAILABLE,
         {"is no plug-in bundle", "Contents/MacOS/Empty"},
         "bundle without its module"},
        {{"--plugin", unloadable.string(), "list"},
         "",
         EX_UNAVAILABLE,
         {"no loadable shared object", "Unloadable", "ELF header"},
         "module that is no shared object"},
        {{"--plugin", noDeclaration.string(), "list"},
         "",
         EX_UNAVAILABLE,
         {"cannot read the command declaration", "commands.json", "No such file"},
         "bundle without its declaration"},
        {{"--plugin", malformed.string(), "list"},
         "",
         EX_UNAVAILABLE,
         {"malformed command declaration", "parse error"},
         "declaration that is not JSON"},
        {{"--plugin", wrongKind.string(), "list"},
         "",
         EX_UNAVAILABLE,
         {"malformed command declaration", "command 1 (Korvane_Escape_HTML)", "'txt'"},
         "declaration with an unknown kind"},
        {{"run"}, "", EX_USAGE, {"name is required"}, "no command name"},
        {{}, "", EX_USAGE, {"subcommand"}, "no subcommand"},
    };
    for (const auto &c : cases) {
        // A failed run must leave standard output empty, so that a script reading it never takes
        // part of an error for a result.
        const Ran r = quarnhost(c.args, c.input);
        EXPECT_EQ(r.status, c.status) << c.why << "\n" << r.err;
        EXPECT_EQ(r.out, "") << c.why;
        for (const auto &piece : c.said) {
            EXPECT_NE(r.err.find(piece), std::string::npos)
                << c.why << ": '" << piece << "' not in: " << r.err;
        }
    }
}

TEST(QuarnhostCli, ListShowsTheDeclaredCommands) {
    const Ran r = quarnhost({"list"});
    // Stops here on failure, since the checks below would only repeat it for an empty list.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(": 10 commands\n"), std::string::npos) << r.out;
    // The selector is right-aligned in three columns, so 1 has two spaces before it and 10 has
    // one. Checking the first and the last command covers both widths.
    EXPECT_NE(r.out.find("  1  Korvane_Escape_XML"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" 10  Korvane_Unescape_JS"), std::string::npos) << r.out;
    // The line also gives each parameter's kind and marks the integer one with --int, the option
    // that sets it.
    EXPECT_NE(r.out.find("Korvane_Escape_HTML    (input: text; output: text, written; secure: "
                         "integer, --int) -> integer"),
              std::string::npos)
        << r.out;
}

TEST(QuarnhostCli, VersionAndHelp) {
    const Ran version = quarnhost({"--version"});
    EXPECT_EQ(version.status, 0);
    // rfind with a start of 0 can match only at the beginning, so this tests the prefix without
    // searching the rest of the text.
    EXPECT_EQ(version.out.rfind("quarnhost ", 0), 0u) << version.out;
    EXPECT_NE(version.out.find("\nLicence: MIT"), std::string::npos) << version.out;
    const Ran shortVersion = quarnhost({"-V"});
    EXPECT_EQ(shortVersion.status, 0) << shortVersion.err;
    // -V must print just the first line of --version, including its line feed, hence the + 1. The
    // check for the licence line above makes sure that there is a first line to cut off.
    EXPECT_EQ(shortVersion.out, version.out.substr(0, version.out.find('\n') + 1));
    const Ran filterHelp = quarnhost({"filter", "--help"});
    EXPECT_EQ(filterHelp.status, 0);
    // Pieces of the help and not its whole text, so the wording can change while each option and
    // example stays present.
    for (const char *option : {"--output FILE", "--int N", "--lines", "--null-data", "FILE",
                               "quarnhost filter Korvane_Escape_HTML page.txt",
                               "quarnhost filter --lines", "quarnhost filter -z"}) {
        EXPECT_NE(filterHelp.out.find(option), std::string::npos) << option;
    }
    const Ran help = quarnhost({"run", "--help"});
    EXPECT_EQ(help.status, 0);
    for (const char *option : {"--file FILE", "--int N", "--print-result", "--status", "--or-input",
                               "--newline", "--stats", "Exit status"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    const Ran top = quarnhost({"--help"});
    EXPECT_EQ(top.status, 0);
    EXPECT_NE(top.out.find("--plugin PATH"), std::string::npos) << top.out;
}

// Long inputs go through the slice-wise writer: surrogate pairs across slice boundaries, and
// the output byte for byte as the command made it.
TEST(QuarnhostCli, LargeInputThroughFileAndStats) {
    Scratch s;
    const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
    // "&lt;x" is 5 units long, so the first pair takes units 5 and 6 and each later one starts at
    // an odd unit as well. A slice that ends after an even number of units then falls between the
    // two halves of a pair, which is the case to be tested.
    std::string input = "<x";                      // "&lt;x": pairs then start at odd units
    std::string expected = "&lt;x";
    for (int i = 0; i < 100000; ++i) {
        input += emoji;
        expected += emoji;
        // True for i = 999, 1999 and so on, 100 times in all. Each time the output grows by 10
        // units, an even number, where a single "&amp;" of 5 would move the pairs to even units.
        if (i % 1000 == 999) {  // an even number of units, so pairs stay at odd units
            input += "&&";
            expected += "&amp;&amp;";
        }
    }
    spit(s / "big.txt", input);
    const Ran r =
        quarnhost({"run", "Korvane_Escape_HTML", "--file", (s / "big.txt").string(), "--stats"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Compared as a truth value so that a failure reports two sizes and does not print some 400 KB
    // of text twice.
    EXPECT_TRUE(r.out == expected)
        << "output differs (" << r.out.size() << " bytes, expected " << expected.size() << ")";
    // The statistics count UTF-8 bytes and not UTF-16 units. The input is 2 + 400,000 + 200 =
    // 400,202 bytes and the output 5 + 400,000 + 1,000 = 401,005.
    EXPECT_NE(r.err.find("input " + std::to_string(input.size()) + " bytes"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("output " + std::to_string(expected.size()) + " bytes"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("throughput"), std::string::npos) << r.err;

    // Result 0 with --or-input: the input comes back from the host's record, as it went in.
    std::string plain;
    // Each round adds 3 units, so pair i starts at unit 3 * i. Since 65535 = 3 * 21845, that pair
    // has its first half at 65535 and its second at 65536, across a boundary at 64 Ki units.
    for (int i = 0; i < 100000; ++i)
        plain += emoji + "a";  // a high surrogate at unit 65535
    spit(s / "plain.txt", plain);
    const Ran same = quarnhost(
        {"run", "Korvane_Escape_HTML", "--file", (s / "plain.txt").string(), "--or-input"});
    ASSERT_EQ(same.status, 0) << same.err;
    EXPECT_TRUE(same.out == plain);
}

// A declaration of one command whose selector and name are given as JSON text.
std::string declarationWith(const std::string &selector, const std::string &name,
                            const std::string &parameterName = "\"input\"") {
    // The arguments go into the text as they are, so a string must bring its own quotes. That is
    // what lets a row put a boolean, a fraction or null where a selector belongs.
    return R"({"commands": [{"selector": )" + selector + R"(, "name": )" + name +
           R"(, "parameters": [{"name": )" + parameterName +
           R"(, "kind": "text_in"}, {"name": "output", "kind": "text_out"}], "result": "integer"}]})";
}

// Selectors are integers from 1 to 10 exactly, names are neither empty nor hold control
// characters: anything else is refused (69) with what is wrong, and never converted, cut down
// or wrapped into a selector.
TEST(QuarnhostCli, DeclarationsAreCheckedStrictly) {
    Scratch s;
    // Being empty, it makes makeBundle copy the built module, so the declaration is the only thing
    // that can be refused.
    const std::string module;  // the built module
    const std::string html = "\"Korvane_Escape_HTML\"";
    // In the name rows the control character is written as a JSON escape, so it exists only after
    // parsing and the check must look at the decoded name. "Korvane" takes bytes 0 to 6, which
    // puts the character after it at byte 7. The rows 0 and 11 lie just outside the range on
    // either side.
    struct Case {
        std::string declaration;
        std::string said;
        const char *why;
    } cases[] = {
        {declarationWith("4294967297", html), "selector 4294967297 is not one from 1 to 10",
         "2^32 + 1 would wrap to 1"},
        {declarationWith("2147483651", html), "is not one from 1 to 10",
         "2^31 + 3 would wrap to -3"},
        {declarationWith("true", html), "selector true is not a whole number", "a boolean"},
        {declarationWith("1.5", html), "selector 1.5 is not a whole number", "a fraction"},
        {declarationWith("1e10", html), "is not a whole number", "exponent form, out of range"},
        {declarationWith("3.0", html), "is not a whole number", "a whole number as a float"},
        {declarationWith("\"3\"", html), "selector \"3\" is not a whole number", "a string"},
        {declarationWith("null", html), "selector null is not a whole number", "null"},
        {declarationWith("0", html), "selector 0 is not one from 1 to 10", "below the range"},
        {declarationWith("11", html), "selector 11 is not one from 1 to 10", "above the range"},
        {declarationWith("-1", html), "selector -1 is not one from 1 to 10", "negative"},
        {declarationWith("3", "\"\""), "its name is empty", "an empty name"},
        {declarationWith("3", "\"Korvane\\tX\""), "its name holds a control character at byte 7",
         "a tab in the name"},
        {declarationWith("3", "\"Korvane\\u007f\""), "control character at byte 7", "DEL"},
        {declarationWith("3", "\"Korvane\\u0085\""), "control character at byte 7", "C1 (NEL)"},
        {declarationWith("3", "\"Korvane\\n\""), "control character", "a line feed"},
        {declarationWith("3", html, "\"\""), "a parameter's name is empty",
         "an empty parameter name"},
        {R"({"commands": [3]})", "it is not an object", "a command that is no object"},
    };
    int n = 0;
    for (const auto &c : cases) {
        // The counter gives each row a bundle name of its own, Decl1, Decl2 and so on, because the
        // module cannot be copied over an existing one.
        const auto bundle = makeBundle(s, "Decl" + std::to_string(++n), &module, &c.declaration);
        const Ran r = quarnhost({"--plugin", bundle.string(), "list"});
        EXPECT_EQ(r.status, EX_UNAVAILABLE) << c.why << "\n" << r.err;
        EXPECT_EQ(r.out, "") << c.why;
        EXPECT_TRUE(oneLineError(r)) << c.why;
        EXPECT_NE(r.err.find("malformed command declaration"), std::string::npos) << c.why;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << c.why << ": " << r.err;
    }
    // The counterpart to the refusals: the same template with valid values loads and runs. It
    // shows that the rows above fail for their values and not for the shape of the declaration,
    // and it covers the upper end of the range.
    const std::string good = declarationWith("10", "\"Korvane_Unescape_JS\"");
    const Ran r = quarnhost({"--plugin", makeBundle(s, "Good", &module, &good).string(), "run",
                             "Korvane_Unescape_JS", "a\\nb"});
    EXPECT_EQ(r.status, 0) << "selector 10 is the last one accepted: " << r.err;
    EXPECT_EQ(r.out, "a\nb");
}

// What is not a module for this machine, or not a regular file, is refused (69) before the
// loader or a blocking open sees it; links to the real files are followed.
TEST(QuarnhostCli, HostileModulesAndDeclarationFilesAreRefused) {
    Scratch s;
    const std::string module = builtModule();
    const std::string declaration = builtDeclaration();
    // Overwrites bytes in a copy and leaves the length alone, so `offset` plus the number of bytes
    // must lie within the module. `module` itself stays intact for the next variant.
    const auto patched = [&](std::size_t offset, std::vector<unsigned char> bytes) {
        std::string m = module;
        std::memcpy(m.data() + offset, bytes.data(), bytes.size());
        return m;
    };
    // The ELF header keeps its machine field in the two bytes at offset 18. memcpy reads them
    // without asking for an alignment that a string's buffer need not have at that place.
    uint16_t machine;
    std::memcpy(&machine, module.data() + 18, sizeof machine);
    // Picks a machine that differs from the one the module was built for, so the test holds on
    // x86-64 and on AArch64 alike.
    const uint16_t other = machine == EM_X86_64 ? EM_AARCH64 : EM_X86_64;
    // The header is whole and only what it refers to is missing, so the refusal has to come from
    // comparing sizes and not from the header's fields.
    const std::string truncated = module.substr(0, 5000);
    // The low byte goes first, as in a little-endian file: for EM_AARCH64, which is 183, the two
    // bytes are 0xB7 and 0x00.
    const std::string otherMachine = patched(
        18, {static_cast<unsigned char>(other & 0xFF), static_cast<unsigned char>(other >> 8)});
    // The type field is the two bytes at offset 16, just before the machine. ET_EXEC is 2, the
    // number that the message must quote.
    const std::string executable = patched(16, {ET_EXEC, 0});
    const std::string otherClass = patched(EI_CLASS, {ELFCLASS32});
    // A 64-bit ELF header takes 64 bytes, so 40 end in the middle of it and its later fields
    // cannot be read.
    const std::string headerOnly = module.substr(0, 40);
    const std::string dataEntry = slurp(KORVANE_DATA_ENTRY_MODULE);

    // Bundles whose module is one of the above, with a good declaration.
    const auto withModule = [&](const std::string &name, const std::string &bytes) {
        return makeBundle(s, name, &bytes, &declaration);
    };
    const std::string nothing;  // the built module
    // Made without a declaration so that the name is free for the FIFO. No process opens it for
    // writing, so a plain blocking open would wait until the alarm ends the run with status -1.
    const auto fifoDeclaration = makeBundle(s, "FifoDecl", &nothing, nullptr);
    mkfifo((fifoDeclaration / "Contents/MacOS/commands.json").c_str(), 0600);
    const auto folderDeclaration = makeBundle(s, "FolderDecl", &nothing, nullptr);
    fs::create_directory(folderDeclaration / "Contents/MacOS/commands.json");
    const auto fifoModule = makeBundle(s, "FifoModule", nullptr, &declaration);
    mkfifo((fifoModule / "Contents/MacOS/FifoModule").c_str(), 0600);
    const auto loopModule = makeBundle(s, "Loop", nullptr, &declaration);
    // A relative target is resolved from the folder that holds the link, so this link names
    // itself.
    fs::create_symlink("Loop", loopModule / "Contents/MacOS/Loop");
    const auto linked = makeBundle(s, "Linked", nullptr, nullptr);
    // The targets are resolved from the links' own folder, not from the test's, so the bundle
    // directory has to be an absolute path for them to be found.
    fs::create_symlink(fs::path(KORVANE_BUNDLE_DIR) / "Contents/MacOS/Korvane",
                       linked / "Contents/MacOS/Linked");
    fs::create_symlink(fs::path(KORVANE_BUNDLE_DIR) / "Contents/MacOS/commands.json",
                       linked / "Contents/MacOS/commands.json");
    // Two links that name each other: the loop is in the --plugin path itself, where the Loop
    // bundle has it only at the module.
    fs::create_symlink("loop2", s / "loop1");
    fs::create_symlink("loop1", s / "loop2");

    struct Case {
        fs::path plugin;
        int status;
        std::vector<std::string> said;
        const char *why;
    } cases[] = {
        {withModule("Truncated", truncated),
         EX_UNAVAILABLE,
         {"truncated", "5000 bytes"},
         "the module's first 5,000 bytes (the loader would fault on the missing part)"},
        {withModule("OtherMachine", otherMachine),
         EX_UNAVAILABLE,
         {"built for machine"},
         "a module for another machine"},
        {withModule("Executable", executable),
         EX_UNAVAILABLE,
         {"its ELF type is 2, not a shared object"},
         "an executable, not a shared object"},
        {withModule("OtherClass", otherClass),
         EX_UNAVAILABLE,
         {"class or byte order"},
         "a 32-bit ELF file"},
        {withModule("HeaderOnly", headerOnly),
         EX_UNAVAILABLE,
         {"ELF header"},
         "shorter than an ELF header"},
        {fifoDeclaration,
         EX_UNAVAILABLE,
         {"commands.json is a FIFO, not a file"},
         "a FIFO as the declaration (must not block)"},
        {folderDeclaration,
         EX_UNAVAILABLE,
         {"commands.json is a folder, not a file"},
         "a folder as the declaration"},
        {fifoModule,
         EX_UNAVAILABLE,
         {"FifoModule is a FIFO, not a file"},
         "a FIFO as the module (must not block)"},
        {withModule("DataEntry", dataEntry),
         EX_UNAVAILABLE,
         {"QuarnPackex is no function of the module"},
         "QuarnPackex is an int, not code (jumping into it would crash quarnhost)"},
        {loopModule, EX_UNAVAILABLE, {"link loop"}, "the module is a link loop"},
        {s / "loop1", EX_UNAVAILABLE, {"link loop", "loop1"}, "--plugin names a link loop"},
        {linked, 0, {}, "links to the real module and declaration are followed"},
    };
    for (const auto &c : cases) {
        // Uses `run` and not `list`, so that a module which slipped through would really be loaded
        // and called. The crash or hang would then show as status -1.
        const Ran r = quarnhost({"--plugin", c.plugin.string(), "run", "Korvane_Escape_HTML", "<"});
        EXPECT_EQ(r.status, c.status) << c.why << "\n" << r.err;
        // Only the row with links to the real files succeeds. It shows that the checks look at
        // what a link leads to and do not refuse links as such.
        if (c.status == 0) {
            EXPECT_EQ(r.out, "&lt;") << c.why;
            continue;
        }
        EXPECT_EQ(r.out, "") << c.why;
        EXPECT_TRUE(oneLineError(r)) << c.why;
        for (const auto &piece : c.said) {
            EXPECT_NE(r.err.find(piece), std::string::npos)
                << c.why << ": '" << piece << "' not in: " << r.err;
        }
    }
}

// A plain name is a file in the current folder, loaded by its absolute path: never a library
// of the loader's search path that happens to bear the name.
TEST(QuarnhostCli, APluginGivenByAPlainNameIsTheFileInTheCurrentFolder) {
    Scratch s;
    fs::create_directory(s / "here");
    // The second name is that of the system's maths library, which the loader finds on its search
    // path when given the bare name. The file here is a copy of the plug-in, so escaping "<" works
    // only if this file was loaded and not the library.
    for (const char *name : {"Korvane", "libm.so.6"}) {
        fs::copy_file(fs::path(KORVANE_BUNDLE_DIR) / "Contents/MacOS/Korvane", s / "here" / name);
    }
    // For a module given directly, the declaration is expected beside it. One file serves both
    // copies.
    spit(s / "here" / "commands.json", builtDeclaration());
    for (const char *name : {"Korvane", "libm.so.6"}) {
        Child in;
        in.cwd = s / "here";
        const Ran r = quarnhost({"--plugin", name, "run", "Korvane_Escape_HTML", "<"}, "", in);
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_EQ(r.out, "&lt;") << name;
        const Ran list = quarnhost({"--plugin", name, "list"}, "", in);
        // The list starts with the module's absolute path. canonical resolves links in the
        // temporary folder's own path, since the working folder that the child sees has them
        // resolved too.
        EXPECT_EQ(list.out.rfind(fs::canonical(s / "here" / name).string() + ": 10 commands", 0),
                  0u)
            << name << ": " << list.out << list.err;
    }
}

TEST(QuarnhostCli, InputAndOutputEdges) {
    Scratch s;
    spit(s / "nul.txt", std::string("ok\nx\0y", 6));
    const std::string html = "Korvane_Escape_HTML";
    Child full;
    full.out = Out::Full;
    Child closed;
    closed.out = Out::Closed;
    Child noInput;
    noInput.closeStdin = true;
    // An error while writing is a failure even if the command itself went well, and this holds for
    // the list, the help and the version too. For lone surrogates the offset counts output bytes:
    // "ab" comes first, so the note says 2, and the second surrogate adds no note. The literal
    // there is split after \x80 because the "c" would otherwise be read as another hexadecimal
    // digit.
    struct Case {
        std::vector<std::string> args;
        std::string input;
        Child child;
        int status;
        std::string out;
        std::vector<std::string> said;  // each must appear on standard error
        const char *why;
    } cases[] = {
        {{"run", html},
         std::string("a<\0>b", 5),
         {},
         EX_DATAERR,
         "",
         {"standard input holds a NUL byte at byte offset 2 (line 1, column 3)", "tr -d"},
         "a NUL would cut the host text"},
        {{"run", html, "--file", (s / "nul.txt").string()},
         "",
         {},
         EX_DATAERR,
         "",
         {"nul.txt holds a NUL byte at byte offset 4 (line 2, column 2)"},
         "a NUL in a file"},
        {{"run", html, "--file", "-"},
         "x < y",
         {},
         0,
         "x &lt; y",
         {},
         "--file - is standard input"},
        {{"run", html, "--file", "/proc/self/mem"},
         "",
         {},
         EX_NOINPUT,
         "",
         {"cannot read /proc/self/mem: Input/output error"},
         "a read error of the input"},
        {{"run", html, "--file", s.path().string()},
         "",
         {},
         EX_NOINPUT,
         "",
         {"it is a directory"},
         "a folder as input"},
        {{"run", html},
         "",
         noInput,
         EX_NOINPUT,
         "",
         {"cannot read standard input: Bad file descriptor"},
         "standard input closed"},
        {{"run", "Korvane_Unescape_URI", "%ED%A0%80x"},
         "",
         {},
         0,
         "\xED\xA0\x80x",
         {"quarnhost: note: the output holds a lone surrogate (U+D800) at byte offset 0, written "
          "in its three-byte form, which is not UTF-8\n"},
         "a lone surrogate: written losslessly, and said"},
        {{"run", "Korvane_Unescape_URI", "ab%ED%B0%80c%ED%B0%80"},
         "",
         {},
         0,
         "ab\xED\xB0\x80"
         "c\xED\xB0\x80",
         {"lone surrogate (U+DC00) at byte offset 2,"},
         "said once, at the first"},
        {{"run", html, "<"},
         "",
         full,
         EX_IOERR,
         "",
         {"cannot write the output"},
         "output to a full device"},
        {{"run", html, "<"},
         "",
         closed,
         EX_IOERR,
         "",
         {"cannot write the output"},
         "standard output closed"},
        {{"list"}, "", full, EX_IOERR, "", {"cannot write the list"}, "list to a full device"},
        {{"--help"},
         "",
         full,
         EX_IOERR,
         "",
         {"cannot write the help: No space left on device"},
         "--help to a full device"},
        {{"run", "--help"},
         "",
         closed,
         EX_IOERR,
         "",
         {"cannot write the help"},
         "run --help, standard output closed"},
        {{"--version"},
         "",
         full,
         EX_IOERR,
         "",
         {"cannot write the version"},
         "--version to a full device"},
        {{"--version"},
         "",
         closed,
         EX_IOERR,
         "",
         {"cannot write the version"},
         "--version, standard output closed"},
        {{"frobnicate"},
         "",
         {},
         EX_USAGE,
         "",
         {"quarnhost: 'frobnicate' is no subcommand: use `quarnhost list` or `quarnhost run"},
         "an unknown subcommand"},
        {{},
         "",
         {},
         EX_USAGE,
         "",
         {"quarnhost: A subcommand is required; give a subcommand"},
         "no subcommand"},
        {{"run", html, "x", "--frob"},
         "",
         {},
         EX_USAGE,
         "",
         {"quarnhost: The following argument was not expected: --frob; `quarnhost run --help`"},
         "an unknown option"},
        {{"run", html, "--file"},
         "",
         {},
         EX_USAGE,
         "",
         {"quarnhost: ", "quarnhost run --help"},
         "an option without its value"},
    };
    for (const auto &c : cases) {
        const Ran r = quarnhost(c.args, c.input, c.child);
        EXPECT_EQ(r.status, c.status) << c.why << "\n" << r.err;
        EXPECT_EQ(r.out, c.out) << c.why;
        // Successful rows are left out because the note on a lone surrogate is not an error
        // message, and other successful rows print nothing.
        if (c.status != 0) {
            EXPECT_TRUE(oneLineError(r)) << c.why;
        }
        for (const auto &piece : c.said) {
            EXPECT_NE(r.err.find(piece), std::string::npos)
                << c.why << ": '" << piece << "' not in: " << r.err;
        }
        // At most one line: the note may appear once, however many lone surrogates the output
        // holds.
        if (c.status == 0) {
            EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.why << ": " << r.err;
        }
    }
}

// A host that refuses to store the output (as out of memory): the command cannot have
// succeeded, whatever its result says, and neither parameter 2 nor the input is printed. The
// refusal is a test hook of quarnhost, not shown in its help.
TEST(QuarnhostCli, ARefusedStoreFailsTheCommand) {
    // Escaping "<" changes the text and "plain" is left as it is, so the refusal is tested for a
    // command that changes its input and for one that does not. The second matters for --or-input,
    // which would otherwise print the input as if nothing had gone wrong.
    for (const char *text : {"<", "plain"}) {
        for (const char *option : {"--or-input", "--status", "--print-result"}) {
            const Ran r = quarnhost(
                {"run", "Korvane_Escape_HTML", text, option, "--test-refuse-text-stores", "1"});
            EXPECT_EQ(r.status, EX_OSERR) << text << " " << option << "\n" << r.err;
            EXPECT_EQ(r.out, "") << text << " " << option;
            EXPECT_TRUE(oneLineError(r));
            EXPECT_NE(r.err.find("the host ran out of memory storing its output text"),
                      std::string::npos)
                << r.err;
        }
    }
    // Searching for "refuse" catches the option's name as well as any description that uses the
    // word.
    EXPECT_EQ(quarnhost({"run", "--help"}).out.find("refuse"), std::string::npos)
        << "the test hook is not offered to users";
}

// Memory runs out as a user meets it: quarnhost itself in a child process whose address space
// is limited (ulimit -v). At every limit the run either succeeds with the whole output, or fails
// with one line and nothing on standard output: never the raw input (--or-input), never a
// "no change" (--status 0), never an output cut short or empty.
TEST(QuarnhostCli, UnderLimitedAddressSpaceAFailureIsNeverSuccessNorNoChange) {
#ifdef KORVANE_TEST_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve terabytes of shadow address space, so the address "
                    "space cannot be limited, and their allocators abort instead of failing";
#else
    if (korvane_test::underEmulator())
        GTEST_SKIP() << "the emulator accepts a limit on the address space but does not apply it";
    Scratch s;
    const std::string chunk = "<p class=\"x\">Tom &amp; Jerry <script>alert(1)</script></p>\n";
    std::string page;
    // Whole chunks are added, so the page is a little longer than the bound and never ends inside
    // a tag or a reference.
    while (page.size() < 54'000'000)
        page += chunk;
    spit(s / "page.html", page);
    // Swapping with an empty temporary gives the buffer back, where clear() would keep it. The
    // forked child starts as a copy of this process, so what is held here counts against its limit
    // until the exec.
    std::string().swap(page);
    const std::vector<std::string> run = {"run", "Korvane_Escape_HTML", "--file",
                                          (s / "page.html").string()};
    // A run without a limit is the reference for the output. If it fails there is nothing to
    // compare with, so the test stops.
    const Ran whole = quarnhost(run);
    ASSERT_EQ(whole.status, 0) << whole.err;

    // The case as first met: 54 MB under ulimit -v 400000. Where it runs out depends on how
    // much the plug-in and the host hold at once: either fails with its own line.
    Child limited;
    // ulimit -v counts in KiB and setrlimit in bytes, so 400,000 becomes 409,600,000. The product
    // is formed in rlim_t and not in int.
    limited.addressSpace = rlim_t{400'000} * 1024;
    // Each option would disguise a failure in its own way: as the unchanged input, as status 0 for
    // "no change", or as a printed result.
    for (const char *option : {"--or-input", "--status", "--print-result"}) {
        std::vector<std::string> args = run;
        args.push_back(option);
        const Ran r = quarnhost(args, "", limited);
        ASSERT_TRUE(r.status == 70 || r.status == EX_OSERR) << option << "\n" << r.err;
        // Compares the size so that a failure prints a number and not megabytes of HTML.
        EXPECT_EQ(r.out.size(), 0u) << option;
        EXPECT_TRUE(oneLineError(r)) << option;
        EXPECT_NE(r.err.find(r.status == 70 ? "failed inside the plug-in"
                                            : "the host ran out of memory storing its output text"),
                  std::string::npos)
            << r.err;
    }

    std::set<int> seen;
    // Thirteen limits from 250,000 to 850,000 KiB. The status of each is printed, so the log shows
    // where failure turns into success on the machine at hand.
    for (rlim_t kib = 250'000; kib <= 850'000; kib += 50'000) {
        Child at;
        at.addressSpace = kib * 1024;
        std::vector<std::string> args = run;
        args.push_back("--or-input");
        const Ran r = quarnhost(args, "", at);
        seen.insert(r.status);
        std::printf("%lu KiB: exit status %d\n", static_cast<unsigned long>(kib), r.status);
        if (r.status == 0) {
            // Success counts only with the complete output, so a text cut short by a failed
            // allocation is caught although the status is 0.
            EXPECT_TRUE(r.out == whole.out) << kib << " KiB: output differs (" << r.out.size()
                                            << " bytes of " << whole.out.size() << ")";
        } else {
            EXPECT_TRUE(r.status == 70 || r.status == EX_OSERR) << kib << " KiB: " << r.status;
            EXPECT_EQ(r.out.size(), 0u) << kib << " KiB";
            EXPECT_TRUE(oneLineError(r)) << kib << " KiB";
        }
    }
    // Success at the top, the plug-in's failure below; the host's own failed store (71) lies in
    // a narrower band that the steps may miss, and is reached on purpose in
    // ARefusedStoreFailsTheCommand.
    EXPECT_EQ(seen.count(0), 1u) << "no limit was high enough";
    EXPECT_EQ(seen.count(70), 1u) << "no limit made the plug-in fail";
#endif
}

// Every exit status of the README's table, each produced here by a case that a user meets.
TEST(QuarnhostCli, EveryExitStatusOfTheReadme) {
    Scratch s;
    struct Case {
        int status;
        std::vector<std::string> args;
        std::string input;
        Child child;
        bool needsAddressLimit;
    };
    // Each "<" becomes four characters. As UTF-16 the input takes 40 MB and the output 160 MB,
    // which hardly fit together into the limit of 204.8 MB set below, so the command runs out of
    // memory.
    spit(s / "big.html", std::string(20'000'000, '<'));
    Child tight;
    tight.addressSpace = rlim_t{200'000} * 1024;
    Child full;
    full.out = Out::Full;
    const std::string html = "Korvane_Escape_HTML";
    // One row for each status, since the statuses are compared as a set with the README at the
    // end. A new status needs both a row here and a line in that table, or the comparison fails.
    const std::vector<Case> cases = {
        {0, {"run", html, "<"}, "", {}, false},
        {1, {"run", html, "<", "--status"}, "", {}, false},
        {EX_USAGE, {"run", "Korvane_Escape_HTM", "x"}, "", {}, false},
        {EX_DATAERR, {"run", html}, "caf\xe9", {}, false},
        {EX_NOINPUT, {"run", html, "--file", (s / "missing").string()}, "", {}, false},
        {EX_UNAVAILABLE, {"--plugin", (s / "missing").string(), "list"}, "", {}, false},
        {EX_SOFTWARE, {"run", html, "--file", (s / "big.html").string()}, "", tight, true},
        {EX_OSERR, {"run", html, "<", "--test-refuse-text-stores", "1"}, "", {}, false},
        {EX_IOERR, {"run", html, "<"}, "", full, false},
    };
    std::set<int> tested;
    for (const Case &c : cases) {
        // Recorded before the row can be skipped, so a build that cannot limit the address space
        // still agrees with the README's table.
        tested.insert(c.status);
#ifdef KORVANE_TEST_SANITIZED
        if (c.needsAddressLimit) {
            std::cout << "status " << c.status << " not produced: it needs a limited address "
                      << "space, which the sanitizers' shadow memory rules out\n";
            continue;
        }
#endif
        if (c.needsAddressLimit && korvane_test::underEmulator()) {
            std::cout << "status " << c.status << " not produced: the emulator does not apply "
                      << "a limit on the address space\n";
            continue;
        }
        const Ran r = quarnhost(c.args, c.input, c.child);
        EXPECT_EQ(r.status, c.status) << r.err;
    }

    // The README's table of exit statuses: rows "| N | ...", after the header "| exit status |".
    std::ifstream readme(KORVANE_SOURCE_DIR "/README.md");
    std::set<int> documented;
    std::string line;
    bool inTable = false;
    // Matches rows with or without backquotes round the number and captures the digits, as in "|
    // `64` | bad usage |". The rule of dashes under the header has no digits and is passed over.
    const std::regex row(R"(^\| `?(\d+)`? \|.*)");
    while (std::getline(readme, line)) {
        if (line.rfind("| exit status |", 0) == 0) {
            inTable = true;
            continue;
        }
        if (!inTable) continue;
        // The first line that does not start with a bar ends the table, so numbers in later tables
        // of the README are not collected.
        if (line.rfind("|", 0) != 0) break;
        std::smatch m;
        if (std::regex_match(line, m, row)) documented.insert(std::stoi(m[1]));
    }
    // Also reports a README that cannot be opened, since the loop then reads no line and the set
    // stays empty.
    EXPECT_FALSE(documented.empty()) << "README.md has no table under '| exit status |'";
    EXPECT_EQ(documented, tested) << "every status of the README's table, and only those";
}

// An input that cannot become a host text is refused as soon as that shows, before the rest is
// read: an endless one would otherwise fill memory.
TEST(QuarnhostCli, EndlessInputIsRefusedBeforeReadingOn) {
    // Each byte of /dev/zero is a NUL, so the very first one must end the reading. A program that
    // read to the end first would never finish.
    const Ran zeros = quarnhost({"run", "Korvane_Escape_HTML", "--file", "/dev/zero"});
    EXPECT_EQ(zeros.status, EX_DATAERR) << zeros.err;
    EXPECT_NE(zeros.err.find("NUL byte at byte offset 0"), std::string::npos) << zeros.err;
    EXPECT_TRUE(oneLineError(zeros));
    // `yes` never ends; the limit is lowered (to 3 MiB of units) only so that the test is quick.
    const std::string line = "yes | timeout 100 " + korvane_test::quarnhostShellCommand() +
                             " run Korvane_Escape_HTML --test-max-units 3145728 2>&1 >/dev/null";
    std::FILE *pipe = popen(line.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string err;
    char buffer[512];
    // Reads to the end of the stream before pclose, so quarnhost can write its whole message and
    // does not meet a closed pipe.
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        err += buffer;
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == EX_DATAERR) << status << ": " << err;
    EXPECT_NE(err.find("more than 3145728 UTF-16 units"), std::string::npos) << err;
}

// Exit statuses of plug-in paths that cannot be used: bad usage, or no plug-in there; never
// "the command failed" (70).
TEST(QuarnhostCli, PluginPathsThatCannotBeUsed) {
    // An empty path is a mistake in the arguments and not a plug-in that is missing, hence
    // EX_USAGE and not EX_UNAVAILABLE.
    const Ran empty = quarnhost({"--plugin", "", "list"});
    EXPECT_EQ(empty.status, EX_USAGE) << empty.err;
    EXPECT_TRUE(oneLineError(empty));
    Scratch s;
    fs::create_directory(s / "gone");
    // The shell enters the folder and then removes it, which the usual runner cannot do, as its
    // chdir needs a folder that exists. The plug-in's path is relative, so quarnhost has to ask
    // for the current folder and finds none. The file for the message is named by its full path
    // for the same reason.
    const std::string line = "cd " + (s / "gone").string() + " && rmdir " + (s / "gone").string() +
                             " && exec " + korvane_test::quarnhostShellCommand() +
                             " --plugin Korvane.bundle list 2>" + (s / "err").string();
    const int status = std::system(line.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == EX_UNAVAILABLE) << status;
    const std::string err = slurp(s / "err");
    EXPECT_NE(err.find("the current folder cannot be found"), std::string::npos) << err;
}

// User text in a message is shown with its control characters escaped: the message stays one
// line, and no escape sequence reaches the terminal.
TEST(QuarnhostCli, UserTextInErrorsIsShownEscaped) {
    const std::string html = "Korvane_Escape_HTML";
    const struct Case {
        std::vector<std::string> args;
        int status;
        std::string shown;
        const char *why;
    } cases[] = {
        {{"run", "X\x1b[2J", "x"}, EX_USAGE, "'X\\u001B[2J'", "an escape sequence in a name"},
        {{"run", html, "x", "--int", "1\n2"}, EX_USAGE, "'1\\n2'", "a line feed in --int"},
        {{"run", html, "--file", "no\nsuch"}, EX_NOINPUT, "no\\nsuch", "a line feed in --file"},
        {{"--plugin", "no\rbundle", "list"}, EX_UNAVAILABLE, "no\\rbundle", "a CR in --plugin"},
        {{"filter", html,
          "a\xc2\x9b"
          "b"},
         EX_NOINPUT,
         "a\\u009Bb",
         "a C1 control (CSI)"},
        {{"run", "K\xff", "x"}, EX_USAGE, "'K\\xFF'", "a byte that is not UTF-8"},
    };
    for (const auto &c : cases) {
        const Ran r = quarnhost(c.args);
        EXPECT_EQ(r.status, c.status) << c.why << ": " << r.err;
        EXPECT_TRUE(oneLineError(r)) << c.why;
        EXPECT_NE(r.err.find(c.shown), std::string::npos) << c.why << ": " << r.err;
        // The message's own line feed is the last byte and is left out of the search. Bytes from
        // 0x80 up are not looked at, since they occur in ordinary UTF-8 text; the C1 control is
        // covered by the row's expected text.
        const auto control = std::find_if(r.err.begin(), r.err.end() - 1, [](char ch) {
            return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F;
        });
        EXPECT_EQ(control, r.err.end() - 1) << c.why << ": " << r.err;
    }
}

// The filter tests loop over this list, so a new command is compared with `run` only once its name
// is added here.
const char *const kCommands[] = {
    "Korvane_Escape_XML", "Korvane_Unescape_HTML", "Korvane_Escape_HTML",  "Korvane_Escape_URI",
    "Korvane_Escape_URL", "Korvane_Escape_HREF",   "Korvane_Unescape_URI", "Korvane_Unescape_URL",
    "Korvane_Escape_JS",  "Korvane_Unescape_JS"};

// A text of a few MiB (several pieces) made of the units whose escaping depends on what comes
// next or before: references, percent escapes, "<" before "/", CR before LF, backslashes,
// multi-byte characters and percent-encoded halves of them. `decodedNul` adds a "%00" and a
// "&#0;" past the first piece.
std::string piecesText(unsigned seed, bool decodedNul, std::size_t size = 2'600'000) {
    const char *const atoms[] = {"a",
                                 "<",
                                 "&",
                                 "&amp;",
                                 "&lt",
                                 "&#65;",
                                 "&#x1F600;",
                                 "&#0000000000000000000065;",
                                 "%",
                                 "%4",
                                 "%41",
                                 "%C3%A9",
                                 "%C3",
                                 "%E2%82%AC",
                                 "+",
                                 "\\",
                                 "\\n",
                                 "\r",
                                 "\r\n",
                                 "\n",
                                 "/",
                                 "</",
                                 "<!",
                                 "\xc3\xa9",
                                 "\xe2\x82\xac",
                                 "\xf0\x9f\x98\x80",
                                 "\"",
                                 "'",
                                 "&eacute;",
                                 "&eacute",
                                 " ",
                                 "%ED%A0%80",
                                 "\xef\xbb\xbf"};
    std::string text;
    // A simple generator with unsigned wrap-around: the same seed gives the same text on each
    // machine, so a failure can be repeated. The index comes from the upper bits, because the low
    // bits of such a generator repeat after a few steps. Seed 3 gives the state 3310558080, the
    // upper half 50515 and, with 33 atoms, index 25: the emoji.
    unsigned state = seed;
    while (text.size() < size) {
        state = state * 1103515245u + 12345u;
        text += atoms[(state >> 16) % std::size(atoms)];
        // The window opens just past the middle and is 40 bytes wide. No atom is that long, so the
        // text cannot jump over it and at least one insertion is made. Both spellings are added
        // because a command that decodes one of them may leave the other alone.
        if (decodedNul && text.size() > size / 2 && text.size() < size / 2 + 40) {
            text += "x%00y&#0;z";
        }
    }
    return text;
}

// The filter's output and exit status are those of one `run --or-input` of the whole text,
// however the pieces fall.
TEST(QuarnhostFilter, EqualsOneRunOfTheWholeText) {
    Scratch s;
    for (const bool decodedNul : {false, true}) {
        // Different seeds, so the two rounds also differ in the order of the atoms and not just in
        // the NUL.
        const std::string text = piecesText(decodedNul ? 7 : 3, decodedNul);
        spit(s / "in.txt", text);
        for (const char *command : kCommands) {
            // One command call over the whole text gives the reference. --or-input matches the
            // filter, which writes the input itself where the command changes nothing.
            const Ran whole =
                quarnhost({"run", "--or-input", command, "--file", (s / "in.txt").string()});
            ASSERT_EQ(whole.status, 0) << command << ": " << whole.err;
            const Ran filtered = quarnhost({"filter", command, (s / "in.txt").string()});
            EXPECT_EQ(filtered.status, whole.status) << command << ": " << filtered.err;
            EXPECT_TRUE(filtered.out == whole.out)
                << command << (decodedNul ? " with a decoded NUL" : "") << ": output of "
                << filtered.out.size() << " bytes, run gives " << whole.out.size();
            const std::string_view name = command;
            // These three turn "%00" or "&#0;" into a NUL. For Korvane_Unescape_JS neither is an
            // escape, and the escaping commands decode nothing.
            const bool decodes = name == "Korvane_Unescape_HTML" ||
                                 name == "Korvane_Unescape_URI" || name == "Korvane_Unescape_URL";
            // An equality of two truth values checks both directions: the note must appear when a
            // NUL was decoded and must be absent otherwise.
            EXPECT_EQ(filtered.err.find("decoded a NUL") != std::string::npos,
                      decodedNul && decodes)
                << command << ": " << filtered.err;
        }
    }
}

// Pieces as short as the split rules allow (about 1 byte) and of about 100 bytes: a cut at
// every place one can be made still gives the output of the whole text.
TEST(QuarnhostFilter, EveryCutGivesTheOutputOfTheWholeText) {
    Scratch s;
    for (const bool decodedNul : {false, true}) {
        // Much shorter than in the test above, because pieces of about one byte mean a call of the
        // command for nearly each character, for ten commands and two texts.
        spit(s / "in.txt", piecesText(decodedNul ? 11 : 5, decodedNul, 12'000));
        for (const char *command : kCommands) {
            const Ran whole =
                quarnhost({"run", "--or-input", command, "--file", (s / "in.txt").string()});
            // The smallest size cuts wherever the split rules allow it, and 100 bytes leave room
            // for whole references and escapes inside a piece.
            for (const char *pieceBytes : {"1", "100"}) {
                const Ran filtered = quarnhost(
                    {"filter", command, "--test-piece-bytes", pieceBytes, (s / "in.txt").string()});
                EXPECT_EQ(filtered.status, 0) << command << ": " << filtered.err;
                EXPECT_TRUE(filtered.out == whole.out)
                    << command << " in pieces of about " << pieceBytes << " bytes"
                    << (decodedNul ? ", with a decoded NUL" : "");
            }
        }
    }
}

// Each form of the filter, in a table: operands, records, the output file, the decoded NUL
// note, and the exit statuses of `run`.
TEST(QuarnhostFilter, Forms) {
    Scratch s;
    // Together the two files read "a&amp;b<", with the reference cut in the middle. Treated as one
    // input it decodes to "a&b<"; taken one by one, neither file holds a complete reference.
    spit(s / "one", "a&am");
    spit(s / "two", "p;b<");
    spit(s / "latin1", "caf\xe9");
    const std::string html = "Korvane_Escape_HTML";
    const std::string one = (s / "one").string();
    const std::string two = (s / "two").string();
    // With --lines or -z each record is a call of its own and the separator is copied, not passed
    // on. So "a\r\nb\n" gives the command "a\r", whose CR is escaped while the line feed stays. A
    // decoded NUL ends the output of its record: "%41%00w" leaves "A", and the next line is still
    // processed. Without records, the rest of the whole output is dropped.
    const struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string out;
        int status;
        std::string said;  // in standard error
        const char *why;
    } cases[] = {
        {{"filter", html}, "a<b", "a&lt;b", 0, "", "standard input, no FILE"},
        {{"filter", html}, "abc", "abc", 0, "", "no change: the input itself is written"},
        {{"filter", html}, "", "", 0, "", "an empty input"},
        {{"filter", html, "-"}, "x>y", "x&gt;y", 0, "", "- is standard input"},
        {{"filter", "Korvane_Unescape_HTML", one, two},
         "",
         "a&b<",
         0,
         "",
         "FILEs are one input: a reference split between them is decoded"},
        {{"filter", html, one, "-", two}, "|", "a&amp;am|p;b&lt;", 0, "", "- among FILEs"},
        {{"filter", html, "--int", "1"}, "a/b", "a&#47;b", 0, "", "the integer parameter"},
        {{"filter", "--lines", html},
         "a<b\n\nc&d",
         "a&lt;b\n\nc&amp;d",
         0,
         "",
         "lines: line feeds kept, an empty line, a last line without one"},
        {{"filter", "--lines", "Korvane_Escape_JS"},
         "a\r\nb\n",
         "a\\n\nb\n",
         0,
         "",
         "lines: the CR is the line's, the LF is not passed to the command"},
        {{"filter", "--lines", "Korvane_Escape_URL"},
         "a b\nc\n",
         "a+b\nc\n",
         0,
         "",
         "lines: a line the command leaves as it is, is written as it is"},
        {{"filter", "-z", html},
         std::string("a<b\0c\nd\0", 8),
         std::string("a&lt;b\0c\nd\0", 11),
         0,
         "",
         "NUL-separated records: a line feed is part of a record"},
        {{"filter", "Korvane_Unescape_URI"},
         "a%00b%41",
         "a",
         0,
         "Korvane_Unescape_URI decoded a NUL at byte offset 1 of the output",
         "a decoded NUL"},
        {{"filter", "--lines", "Korvane_Unescape_URI"},
         "x%00y\n%41%00w\nz\n",
         "x\nA\nz\n",
         0,
         "at byte offset 1 of",
         "a decoded NUL ends its line only"},
        {{"filter", html},
         std::string("a\0b", 3),
         "",
         EX_DATAERR,
         "NUL byte at byte offset 1",
         "a NUL in the input without -z"},
        {{"filter", html, (s / "latin1").string()},
         "",
         "",
         EX_DATAERR,
         "is not UTF-8: no well-formed sequence starts at byte offset 3",
         "not UTF-8"},
        {{"filter", html},
         "caf\xc3",
         "",
         EX_DATAERR,
         "byte offset 3",
         "a cut-off sequence at the end"},
        {{"filter", html, (s / "missing").string()},
         "",
         "",
         EX_NOINPUT,
         "No such file",
         "a missing FILE"},
        {{"filter", html, s.path().string()},
         "",
         "",
         EX_NOINPUT,
         "it is a directory",
         "a folder as FILE"},
        {{"filter", "Korvane_Escape_HTM"},
         "x",
         "",
         EX_USAGE,
         "did you mean Korvane_Escape_HTML",
         "an unknown command"},
        {{"filter", "Korvane_Escape_XML", "--int", "1"},
         "x",
         "",
         EX_USAGE,
         "takes no integer parameter",
         "--int where the command has none"},
        {{"filter", "--lines", "-z", html}, "x", "", EX_USAGE, "excludes", "--lines with -z"},
        {{"filter", html, "-o", (s / "no" / "out").string()},
         "x",
         "",
         EX_CANTCREAT,
         "cannot write",
         "-o into a missing folder"},
    };
    for (const auto &c : cases) {
        const Ran r = quarnhost(c.args, c.input);
        EXPECT_EQ(r.status, c.status) << c.why << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.why;
        if (!c.said.empty()) {
            EXPECT_NE(r.err.find(c.said), std::string::npos) << c.why << ": " << r.err;
            // Exactly one line, also where two records decode a NUL: the note is given for the
            // first only.
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.why << ": " << r.err;
        } else {
            EXPECT_EQ(r.err, "") << c.why;
        }
    }
    // Apart from the table because the output has to be read from the file. Standard output must
    // stay empty, and the two files are again taken as one text, "a&amp;b<".
    const Ran toFile = quarnhost({"filter", html, "-o", (s / "out").string(), one, two});
    EXPECT_EQ(toFile.status, 0) << toFile.err;
    EXPECT_EQ(toFile.out, "");
    EXPECT_EQ(slurp(s / "out"), "a&amp;amp;b&lt;");
}

// The filter holds a few pieces, not the input: under an address space far smaller than the
// input, a long input streams through.
TEST(QuarnhostFilter, MemoryStaysFlat) {
#ifdef KORVANE_TEST_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve terabytes of shadow address space, so the address "
                    "space cannot be limited";
#else
    if (korvane_test::underEmulator())
        GTEST_SKIP() << "the emulator accepts a limit on the address space but does not apply it";
    const std::string chunk = "<p>Tom &amp; Jerry</p>\n";
    std::string page;
    while (page.size() < 160'000'000)
        page += chunk;
    Child limited;
    // 128 MiB is 134,217,728 bytes, less than the input of 160,000,006. A filter that held the
    // whole text, even as UTF-8, could not finish.
    limited.addressSpace = rlim_t{128} << 20;
    const Ran r = quarnhost({"filter", "Korvane_Escape_HTML"}, page, limited);
    EXPECT_EQ(r.status, 0) << r.err;
    // Divides without a remainder, since the page is made of whole chunks: 6,956,522 copies of 23
    // bytes.
    const std::size_t copies = page.size() / chunk.size();
    // Each line grows from 23 to 39 bytes, so the output must be 271,304,358 bytes long. A piece
    // lost or written twice would change that number.
    EXPECT_EQ(r.out.size(),
              copies * std::string("&lt;p&gt;Tom &amp;amp; Jerry&lt;/p&gt;\n").size());
    // 40 bytes are one full output line of 39 and the first byte of the next, which shows the
    // escaping as well as the join between two lines.
    EXPECT_EQ(r.out.substr(0, 40), "&lt;p&gt;Tom &amp;amp; Jerry&lt;/p&gt;\n&");
#endif
}

}  // namespace
