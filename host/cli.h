// What the quarnhost subcommands share: how a failure ends the program, how user text appears
// in a message, and how output text is written.
#ifndef KORVANE_HOST_CLI_H
#define KORVANE_HOST_CLI_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace quarn::cli {

// Ends the program with a message on standard error and a sysexits.h status.
struct Failure {
    int status;
    std::string message;
};

[[noreturn]] void fail(int status, std::string message);

std::string errorText(int error);

// A message as one line a terminal shows as it is: control characters (C0, DEL, C1) and bytes
// that are not UTF-8 appear escaped (\n, \t, \r, \u001B, \x9B), so that user text in a message
// can neither split it nor send a terminal a command.
std::string shownOnOneLine(std::string_view message);

// Writes output bytes and UTF-16 output text as UTF-8, counting what it wrote. A lone surrogate
// in the text is written in its three-byte form, so that nothing is lost, and said once on
// standard error, since that form is not UTF-8. Write errors fail with EX_IOERR.
class OutputWriter {
  public:
    explicit OutputWriter(std::FILE *out) : out_(out) {}
    void bytes(std::string_view bytes);
    void text(std::u16string_view units);
    void flush();
    uint64_t written() const { return written_; }

  private:
    std::FILE *out_;
    uint64_t written_ = 0;
    bool warned_ = false;
    std::string slice_;
};

}  // namespace quarn::cli

#endif
