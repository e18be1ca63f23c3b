// How the tests start the built quarnhost: the program's path, and in a cross build the
// emulator's words before it (KORVANE_TEST_EMULATOR, separated by spaces; empty in a native
// build).
#ifndef KORVANE_TESTS_E2E_QUARNHOST_PROGRAM_H
#define KORVANE_TESTS_E2E_QUARNHOST_PROGRAM_H

#include <sstream>
#include <string>
#include <vector>

namespace korvane_test {

inline std::vector<std::string> quarnhostCommand() {
    std::vector<std::string> words;
    std::istringstream emulator(KORVANE_TEST_EMULATOR);
    for (std::string word; emulator >> word;)
        words.push_back(word);
    words.push_back(QUARNHOST_EXE);
    return words;
}

// True in a cross build whose tests run under a user-mode emulator: it accepts a limit on the
// address space but does not apply it, so tests that limit the address space cannot run there.
inline bool underEmulator() {
    return std::string(KORVANE_TEST_EMULATOR).find_first_not_of(' ') != std::string::npos;
}

// The same as one line for a shell (none of the words holds a space or a quote).
inline std::string quarnhostShellCommand() {
    std::string line;
    for (const std::string &word : quarnhostCommand())
        line += (line.empty() ? "" : " ") + word;
    return line;
}

}  // namespace korvane_test

#endif
