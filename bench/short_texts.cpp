// The library on short texts (see short_texts.h). Each benchmark cycles through 1,024 different
// texts of its size, cut from one corpus, so that no branch is learned from one text; a text's
// calls are timed one at a time, in ns per call.
#include "bench/short_texts.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <glib.h>
#include <libxml/entities.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/corpus.h"
#include "bench/escapers.h"
#include "bench/reference_loops.h"
#include "escaping/percent.h"
#include "korvane/escaping.h"

namespace korvane_bench {
namespace {

// Times escapers and unescapers on small inputs against library calls and simple byte loops.
// registerShortTexts walks a table of operations and, for each corpus kind and size, registers
// benchmark bodies that share one cached set of texts. Table and cache are static because the
// bodies run after registration has returned and still hold pointers and references into both.
// shortOperations fills in the escaper pointers before it returns the table, since registration
// copies them into the bodies. Peers reach the same texts through a common call signature, so one
// body serves them all.
constexpr std::size_t kShortSizes[] = {8, 16, 32, 64, 128, 256, 1024};
constexpr std::size_t kTexts = 1024;  // a power of two: the next text is (k & (kTexts - 1))
// Every benchmark here is one call long: a short measurement each suffices.
constexpr double kMinTime = 0.05;

// 1,024 texts of `size` bytes, each followed by a 0 byte (GLib and libxml2 read to it).
struct ShortTexts {
    // Length of one text without its final 0 byte; the pool holds kTexts slots of size + 1 bytes.
    std::size_t size = 0;
    std::vector<uint8_t> pool;
    // Any k is valid, since the mask wraps it: with size 8, k = 1025 gives slot 1, which starts at
    // byte 9 of the pool. Callers can therefore count up without a bound.
    const uint8_t *text(std::size_t k) const {
        return pool.data() + (k & (kTexts - 1)) * (size + 1);
    }
};

// Expects the first byte of a well-formed UTF-8 character: 0xE2 gives 3. A continuation byte would
// also give 1, so callers find the lead byte first.
std::size_t sequenceLength(uint8_t lead) {
    return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// Builds a set on first request and returns the cached one afterwards. The unique_ptr keeps each
// set at a fixed address while the map grows, so the returned reference holds for later
// benchmarks. The static maps have no lock of their own.
const ShortTexts &shortTexts(Kind kind, std::size_t size) {
    static std::map<int, std::string> sources;
    static std::map<std::pair<int, std::size_t>, std::unique_ptr<ShortTexts>> cache;
    std::string &source = sources[static_cast<int>(kind)];
    if (source.empty()) source = makeCorpus(kind, 1 << 20);
    auto &slot = cache[{static_cast<int>(kind), size}];
    if (slot) return *slot;
    slot = std::make_unique<ShortTexts>();
    slot->size = size;
    slot->pool.resize(kTexts * (size + 1));
    // The seed depends only on the size, so the sequence of states repeats from run to run.
    uint64_t state = 0x5DEECE66Dull + size;
    for (std::size_t k = 0; k < kTexts; ++k) {
        // Starts spread over the corpus, at a character boundary.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // Uses the upper 31 bits of the state. The 8 spare bytes leave room for the step to a
        // character boundary below, at most 3 bytes in well-formed UTF-8, so the copy stays inside
        // the source. The source must be longer than size + 8, or the unsigned subtraction wraps.
        std::size_t start = static_cast<std::size_t>(state >> 33) % (source.size() - size - 8);
        while ((static_cast<uint8_t>(source[start]) & 0xC0) == 0x80)
            ++start;
        uint8_t *t = slot->pool.data() + k * (size + 1);
        std::memcpy(t, source.data() + start, size);
        // A character cut by the end is replaced by letters, so every text is well-formed.
        std::size_t lead = size;
        // Walks back over trailing continuation bytes to the last character's lead byte. With size
        // 8 and a text ending in E2 82, lead goes from 8 to 7 and then to 6; 6 + 3 exceeds 8, so
        // both bytes become letters. A complete E2 82 AC at the end gives 5 + 3 = 8 and stays.
        while (lead > 0 && (t[lead - 1] & 0xC0) == 0x80)
            --lead;
        if (lead > 0 && t[lead - 1] >= 0xC0) --lead;
        // When the text ends in ASCII, lead is still equal to size, and the first test keeps
        // t[lead] from being read. Only UTF-8 characters are mended; an entity or percent escape
        // may still be cut.
        if (lead < size && lead + sequenceLength(t[lead]) > size)
            std::memset(t + lead, 'a', size - lead);
        t[size] = 0;
    }
    return *slot;
}

using ByteLoop = std::function<std::size_t(const uint8_t *, std::size_t, char *)>;
using PeerCall = std::function<void(const uint8_t *, std::size_t)>;

// One handle serves all curl calls and is made on first use, so later calls pay nothing for its
// setup.
CURL *curlHandle() {
    static CURL *h = curl_easy_init();
    return h;
}

const char *chars(const uint8_t *t) {
    return reinterpret_cast<const char *>(t);
}

// The peers as the long-text benchmark calls them, each with its own allocation.
void glibMarkup(const uint8_t *t, std::size_t n) {
    gchar *r = g_markup_escape_text(chars(t), static_cast<gssize>(n));
    benchmark::DoNotOptimize(r);
    g_free(r);
}
void libxml2Markup(const uint8_t *t, std::size_t) {
    // Takes no length, so the 0 byte after each text ends the input.
    xmlChar *r = xmlEncodeSpecialChars(nullptr, t);
    benchmark::DoNotOptimize(r);
    xmlFree(r);
}
void curlEscape(const uint8_t *t, std::size_t n) {
    char *r = curl_easy_escape(curlHandle(), chars(t), static_cast<int>(n));
    benchmark::DoNotOptimize(r);
    curl_free(r);
}
void curlUnescape(const uint8_t *t, std::size_t n) {
    // Receives the decoded length, which curl reports separately because decoded output may
    // contain 0 bytes.
    int length = 0;
    char *r = curl_easy_unescape(curlHandle(), chars(t), static_cast<int>(n), &length);
    benchmark::DoNotOptimize(r);
    curl_free(r);
}
PeerCall glibUriEscape(const char *reserved) {
    // Captures the pointer, not the characters, so `reserved` must outlive the returned call.
    // String constants do, and null adds no characters to those GLib leaves unescaped.
    return [reserved](const uint8_t *t, std::size_t) {
        char *r = g_uri_escape_string(chars(t), reserved, FALSE);
        benchmark::DoNotOptimize(r);
        g_free(r);
    };
}
void glibUnescape(const uint8_t *t, std::size_t) {
    char *r = g_uri_unescape_string(chars(t), nullptr);
    benchmark::DoNotOptimize(r);
    // g_free accepts the NULL that GLib returns for a malformed escape.
    g_free(r);
}
// Where no library does the job, the byte loop allocating its output (worst case) is the peer.
PeerCall allocatingLoop(ByteLoop loop, std::size_t factor) {
    // `factor` is the most output bytes per input byte, and nothing here checks it: a loop that
    // wrote more would overrun the block. With factor 2, a text of 8 bytes gets 17.
    return [loop, factor](const uint8_t *t, std::size_t n) {
        // Plain new leaves the bytes uninitialised; std::make_unique would zero them and add that
        // to the measured time.
        std::unique_ptr<char[]> out(new char[factor * n + 1]);
        benchmark::DoNotOptimize(loop(t, n, out.get()));
        benchmark::DoNotOptimize(out.get());
    };
}

// Safe bytes of g_uri_escape_string, as near as it comes to each of our modes (as in the
// long-text benchmark).
constexpr const char *kGlibUriReserved = "!$&'()*+,;=:@/?[]~";
// Leaves out & and ', so GLib writes them as %26 and %27, while % is listed and passes through
// unchanged.
constexpr const char *kGlibHrefReserved = "!#$%()*+,-./:;=?@_";

struct ShortOperation {
    const char *op;  // the escaper of the list that it measures
    std::vector<Kind> kinds;
    ByteLoop loop;
    std::vector<std::pair<const char *, PeerCall>> peers;
    // Null until shortOperations looks it up by `op`.
    Escaper escaper = nullptr;  // the list's, for `op`
};

std::vector<ShortOperation> shortOperations() {
    const ByteLoop js = jsEscapeByteLoop;
    const ByteLoop unjs = jsUnescapeByteLoop;
    const ByteLoop unhtml = htmlUnescapeByteLoop;
    std::vector<ShortOperation> ops = {
        {"escape_xml",
         {Kind::Prose, Kind::Markup, Kind::Multilingual},
         xmlEscapeByteLoop,
         {{"glib", glibMarkup}, {"libxml2", libxml2Markup}}},
        {"unescape_html",
         {Kind::Prose, Kind::Entities, Kind::Markup},
         unhtml,
         {{"byteloop-alloc", allocatingLoop(unhtml, 1)}}},
        {"escape_html",
         {Kind::Prose, Kind::Markup, Kind::Multilingual},
         htmlEscapeByteLoop,
         {{"glib", glibMarkup}, {"libxml2", libxml2Markup}}},
        {"escape_uri",
         {Kind::Prose, Kind::Multilingual, Kind::Query},
         [](const uint8_t *s, std::size_t n, char *o) {
             return percentEncodeByteLoop(s, n, o, korvane::URI_SAFE.data(), false);
         },
         {{"curl", curlEscape}, {"glib", glibUriEscape(kGlibUriReserved)}}},
        {"escape_url",
         {Kind::Prose, Kind::Multilingual, Kind::Query},
         [](const uint8_t *s, std::size_t n, char *o) {
             return percentEncodeByteLoop(s, n, o, korvane::URL_SAFE.data(), true);
         },
         {{"curl", curlEscape}, {"glib", glibUriEscape(nullptr)}}},
        {"escape_href",
         {Kind::Prose, Kind::Query},
         hrefEscapeByteLoop,
         {{"glib", glibUriEscape(kGlibHrefReserved)}, {"curl", curlEscape}}},
        {"unescape_uri",
         {Kind::Prose, Kind::Query},
         [](const uint8_t *s, std::size_t n, char *o) {
             return percentDecodeByteLoop(s, n, o, false);
         },
         {{"curl", curlUnescape}, {"glib", glibUnescape}}},
        {"unescape_url",
         {Kind::Prose, Kind::Query},
         [](const uint8_t *s, std::size_t n, char *o) {
             return percentDecodeByteLoop(s, n, o, true);
         },
         {{"curl", curlUnescape}, {"glib", glibUnescape}}},
        {"escape_js",
         {Kind::Prose, Kind::Script, Kind::Multilingual},
         js,
         {{"byteloop-alloc", allocatingLoop(js, 2)}}},
        {"unescape_js",
         {Kind::Prose, Kind::Script},
         unjs,
         {{"byteloop-alloc", allocatingLoop(unjs, 1)}}},
    };
    expectTheList(
        "shortOperations", ops, [](const ShortOperation &o) { return std::string_view(o.op); },
        true);
    // Runs over the finished table, because the entries above leave `escaper` null and both the
    // timed bodies and loopDiffers call it unchecked.
    for (ShortOperation &op : ops)
        op.escaper = listedEscaper("shortOperations", op.op).escaper;
    return ops;
}

std::string shortName(const char *op, const char *impl, Kind kind, std::size_t size) {
    return std::string("short_") + op + ":" + impl + ":" + std::string(kindName(kind)) + ":" +
           std::to_string(size);
}

void add(const std::string &name, std::function<void(benchmark::State &)> body) {
    benchmark::RegisterBenchmark(name.c_str(), [body](benchmark::State &s) { body(s); })
        ->Unit(benchmark::kNanosecond)
        ->MinTime(kMinTime);
}

// How many of the texts the byte loop writes otherwise than the escaper: 0 when the loop does
// the escaper's job (the table shows it beside the loop's time).
double loopDiffers(const ShortOperation &op, const ShortTexts &texts) {
    // Allows 12 output bytes per input byte plus 16, so 112 for a text of 8; the loop is given no
    // capacity and cannot check it.
    std::vector<char> out(12 * texts.size + 16);
    std::size_t differ = 0;
    for (std::size_t k = 0; k < kTexts; ++k) {
        mox_buf ob;
        mox_buf_init(&ob, 0);
        const int r = op.escaper(&ob, texts.text(k), texts.size);
        // A result of 0 is taken to mean that the text needs no change, so the input itself stands
        // for the output and the buffer is not read.
        const std::string ours = r != 0 ? std::string(ob.bytes, ob.length)
                                        : std::string(chars(texts.text(k)), texts.size);
        mox_buf_free(&ob);
        const std::size_t n = op.loop(texts.text(k), texts.size, out.data());
        if (ours != std::string(out.data(), n)) ++differ;
    }
    return static_cast<double>(differ);
}

}  // namespace

void registerShortTexts() {
    // Static because the bodies below keep pointers to its elements; a local table would be gone
    // when they run.
    static const std::vector<ShortOperation> ops = shortOperations();
    for (const ShortOperation &op : ops) {
        for (Kind kind : op.kinds) {
            for (std::size_t size : kShortSizes) {
                const ShortTexts &t = shortTexts(kind, size);
                const Escaper e = op.escaper;
                // One buffer for the whole run, set up and freed outside the timed loop. It is
                // cleared before each call, and that clearing is part of the time. `t` refers to
                // the cached set, not to a local copy.
                add(shortName(op.op, "kept", kind, size), [e, &t](benchmark::State &s) {
                    mox_buf ob;
                    mox_buf_init(&ob, 0);
                    std::size_t k = 0;
                    for (auto _ : s) {
                        mox_buf_clear(&ob);
                        benchmark::DoNotOptimize(e(&ob, t.text(k++), t.size));
                        benchmark::DoNotOptimize(ob.bytes);
                    }
                    mox_buf_free(&ob);
                });
                // Setting up and freeing the buffer lie inside the loop, so their cost counts in
                // each call.
                add(shortName(op.op, "fresh", kind, size), [e, &t](benchmark::State &s) {
                    std::size_t k = 0;
                    for (auto _ : s) {
                        mox_buf ob;
                        mox_buf_init(&ob, 0);
                        benchmark::DoNotOptimize(e(&ob, t.text(k++), t.size));
                        benchmark::DoNotOptimize(ob.bytes);
                        mox_buf_free(&ob);
                    }
                });
                const ShortOperation *o = &op;
                add(shortName(op.op, "byteloop", kind, size), [o, &t](benchmark::State &s) {
                    std::vector<char> out(12 * t.size + 16);
                    std::size_t k = 0;
                    for (auto _ : s) {
                        benchmark::DoNotOptimize(o->loop(t.text(k++), t.size, out.data()));
                        // Makes the compiler treat memory as read and changed, so the writes to
                        // `out` cannot be dropped or merged between iterations.
                        benchmark::ClobberMemory();
                    }
                    // Comes after the timed loop, so the comparison adds nothing to the reported
                    // time.
                    s.counters["differs"] = loopDiffers(*o, t);
                });
                for (const auto &[peer, call] : op.peers) {
                    // Points at the call in the static table, which avoids copying the
                    // std::function into the body.
                    const PeerCall *c = &call;
                    add(shortName(op.op, peer, kind, size), [c, &t](benchmark::State &s) {
                        std::size_t k = 0;
                        for (auto _ : s)
                            (*c)(t.text(k++), t.size);
                    });
                }
            }
        }
    }
}

}  // namespace korvane_bench
