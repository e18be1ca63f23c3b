// The library on short texts: ns per call of every escaper and unescaper at 8 to 1024 bytes,
// with a buffer kept between calls and with a fresh one each call, beside the peer's call and a
// plain byte loop into memory it was given.
#ifndef KORVANE_BENCH_SHORT_TEXTS_H
#define KORVANE_BENCH_SHORT_TEXTS_H

namespace korvane_bench {

// Registers the benchmarks "short_<operation>:<implementation>:<corpus>:<bytes>", where the
// implementation is "kept", "fresh", "byteloop" (into given memory) or a peer ("glib", "curl",
// "libxml2", or "byteloop-alloc" where no library does the job: the byte loop allocating its
// output, as the peers do).
void registerShortTexts();

}  // namespace korvane_bench

#endif
