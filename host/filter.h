// quarnhost filter: a command as a filter for the shell. It always writes the text to use (the
// input itself where the command leaves it unchanged), reading files or standard input in
// pieces, so that memory stays flat however long the input is.
#ifndef KORVANE_HOST_FILTER_H
#define KORVANE_HOST_FILTER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/quarnhost.h"

namespace quarn::cli {

enum class Records {
    Whole,  // the whole input is one text
    Lines,  // each line is one text; its line feed is kept and not passed to the command
    Nul,    // each NUL-separated record is one text; its NUL is kept
};

struct FilterOptions {
    std::vector<std::string> files;  // none: standard input; "-" is standard input too
    std::optional<std::string> output;
    Records records = Records::Whole;
    // About how long a piece is: large enough that a call's fixed cost does not count, small
    // enough that the piece, its UTF-16 form and the command's output stay a few MiB.
    std::size_t pieceBytes = std::size_t{1} << 20;
};

// True when the filter knows how `command` may be split into pieces.
bool canFilter(const std::string &command);

// Runs `command` over the input as the options say; returns the exit status.
int runFilter(const Plugin &plugin, const CommandDecl &command, int32_t integer,
              const FilterOptions &options);

}  // namespace quarn::cli

#endif
