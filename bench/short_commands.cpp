/*
 * Registers three groups of benchmarks on short texts: the commands called through the plug-in's
 * entry point, other libraries or byte loops doing the same job between two ICU conversions, and
 * those conversions alone. registerShortCommands goes through commands, kinds and lengths, and
 * registerOne adds the benchmarks of one combination, which share one cached set of texts. The
 * bodies run after registration and hold references to the command list and the texts, so both
 * live in function statics that must not change afterwards. HostFor swaps the plug-in's callback
 * for one benchmark and then hands over the `restore` callback.
 */
#include "bench/short_commands.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <glib.h>
#include <libxml/entities.h>
#include <unicode/ustring.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/corpus.h"
#include "bench/escapers.h"
#include "bench/reference_loops.h"
#include "korvane/escaping.h"

namespace korvane_bench {
namespace {

// shortTexts finds its cache slot by the position in this array and goes through exactly three
// entries, so the two have to change together.
constexpr std::size_t kShortUnits[] = {16, 64, 256};
// Texts a benchmark goes round, so that no branch is learned from one text.
constexpr std::size_t kTexts = 1024;

// A peer's job on UTF-8 bytes (zero-terminated, `size` of them) into a fresh result, as the
// peer gives it: its bytes and their count, released by `done`.
struct PeerOutput {
    char *bytes;
    std::size_t size;
};
using PeerJob = std::function<PeerOutput(const char *, int, char *scratch)>;

struct Peer {
    const char *name;
    PeerJob job;
    // Has to match the allocator of the job's result: memory from GLib, curl and libxml2 each goes
    // back to its own library, and a result that lies in the scratch buffer is not released at
    // all.
    void (*done)(char *);
};

void freeNothing(char *) {}
void freeGlib(char *p) {
    g_free(p);
}
void freeCurl(char *p) {
    curl_free(p);
}
void freeXml(char *p) {
    xmlFree(p);
}

// Made on first use and then shared by the curl peers, so that the calls after the first do not
// pay for a new handle.
CURL *curlHandle() {
    static CURL *h = curl_easy_init();
    return h;
}

// Characters g_uri_escape_string leaves as they are, beside the unreserved ones it never escapes.
constexpr const char *kGlibUriReserved = "!$&'()*+,;=:@/?[]~";
constexpr const char *kGlibHrefReserved = "!#$%()*+,-./:;=?@_";

// Counting the length is part of the peer's measured time. A null result counts as empty.
PeerOutput ofString(char *s) {
    return {s, s != nullptr ? std::strlen(s) : 0};
}

const Peer kGlibMarkup{
    "glib", [](const char *s, int n, char *) { return ofString(g_markup_escape_text(s, n)); },
    freeGlib};
const Peer kLibxml2{"libxml2",
                    [](const char *s, int, char *) {
                        // Takes no length, so it relies on the zero that ends the UTF-8 text.
                        return ofString(reinterpret_cast<char *>(
                            xmlEncodeSpecialChars(nullptr, reinterpret_cast<const xmlChar *>(s))));
                    },
                    freeXml};
const Peer kCurlEscape{
    "curl",
    [](const char *s, int n, char *) { return ofString(curl_easy_escape(curlHandle(), s, n)); },
    freeCurl};
// The job keeps only the pointer, so `reserved` has to outlive the peer, as a string literal does.
// Null allows no characters beyond the unreserved ones.
Peer glibEscape(const char *reserved) {
    return {"glib",
            [reserved](const char *s, int, char *) {
                return ofString(g_uri_escape_string(s, reserved, FALSE));
            },
            freeGlib};
}
const Peer kCurlUnescape{"curl",
                         [](const char *s, int n, char *) {
                             // The length comes back separately, since decoded bytes can include a
                             // zero, where strlen would stop too early.
                             int length = 0;
                             char *r = curl_easy_unescape(curlHandle(), s, n, &length);
                             return PeerOutput{r, static_cast<std::size_t>(length)};
                         },
                         freeCurl};
// GLib returns null for an invalid escape, which ofString turns into an empty result.
const Peer kGlibUnescape{
    "glib", [](const char *s, int, char *) { return ofString(g_uri_unescape_string(s, nullptr)); },
    freeGlib};
// The result lies in the caller's scratch buffer, so there is nothing to release, and it holds
// only until the next call with that buffer.
Peer byteLoop(std::size_t (*loop)(const uint8_t *, std::size_t, char *)) {
    return {"byteloop",
            [loop](const char *s, int n, char *scratch) {
                const std::size_t size = loop(reinterpret_cast<const uint8_t *>(s),
                                              static_cast<std::size_t>(n), scratch);
                return PeerOutput{scratch, size};
            },
            freeNothing};
}

struct ShortCommand {
    int32_t selector;
    const char *name;
    Escaper escaper;  // what the command runs, for its output's UTF-8 form
    // The peer benchmarks keep references to these elements, so the vector must not change once
    // they are registered.
    std::vector<Peer> peers;
};

// The peers each command of the list is measured beside, by its escaper.
struct Measured {
    std::string_view escaper;
    std::vector<Peer> peers;
};

const std::vector<ShortCommand> &shortCommands() {
    // Built at the first call and kept for the whole run.
    static const std::vector<ShortCommand> list = [] {
        const std::vector<Measured> measured = {
            {"escape_xml", {kLibxml2, kGlibMarkup}},
            {"unescape_html", {byteLoop(htmlUnescapeByteLoop)}},
            {"escape_html", {kGlibMarkup, kLibxml2}},
            {"escape_uri", {kCurlEscape, glibEscape(kGlibUriReserved)}},
            {"escape_url", {kCurlEscape, glibEscape(nullptr)}},
            {"escape_href", {glibEscape(kGlibHrefReserved)}},
            {"unescape_uri", {kCurlUnescape, kGlibUnescape}},
            {"unescape_url", {kCurlUnescape, kGlibUnescape}},
            {"escape_js", {byteLoop(jsEscapeByteLoop)}},
            {"unescape_js", {byteLoop(jsUnescapeByteLoop)}},
        };
        // Ends the process if a command has no row here, a row names an unknown escaper or a name
        // stands twice. With `true`, escapers that no command runs may be left out.
        expectTheList(
            "shortCommands", measured, [](const Measured &m) { return m.escaper; }, true);
        std::vector<ShortCommand> commands;
        for (const Measured &m : measured) {
            const ListedEscaper &e = listedEscaper("shortCommands", m.escaper);
            commands.push_back({e.selector, e.command, e.escaper, m.peers});
        }
        return commands;
    }();
    return list;
}

// About a thousand texts of `units` units each, cut one after another from a corpus text (never
// between the two units of a surrogate pair), with their UTF-8 forms.
struct ShortTexts {
    // Entry i here and entry i of utf8 are the same text.
    std::vector<std::u16string> utf16;
    std::vector<std::string> utf8;
};

// ICU's conversion of `t` to UTF-8 into the `room` bytes at `out`; returns the bytes it wrote.
// Inlined, as the loops below measured it written out.
[[gnu::always_inline]] inline int32_t icuToUtf8(const std::u16string &t, char *out,
                                                std::size_t room) {
    // ICU does nothing when handed a failed code, so this has to start at zero. It is not read
    // afterwards: the callers give three bytes a unit and one more, which holds the longest UTF-8
    // form and its zero.
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = 0;
    u_strToUTF8(out, static_cast<int32_t>(room), &n, reinterpret_cast<const UChar *>(t.data()),
                static_cast<int32_t>(t.size()), &err);
    return n;
}

// ICU's conversion of the `size` bytes of UTF-8 at `in` to UTF-16 into `out`; returns the units
// it wrote.
[[gnu::always_inline]] inline int32_t icuToUtf16(const char *in, std::size_t size,
                                                 std::vector<UChar> &out) {
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = 0;
    u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &n, in, static_cast<int32_t>(size),
                  &err);
    return n;
}

const ShortTexts &shortTexts(Kind kind, std::size_t units) {
    // Holds pointers and is never resized, so the references handed out stay valid. Six kinds with
    // four slots each use at most 24 of the 64.
    static std::vector<std::unique_ptr<ShortTexts>> cache(64);
    // Four slots for each kind, then the position of the length: Query (3) with 64 units (position
    // 1) gets slot 13. `units` has to be one of kShortUnits, as another length would share the
    // slot of the first.
    std::size_t slot = static_cast<std::size_t>(kind) * 4;
    for (std::size_t i = 0; i < 3; ++i)
        slot += kShortUnits[i] == units ? i : 0;
    if (!cache[slot]) {
        auto texts = std::make_unique<ShortTexts>();
        // Four bytes for each unit wanted. A unit takes at most three bytes of UTF-8, so the
        // corpus is long enough for all kTexts texts: for 16 units, 69632 bytes where at most
        // 49152 are needed.
        const std::u16string all = toUtf16(makeCorpus(kind, kTexts * units * 4 + 4096));
        std::size_t at = 0;
        while (texts->utf16.size() < kTexts && at + units + 1 < all.size()) {
            std::size_t n = units;
            // A text must not end in the first half of a surrogate pair. That unit is left off
            // and, since `at` moves by n, begins the next text; such a text is one unit short.
            if ((all[at + n - 1] & 0xFC00) == 0xD800) --n;
            texts->utf16.push_back(all.substr(at, n));
            at += n;
        }
        for (const std::u16string &t : texts->utf16) {
            std::string u8;
            u8.resize(3 * t.size() + 1);
            // Trims the string to the bytes written, without ICU's zero.
            u8.resize(static_cast<std::size_t>(icuToUtf8(t, u8.data(), u8.size())));
            texts->utf8.push_back(u8);
        }
        cache[slot] = std::move(texts);
    }
    return *cache[slot];
}

// Joins the parts with colons, so a name ends in the kind and the length, such as ":prose:64".
std::string benchName(const char *op, const std::string &impl, Kind kind, std::size_t units) {
    return std::string(op) + ":" + impl + ":" + std::string(kindName(kind)) + ":" +
           std::to_string(units);
}

void add(const std::string &name, std::function<void(benchmark::State &)> body) {
    // The lambda holds its own copy of `body`, as the benchmark runs long after this call has
    // returned.
    benchmark::RegisterBenchmark(name.c_str(), [body](benchmark::State &s) {
        body(s);
    })->Unit(benchmark::kNanosecond);
}

// The host of these benchmarks: PA_SetUnistring measures the text up to its zero unit and copies
// it into a fresh block of host storage, releasing the text it replaces; nothing else.
std::u16string gStored;

int32_t shortHostCallback(int32_t operation, void *block) {
    // Only the one operation is served; others get -1.
    if (operation != PA_OP_SET_UNISTRING) return -1;
    auto &b = *static_cast<PA_SetUnistringBlock *>(block);
    {
        std::u16string fresh(b.units, std::char_traits<char16_t>::length(b.units));
        // After the swap `fresh` holds the previous text, which is released at the end of this
        // block.
        gStored.swap(fresh);
    }
    // Copied out, changed and copied back, which leaves the record's other fields as they were and
    // asks nothing of its alignment.
    PA_Unistring record;
    std::memcpy(&record, b.record, sizeof record);
    record.length = static_cast<int32_t>(gStored.size());
    // Points into gStored, so it holds only until the next call replaces that text.
    record.units = gStored.data();
    std::memcpy(b.record, &record, sizeof record);
    return 0;
}

// Serves the plug-in with a host for the length of one benchmark.
class HostFor {
  public:
    HostFor(QuarnPackexFn entry, PA_Callback callback, PA_Callback restore)
        : entry_(entry), restore_(restore) {
        initialise(callback);
    }
    // Runs when the benchmark's body ends, so the next user of the plug-in does not meet this
    // host's callback.
    ~HostFor() { initialise(restore_); }
    // A copy would hand back the old callback a second time, perhaps while the first object is
    // still in use.
    HostFor(const HostFor &) = delete;
    HostFor &operator=(const HostFor &) = delete;

  private:
    void initialise(PA_Callback callback) {
        // Fields other than the callback are zero.
        PluginInitBlock init{};
        init.callback = callback;
        entry_(kInitSelector, &init, nullptr, nullptr);
    }
    QuarnPackexFn entry_;
    PA_Callback restore_;
};

// One call of a command through the entry point, as a host makes it.
struct Call {
    QuarnPackexFn entry;
    int32_t selector;
    PA_Unistring input{};
    // Kept from call to call, so a call passes in the record that the one before it left.
    PA_Unistring output{};
    int32_t option = 0;

    int32_t operator()(const std::u16string &text) {
        input.length = static_cast<int32_t>(text.size());
        // The record's pointer is not const, though the text is.
        input.units = const_cast<PA_Unichar *>(text.data());
        // The order is the command's own: input, output, option.
        unsigned char *params[3] = {reinterpret_cast<unsigned char *>(&input),
                                    reinterpret_cast<unsigned char *>(&output),
                                    reinterpret_cast<unsigned char *>(&option)};
        // Starts at zero, so a call that writes no result counts as 0. Only the first four bytes
        // are read back, which are the low half on a little-endian machine.
        long long slot = 0;
        entry(selector, params, nullptr, &slot);
        int32_t low;
        std::memcpy(&low, &slot, sizeof low);
        return low;
    }
};

void registerOne(QuarnPackexFn entry, PA_Callback restore, const ShortCommand &cmd, Kind kind,
                 std::size_t units) {
    // Taken at registration, so the texts are ready before the first benchmark runs.
    const ShortTexts &texts = shortTexts(kind, units);
    const int32_t selector = cmd.selector;
    add(benchName("shortcmd", cmd.name, kind, units),
        [entry, restore, selector, &texts](benchmark::State &s) {
            // Made inside the body, so that the swap lasts for this benchmark alone, and before
            // the loop, so that it is not timed.
            HostFor host(entry, shortHostCallback, restore);
            Call call{entry, selector};
            std::size_t i = 0;
            int64_t changed = 0;
            for (auto _ : s) {
                changed += call(texts.utf16[i]);
                i = (i + 1) % texts.utf16.size();
            }
            // The mean of the returned values: if three calls in four return 1 and the fourth 0,
            // it is 0.75.
            s.counters["result_share"] =
                static_cast<double>(changed) / static_cast<double>(s.iterations());
        });

    for (const Peer &peer : cmd.peers) {
        add(benchName("shortpeer", std::string(cmd.name) + " via " + peer.name, kind, units),
            [&peer, &texts, units](benchmark::State &s) {
                // Memory kept from call to call, as a caller keeps its scratch: room for the
                // longest forms.
                std::vector<char> utf8(3 * units + 1);
                // Six output bytes for each of three input bytes a unit: 289 bytes for 16 units,
                // the last one spare.
                std::vector<char> scratch(6 * 3 * units + 1);
                std::vector<UChar> utf16(6 * 3 * units + 1);
                std::size_t i = 0;
                for (auto _ : s) {
                    const std::u16string &t = texts.utf16[i];
                    const int32_t n8 = icuToUtf8(t, utf8.data(), utf8.size());
                    // n8 leaves out the terminating zero, which the peers that take no length
                    // still find in the buffer.
                    const PeerOutput out = peer.job(utf8.data(), n8, scratch.data());
                    const int32_t n16 = icuToUtf16(out.bytes, out.size, utf16);
                    // Without these the compiler could drop conversions whose results nobody
                    // reads.
                    benchmark::DoNotOptimize(n16);
                    benchmark::DoNotOptimize(utf16.data());
                    // Only after the conversion back, which still reads these bytes. The release
                    // is part of the measured time.
                    peer.done(out.bytes);
                    i = (i + 1) % texts.utf16.size();
                }
            });
    }

    // ICU's two conversions alone: the input to UTF-8, the command's output back to UTF-16.
    const Escaper escaper = cmd.escaper;
    add(benchName("shorticu", cmd.name, kind, units),
        [escaper, &texts, units](benchmark::State &s) {
            // Worked out before the loop, so that the escaper's own time stays out of the
            // measurement.
            std::vector<std::string> outputs;
            for (const std::string &u8 : texts.utf8) {
                mox_buf ob;
                mox_buf_init(&ob, 0);
                const int r = escaper(&ob, reinterpret_cast<const uint8_t *>(u8.data()), u8.size());
                // A zero return is stored as an empty string, and the loop then skips the
                // conversion back. The bytes are copied here because the buffer is freed next.
                outputs.push_back(r != 0 ? std::string(ob.bytes, ob.length) : std::string());
                mox_buf_free(&ob);
            }
            std::vector<char> utf8(3 * units + 1);
            std::vector<UChar> utf16(6 * 3 * units + 1);
            std::size_t i = 0;
            for (auto _ : s) {
                const std::u16string &t = texts.utf16[i];
                icuToUtf8(t, utf8.data(), utf8.size());
                benchmark::DoNotOptimize(utf8.data());
                if (!outputs[i].empty()) {
                    icuToUtf16(outputs[i].data(), outputs[i].size(), utf16);
                    benchmark::DoNotOptimize(utf16.data());
                }
                i = (i + 1) % texts.utf16.size();
            }
        });
}

}  // namespace

// Ten commands, six kinds and three lengths make 180 calls of registerOne, each adding two
// benchmarks and one more for each peer. Both function pointers are called while the benchmarks
// run, so they have to stay valid until the last has finished.
void registerShortCommands(QuarnPackexFn entry, PA_Callback restore) {
    for (const ShortCommand &cmd : shortCommands()) {
        for (Kind kind : kAllKinds) {
            for (std::size_t units : kShortUnits)
                registerOne(entry, restore, cmd, kind, units);
        }
    }
}

}  // namespace korvane_bench
