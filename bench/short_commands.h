// Whole commands on short texts (16, 64 and 256 UTF-16 units) through QuarnPackex, beside the
// pipeline a C programmer writes for the same job: ICU's UTF-16 to UTF-8, the peer library (or a
// byte loop), ICU's UTF-8 to UTF-16; and beside ICU's two conversions alone.
#ifndef KORVANE_BENCH_SHORT_COMMANDS_H
#define KORVANE_BENCH_SHORT_COMMANDS_H

#include "hostapi/quarn_api.h"

namespace korvane_bench {

// Registers the benchmarks "shortcmd:<command>:<corpus>:<units>", "shortpeer:<command> via
// <peer>:<corpus>:<units>" and "shorticu:<command>:<corpus>:<units>", each call on the next of
// about a thousand different texts. `entry` is the loaded plug-in; each of these benchmarks
// serves it with a host of its own (which copies the text as a host does, and measures no time
// inside the call), and gives it `restore` back when it ends.
void registerShortCommands(QuarnPackexFn entry, PA_Callback restore);

}  // namespace korvane_bench

#endif
