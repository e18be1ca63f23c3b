// quarnhost: run the commands of a Quarn plug-in from the command line.
#include <sysexits.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "quarnhost.h"
#include "utf.h"

#ifndef QUARNHOST_DEFAULT_PLUGIN
#define QUARNHOST_DEFAULT_PLUGIN "Korvane.bundle"
#endif

namespace {

int fail(int status, const std::string &message) {
    std::cerr << "quarnhost: " << message << "\n";
    return status;
}

std::string readAll(std::istream &in) {
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string describeParameters(const quarn::CommandDecl &cmd) {
    std::string out;
    for (const auto &p : cmd.parameters) {
        if (!out.empty()) out += ", ";
        out += p.name + ": " + p.kind;
    }
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"quarnhost: a minimal Quarn host that loads a plug-in and runs its commands"};
    app.require_subcommand(1);
    std::string pluginPath = QUARNHOST_DEFAULT_PLUGIN;
    app.add_option("--plugin", pluginPath, "Plug-in bundle (or module) to load")
        ->capture_default_str();

    auto *list = app.add_subcommand("list", "List the commands the plug-in declares");

    auto *run = app.add_subcommand("run", "Run a command on a text");
    std::string name;
    std::optional<std::string> text;
    std::string file;
    int32_t integer = 0;
    bool printResult = false;
    bool statusFromResult = false;
    run->add_option("name", name, "Command name, as `quarnhost list` shows it")->required();
    run->add_option("text", text, "Input text (UTF-8); otherwise --file or standard input");
    run->add_option("-f,--file", file, "Read the input text from this file")
        ->check(CLI::ExistingFile);
    run->add_option("-i,--int", integer, "Integer parameter, for commands that take one");
    run->add_flag("-r,--print-result", printResult,
                  "Print the command's integer result on standard error");
    run->add_flag("--status", statusFromResult, "Exit with the command's integer result");
    run->excludes(list);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : EX_USAGE;
    }

    try {
        quarn::Plugin plugin(pluginPath);
        plugin.initialise();

        if (list->parsed()) {
            for (const auto &cmd : plugin.declaration().commands) {
                std::cout << cmd.selector << "\t" << cmd.name << "(" << describeParameters(cmd)
                          << ") -> " << cmd.result << "\n";
            }
            return 0;
        }

        const quarn::CommandDecl *cmd = plugin.declaration().find(name);
        if (cmd == nullptr) {
            return fail(EX_USAGE,
                        "unknown command '" + name + "'; `quarnhost list` shows the commands");
        }
        std::string input;
        if (text && !file.empty()) return fail(EX_USAGE, "give the text or --file, not both");
        if (text) {
            input = *text;
        } else if (!file.empty()) {
            std::ifstream in(file, std::ios::binary);
            if (!in) return fail(EX_NOINPUT, "cannot read " + file);
            input = readAll(in);
        } else {
            input = readAll(std::cin);
        }
        if (!korvane::isWellFormedUtf8(input.data(), input.size())) {
            return fail(EX_DATAERR, "the input is not well-formed UTF-8");
        }
        const quarn::RunResult r =
            plugin.run(name, quarn::utf16FromUtf8(input), cmd->takesInteger() ? integer : 0);
        const std::string out = quarn::utf8FromUtf16(r.output);
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
        if (printResult) std::cerr << "result " << r.result << "\n";
        return statusFromResult ? (r.result & 0xFF) : 0;
    } catch (const quarn::HostError &e) {
        return fail(EX_UNAVAILABLE, e.what());
    }
}
