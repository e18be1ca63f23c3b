// The ten commands: selector n runs row n of the command table.
#ifndef KORVANE_PLUGIN_COMMANDS_H
#define KORVANE_PLUGIN_COMMANDS_H

#include <cstdint>

#include "hostapi/quarn_api.h"
#include "korvane/escaping.h"

namespace korvane {

// Every escaper seen through one signature; `option` is parameter 3 where a command has one.
using CommandEscaper = int (*)(mox_buf *ob, const uint8_t *src, uint64_t size, int32_t option);

// The escaper's split rule for input in pieces (its `_prefix` function).
using CommandPrefix = uint64_t (*)(const uint8_t *src, uint64_t size);

// What the split rule may hold back without bound, and the command then reads in the host's
// units instead of carrying it.
enum class PieceRun {
    none,              // at most a few bytes
    numericReference,  // the digits of a numeric character reference
};

struct Command {
    const char *name;
    CommandEscaper escaper;
    CommandPrefix prefix;
    bool reads_option;  // parameter 3 is an integer handed to the escaper
    PieceRun longRun;
    // Bytes of room a short text's byte buffer gets for each input byte before the escaper
    // runs, where its output is often longer than the escaper's own reservation; 0 leaves the
    // buffer empty (the escaper reserves what it needs, or nothing when nothing changes).
    uint8_t shortRoom;
    // The most bytes the escaper writes for one byte it reads: a long text is escaped in parts
    // whose output, at that rate, fits a byte buffer of fixed size.
    uint8_t growth;
    // The escaper writes ASCII only (percent-encoding): its output has a unit for each byte.
    bool asciiOutput;
};

inline constexpr int32_t kFirstCommandSelector = kFirstCommandSelectorOfInterface;
inline constexpr int32_t kCommandCount =
    kLastCommandSelectorOfInterface - kFirstCommandSelectorOfInterface + 1;

// Row for a selector in 1..10.
const Command &commandForSelector(int32_t selector);

// The command procedure shared by all ten commands.
void runCommand(const Command &command, PluginBlock *block);

}  // namespace korvane

#endif
