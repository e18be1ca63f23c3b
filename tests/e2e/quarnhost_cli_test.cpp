// quarnhost as a user runs it: the built program, with arguments, standard input and files,
// checked for its output bytes, its messages and its exit status.
#include <fcntl.h>
#include <sys/wait.h>
#include <sysexits.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "quarnhost_program.h"

namespace {

namespace fs = std::filesystem;

struct Ran {
    int status = -1;
    std::string out;
    std::string err;
};

std::string slurp(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void spit(const fs::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// A scratch folder for one test, removed afterwards.
class Scratch {
  public:
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "quarnhost-cli-XXXXXX").string();
        dir_ = mkdtemp(pattern.data());
    }
    ~Scratch() { fs::remove_all(dir_); }
    fs::path operator/(const std::string &name) const { return dir_ / name; }

  private:
    fs::path dir_;
};

// Runs quarnhost with `args`, feeding `input` on standard input.
Ran quarnhost(const std::vector<std::string> &args, const std::string &input = "") {
    Scratch io;
    spit(io / "in", input);
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open((io / "in").c_str(), O_RDONLY);
        const int out = open((io / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open((io / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<std::string> words = korvane_test::quarnhostCommand();
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (auto &w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    Ran r;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.out = slurp(io / "out");
    r.err = slurp(io / "err");
    return r;
}

// A bundle folder X.bundle with a module and a declaration of our choosing.
fs::path makeBundle(const Scratch &s, const std::string &name, const std::string *module,
                    const std::string *declaration) {
    const fs::path bundle = s / (name + ".bundle");
    const fs::path macos = bundle / "Contents" / "MacOS";
    fs::create_directories(macos);
    if (module != nullptr) {
        if (module->empty()) {
            fs::copy_file(fs::path(KORVANE_BUNDLE_DIR) / "Contents/MacOS/Korvane", macos / name);
        } else {
            spit(macos / name, *module);
        }
    }
    if (declaration != nullptr) spit(macos / "commands.json", *declaration);
    return bundle;
}

TEST(QuarnhostCli, RunsCommands) {
    Scratch s;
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
    for (const auto &c : cases) {
        const Ran r = quarnhost(c.args, c.input);
        EXPECT_EQ(r.status, c.status) << c.why << "\n" << r.err;
        EXPECT_EQ(r.out, c.out) << c.why;
        EXPECT_EQ(r.err, c.err) << c.why;
    }
}

TEST(QuarnhostCli, ErrorsSayWhatWasWrong) {
    Scratch s;
    spit(s / "latin1.txt", std::string("caf\xe9\n", 5));
    spit(s / "in.txt", "x");
    const std::string good = R"({"commands": [{"selector": 3, "name": "Korvane_Escape_HTML",
        "parameters": [{"name": "input", "kind": "text_in"}, {"name": "output", "kind": "text_out"}],
        "result": "integer"}]})";
    const std::string badKind = R"({"commands": [{"selector": 3, "name": "Korvane_Escape_HTML",
        "parameters": [{"name": "input", "kind": "text_in"}, {"name": "output", "kind": "txt"}],
        "result": "integer"}]})";
    const std::string notJson = "{\"commands\": [";
    const std::string notElf = "not a shared object";
    const std::string copyOfModule;  // empty: copy the built module
    const auto noDeclaration = makeBundle(s, "NoDecl", &copyOfModule, nullptr);
    const auto malformed = makeBundle(s, "Malformed", &copyOfModule, &notJson);
    const auto wrongKind = makeBundle(s, "WrongKind", &copyOfModule, &badKind);
    const auto unloadable = makeBundle(s, "Unloadable", &notElf, &good);
    const auto empty = makeBundle(s, "Empty", nullptr, &good);
    const std::string html = "Korvane_Escape_HTML";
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
         {"cannot load the plug-in", "Unloadable"},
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
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(": 10 commands\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  1  Korvane_Escape_XML"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" 10  Korvane_Unescape_JS"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Korvane_Escape_HTML    (input: text; output: text, written; secure: "
                         "integer, --int) -> integer"),
              std::string::npos)
        << r.out;
}

TEST(QuarnhostCli, VersionAndHelp) {
    const Ran version = quarnhost({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("quarnhost ", 0), 0u) << version.out;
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
    std::string input = "<x";                      // "&lt;x": pairs then start at odd units
    std::string expected = "&lt;x";
    for (int i = 0; i < 100000; ++i) {
        input += emoji;
        expected += emoji;
        if (i % 1000 == 999) {  // an even number of units, so pairs stay at odd units
            input += "&&";
            expected += "&amp;&amp;";
        }
    }
    spit(s / "big.txt", input);
    const Ran r =
        quarnhost({"run", "Korvane_Escape_HTML", "--file", (s / "big.txt").string(), "--stats"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == expected)
        << "output differs (" << r.out.size() << " bytes, expected " << expected.size() << ")";
    EXPECT_NE(r.err.find("input " + std::to_string(input.size()) + " bytes"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("output " + std::to_string(expected.size()) + " bytes"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("throughput"), std::string::npos) << r.err;

    // Result 0 with --or-input: the input comes back from the host's record, as it went in.
    std::string plain;
    for (int i = 0; i < 100000; ++i)
        plain += emoji + "a";  // a high surrogate at unit 65535
    spit(s / "plain.txt", plain);
    const Ran same = quarnhost(
        {"run", "Korvane_Escape_HTML", "--file", (s / "plain.txt").string(), "--or-input"});
    ASSERT_EQ(same.status, 0) << same.err;
    EXPECT_TRUE(same.out == plain);
}

}  // namespace
