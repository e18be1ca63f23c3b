// The benchmark: every escaper and unescaper, both UTF conversions and every command through
// QuarnPackex, beside the peer libraries doing the same jobs and the limits memcpy and memchr,
// all over the same generated texts in one run.
//
// Names are "operation:implementation:corpus:size"; bench/run groups them into ratios.
// Throughput is input bytes per second (UTF-16 bytes for the commands and for UTF-16 to UTF-8).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <dlfcn.h>
#include <emmintrin.h>
#include <glib.h>
#include <libxml/entities.h>
#include <unicode/ustring.h>

#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/alloc_count.h"
#include "bench/corpus.h"
#include "bench/escapers.h"
#include "bench/reference_loops.h"
#include "bench/short_commands.h"
#include "bench/short_texts.h"
#include "dispatch/dispatch_control.h"
#include "hostapi/quarn_api.h"
#include "korvane/escaping.h"
#include "tests/oracle/utf_oracle.h"
#include "unicode/utf.h"
#include "values/text.h"

namespace korvane_bench {
namespace {

struct Size {
    const char *label;
    std::size_t bytes;
};
constexpr Size kSizes[] = {{"64K", 64 << 10}, {"4M", 4 << 20}};
constexpr Size kPeakSize = {"64M", 64 << 20};

struct Text {
    std::string utf8;
    std::u16string utf16;
};

const Text &corpus(Kind kind, const Size &size) {
    static std::map<std::pair<int, std::size_t>, std::unique_ptr<Text>> cache;
    auto &slot = cache[{static_cast<int>(kind), size.bytes}];
    if (!slot) {
        slot = std::make_unique<Text>();
        if (size.bytes > (4u << 20)) {
            // The large text repeats the 4 MiB one: only its size matters.
            const Text &base = corpus(kind, kSizes[1]);
            while (slot->utf8.size() + base.utf8.size() <= size.bytes)
                slot->utf8 += base.utf8;
        } else {
            slot->utf8 = makeCorpus(kind, size.bytes);
        }
        slot->utf16 = toUtf16(slot->utf8);
    }
    return *slot;
}

const uint8_t *bytesOf(const std::string &s) {
    return reinterpret_cast<const uint8_t *>(s.data());
}

std::string name(std::string_view op, std::string_view impl, Kind kind, const Size &size) {
    std::string n(op);
    n += ':';
    n += impl;
    n += ':';
    n += kindName(kind);
    n += ':';
    n += size.label;
    return n;
}

void add(const std::string &benchName, std::function<void(benchmark::State &)> body) {
    benchmark::RegisterBenchmark(benchName.c_str(), [body](benchmark::State &state) {
        body(state);
    })->Unit(benchmark::kMicrosecond);
}

// ---- our escapers --------------------------------------------------------------------------

struct Operation {
    const char *op;
    Escaper escaper;
    std::vector<Kind> kinds;
};

// The corpus kinds each escaper of the list is measured on.
struct Measured {
    std::string_view escaper;
    std::vector<Kind> kinds;
};

const std::vector<Operation> &operations() {
    static const std::vector<Operation> ops = [] {
        const std::vector<Measured> measured = {
            {"escape_xml", {Kind::Prose, Kind::Markup, Kind::Multilingual}},
            {"unescape_html", {Kind::Prose, Kind::Entities, Kind::Markup}},
            {"unescape_html5", {Kind::Entities}},
            {"escape_html", {Kind::Prose, Kind::Markup, Kind::Multilingual}},
            {"escape_uri", {Kind::Prose, Kind::Multilingual, Kind::Query}},
            {"escape_url", {Kind::Prose, Kind::Multilingual, Kind::Query}},
            {"escape_href", {Kind::Prose, Kind::Query}},
            {"unescape_uri", {Kind::Prose, Kind::Query}},
            {"unescape_url", {Kind::Prose, Kind::Query}},
            {"escape_js", {Kind::Prose, Kind::Script, Kind::Multilingual}},
            {"unescape_js", {Kind::Prose, Kind::Script}},
        };
        expectTheList(
            "operations", measured, [](const Measured &m) { return m.escaper; }, false);
        std::vector<Operation> list;
        for (const Measured &m : measured) {
            list.push_back(
                {m.escaper.data(), listedEscaper("operations", m.escaper).escaper, m.kinds});
        }
        return list;
    }();
    return ops;
}

void runEscaper(benchmark::State &state, Escaper escaper, const std::string &in) {
    int64_t outBytes = 0;
    for (auto _ : state) {
        mox_buf ob;
        mox_buf_init(&ob, 0);
        const int r = escaper(&ob, bytesOf(in), in.size());
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(ob.bytes);
        outBytes = r ? static_cast<int64_t>(ob.length) : 0;
        mox_buf_free(&ob);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
    state.counters["out_bytes"] = static_cast<double>(outBytes);
}

// Our escapers at one forced level only, named `impl` (korvane-<level name>); see main.
void registerOursAt(const std::string &impl) {
    for (const Operation &op : operations()) {
        for (Kind kind : op.kinds) {
            for (const Size &size : kSizes) {
                const std::string &in = corpus(kind, size).utf8;
                const Escaper e = op.escaper;
                add(name(op.op, impl, kind, size),
                    [e, &in](benchmark::State &s) { runEscaper(s, e, in); });
            }
        }
    }
}

void registerOurs() {
    for (const Operation &op : operations()) {
        for (Kind kind : op.kinds) {
            for (const Size &size : kSizes) {
                const std::string &in = corpus(kind, size).utf8;
                const Escaper e = op.escaper;
                add(name(op.op, "korvane", kind, size),
                    [e, &in](benchmark::State &s) { runEscaper(s, e, in); });
                add(name(op.op, "korvane-plain", kind, size), [e, &in](benchmark::State &s) {
                    korvane_force_level(0);
                    runEscaper(s, e, in);
                    korvane_force_level(-1);
                });
            }
        }
    }
}

// ---- peers and limits ----------------------------------------------------------------------

template <typename F>
void runBytes(benchmark::State &state, std::size_t bytes, F f) {
    for (auto _ : state)
        f();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

CURL *curlHandle() {
    static CURL *h = curl_easy_init();
    return h;
}

// Safe bytes of g_uri_escape_string, as near as it comes to each of our modes.
constexpr const char *kGlibUriReserved = "!$&'()*+,;=:@/?[]~";
constexpr const char *kGlibHrefReserved = "!#$%()*+,-./:;=?@_";

void registerPeers() {
    for (Kind kind : kAllKinds) {
        for (const Size &size : kSizes) {
            const std::string &in = corpus(kind, size).utf8;
            const char *c = in.c_str();
            const int n = static_cast<int>(in.size());

            add(name("memcpy", "libc", kind, size), [&in](benchmark::State &s) {
                std::unique_ptr<char[]> dst(new char[in.size()]);
                runBytes(s, in.size(), [&] {
                    std::memcpy(dst.get(), in.data(), in.size());
                    benchmark::DoNotOptimize(dst.get());
                    benchmark::ClobberMemory();
                });
            });
            add(name("memchr", "libc", kind, size), [&in](benchmark::State &s) {
                runBytes(s, in.size(), [&] {
                    const void *hit = std::memchr(in.data(), 0x01, in.size());
                    benchmark::DoNotOptimize(hit);
                });
            });

            // Markup escaping: HTML and XML.
            for (const char *op : {"escape_html", "escape_xml"}) {
                if (kind != Kind::Prose && kind != Kind::Markup && kind != Kind::Multilingual) {
                    continue;
                }
                add(name(op, "glib", kind, size), [c, n](benchmark::State &s) {
                    runBytes(s, static_cast<std::size_t>(n), [&] {
                        gchar *r = g_markup_escape_text(c, n);
                        benchmark::DoNotOptimize(r);
                        g_free(r);
                    });
                });
                add(name(op, "libxml2", kind, size), [c, n](benchmark::State &s) {
                    runBytes(s, static_cast<std::size_t>(n), [&] {
                        xmlChar *r = xmlEncodeSpecialChars(nullptr, BAD_CAST c);
                        benchmark::DoNotOptimize(r);
                        xmlFree(r);
                    });
                });
            }

            // Percent-encoding.
            if (kind == Kind::Prose || kind == Kind::Multilingual || kind == Kind::Query) {
                for (const char *op : {"escape_uri", "escape_url"}) {
                    const bool uri = std::strcmp(op, "escape_uri") == 0;
                    add(name(op, "curl", kind, size), [c, n](benchmark::State &s) {
                        runBytes(s, static_cast<std::size_t>(n), [&] {
                            char *r = curl_easy_escape(curlHandle(), c, n);
                            benchmark::DoNotOptimize(r);
                            curl_free(r);
                        });
                    });
                    add(name(op, "glib", kind, size), [c, n, uri](benchmark::State &s) {
                        runBytes(s, static_cast<std::size_t>(n), [&] {
                            char *r =
                                g_uri_escape_string(c, uri ? kGlibUriReserved : nullptr, FALSE);
                            benchmark::DoNotOptimize(r);
                            g_free(r);
                        });
                    });
                }
            }
            if (kind == Kind::Prose || kind == Kind::Query) {
                add(name("escape_href", "glib", kind, size), [c, n](benchmark::State &s) {
                    runBytes(s, static_cast<std::size_t>(n), [&] {
                        char *r = g_uri_escape_string(c, kGlibHrefReserved, FALSE);
                        benchmark::DoNotOptimize(r);
                        g_free(r);
                    });
                });
                add(name("escape_href", "curl", kind, size), [c, n](benchmark::State &s) {
                    runBytes(s, static_cast<std::size_t>(n), [&] {
                        char *r = curl_easy_escape(curlHandle(), c, n);
                        benchmark::DoNotOptimize(r);
                        curl_free(r);
                    });
                });
                for (const char *op : {"unescape_uri", "unescape_url"}) {
                    add(name(op, "curl", kind, size), [c, n](benchmark::State &s) {
                        runBytes(s, static_cast<std::size_t>(n), [&] {
                            int length = 0;
                            char *r = curl_easy_unescape(curlHandle(), c, n, &length);
                            benchmark::DoNotOptimize(r);
                            curl_free(r);
                        });
                    });
                    add(name(op, "glib", kind, size), [c, n](benchmark::State &s) {
                        runBytes(s, static_cast<std::size_t>(n), [&] {
                            char *r = g_uri_unescape_string(c, nullptr);
                            benchmark::DoNotOptimize(r);
                            g_free(r);
                        });
                    });
                }
            }

            // HTML unescaping and JavaScript: no library peer; the byte loop is the yardstick.
            if (kind == Kind::Entities || kind == Kind::Prose || kind == Kind::Markup) {
                add(name("unescape_html", "byteloop", kind, size), [&in](benchmark::State &s) {
                    runBytes(s, in.size(), [&] {
                        std::unique_ptr<char[]> out(new char[in.size() + 1]);
                        benchmark::DoNotOptimize(
                            htmlUnescapeByteLoop(bytesOf(in), in.size(), out.get()));
                    });
                });
            }
            if (kind == Kind::Script || kind == Kind::Prose || kind == Kind::Multilingual) {
                add(name("escape_js", "byteloop", kind, size), [&in](benchmark::State &s) {
                    runBytes(s, in.size(), [&] {
                        std::unique_ptr<char[]> out(new char[2 * in.size() + 1]);
                        benchmark::DoNotOptimize(
                            jsEscapeByteLoop(bytesOf(in), in.size(), out.get()));
                    });
                });
            }
            if (kind == Kind::Script || kind == Kind::Prose) {
                add(name("unescape_js", "byteloop", kind, size), [&in](benchmark::State &s) {
                    runBytes(s, in.size(), [&] {
                        std::unique_ptr<char[]> out(new char[in.size() + 1]);
                        benchmark::DoNotOptimize(
                            jsUnescapeByteLoop(bytesOf(in), in.size(), out.get()));
                    });
                });
            }
        }
    }
}

// ---- UTF conversions -----------------------------------------------------------------------

// Ours into memory given, as ICU is measured, named `impl`.
void registerRawConversions(const std::string &impl, Kind kind, const Size &size) {
    const Text &t = corpus(kind, size);
    const std::size_t in16 = t.utf16.size() * 2;
    const std::size_t in8 = t.utf8.size();
    add(name("utf16to8", impl, kind, size), [&t, in16](benchmark::State &s) {
        std::unique_ptr<char[]> out(new char[3 * t.utf16.size() + 1]);
        runBytes(s, in16, [&] {
            benchmark::DoNotOptimize(
                korvane::utf8FromUtf16(t.utf16.data(), t.utf16.size(), out.get()));
        });
    });
    add(name("utf8to16", impl, kind, size), [&t, in8](benchmark::State &s) {
        std::unique_ptr<char16_t[]> out(new char16_t[t.utf8.size() + 1]);
        runBytes(s, in8, [&] {
            std::size_t consumed = 0;
            benchmark::DoNotOptimize(
                korvane::utf16FromUtf8(t.utf8.data(), t.utf8.size(), out.get(), &consumed));
        });
    });
}

void registerConversions() {
    for (Kind kind : kAllKinds) {
        for (const Size &size : kSizes) {
            const Text &t = corpus(kind, size);
            const std::size_t in16 = t.utf16.size() * 2;
            const std::size_t in8 = t.utf8.size();

            add(name("utf16to8", "icu", kind, size), [&t, in16](benchmark::State &s) {
                std::unique_ptr<char[]> out(new char[3 * t.utf16.size() + 1]);
                runBytes(s, in16, [&] {
                    UErrorCode err = U_ZERO_ERROR;
                    int32_t len = 0;
                    u_strToUTF8(out.get(), static_cast<int32_t>(3 * t.utf16.size() + 1), &len,
                                reinterpret_cast<const UChar *>(t.utf16.data()),
                                static_cast<int32_t>(t.utf16.size()), &err);
                    benchmark::DoNotOptimize(len);
                });
            });
            add(name("utf8to16", "icu", kind, size), [&t, in8](benchmark::State &s) {
                std::unique_ptr<UChar[]> out(new UChar[t.utf8.size() + 1]);
                runBytes(s, in8, [&] {
                    UErrorCode err = U_ZERO_ERROR;
                    int32_t len = 0;
                    u_strFromUTF8(out.get(), static_cast<int32_t>(t.utf8.size() + 1), &len,
                                  t.utf8.data(), static_cast<int32_t>(t.utf8.size()), &err);
                    benchmark::DoNotOptimize(len);
                });
            });
            registerRawConversions("korvane-raw", kind, size);
            add(name("utf16to8", "korvane-plain", kind, size), [&t, in16](benchmark::State &s) {
                runBytes(s, in16, [&] {
                    std::string out;
                    korvane::appendUtf8FromUtf16Plain(t.utf16.data(), t.utf16.size(), out);
                    benchmark::DoNotOptimize(out.data());
                });
            });
            add(name("utf8to16", "korvane-plain", kind, size), [&t, in8](benchmark::State &s) {
                runBytes(s, in8, [&] {
                    std::u16string out;
                    korvane::appendUtf16FromUtf8Plain(t.utf8.data(), t.utf8.size(), out);
                    benchmark::DoNotOptimize(out.data());
                });
            });
            // Ours as the value classes run them: a fresh string each time.
            add(name("utf16to8", "korvane", kind, size), [&t, in16](benchmark::State &s) {
                runBytes(s, in16, [&] {
                    CUTF8String out;
                    C_TEXT::convertToUTF8(&t.utf16, &out);
                    benchmark::DoNotOptimize(out.data());
                });
            });
            add(name("utf8to16", "korvane", kind, size), [&t, in8](benchmark::State &s) {
                runBytes(s, in8, [&] {
                    CUTF16String out;
                    C_TEXT::convertFromUTF8(&t.utf8, &out);
                    benchmark::DoNotOptimize(out.data());
                });
            });
        }
    }
}

// ---- commands through QuarnPackex ----------------------------------------------------------

// The host: PA_SetUnistring copies the text into host storage, as a host does: it finds the
// text's end (SSE2, 64 bytes a step, as a host built for any x86-64 would) and copies that many
// units into a fresh block. Its work is left out of the plug-in's memory count.
struct BenchHost {
    std::u16string stored;
    // Time spent in the callback, so the table can show the command without the host's copy.
    std::chrono::nanoseconds inCallback{0};
    // Whether the callback counts its minor page faults (a system call each side, so only on
    // calls outside the timed loop), and the faults so far: the host's copy of the output.
    bool countFaults = false;
    long faultsInCallback = 0;
};
BenchHost gHost;

// Minor page faults of the calling thread so far: each is a fresh page the kernel handed out.
long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

std::size_t unitsBeforeZero(const PA_Unichar *units) {
    std::size_t n = 0;
    // Aligned loads never cross into a page the text does not reach.
    while (reinterpret_cast<uintptr_t>(units + n) % 16 != 0) {
        if (units[n] == 0) return n;
        ++n;
    }
    const __m128i zero = _mm_setzero_si128();
    for (;;) {
        const auto *p = reinterpret_cast<const __m128i *>(units + n);
        // Four vectors a step while none holds a zero unit and they stay in one page (which
        // the text reaches: it goes on to its zero unit).
        if (reinterpret_cast<uintptr_t>(p) % 4096 <= 4096 - 64) {
            const __m128i any =
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(_mm_load_si128(p), zero),
                                          _mm_cmpeq_epi16(_mm_load_si128(p + 1), zero)),
                             _mm_or_si128(_mm_cmpeq_epi16(_mm_load_si128(p + 2), zero),
                                          _mm_cmpeq_epi16(_mm_load_si128(p + 3), zero)));
            if (_mm_movemask_epi8(any) == 0) {
                n += 32;
                continue;
            }
        }
        const int found = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(p), zero));
        if (found != 0) {
            return n + static_cast<unsigned>(__builtin_ctz(static_cast<unsigned>(found))) / 2;
        }
        n += 8;
    }
}

int32_t benchCallback(int32_t operation, void *block) {
    CountingPause pause;
    if (operation != PA_OP_SET_UNISTRING) return -1;
    const auto start = std::chrono::steady_clock::now();
    const long faults = gHost.countFaults ? minorFaults() : 0;
    auto &b = *static_cast<PA_SetUnistringBlock *>(block);
    const std::size_t n = unitsBeforeZero(b.units);
    {
        // A fresh block for every text, as a host's string storage has it; the one it replaces
        // is released here too, inside the host's time.
        std::u16string fresh(b.units, n);
        gHost.stored.swap(fresh);
    }
    PA_Unistring record;
    std::memcpy(&record, b.record, sizeof record);
    record.length = static_cast<int32_t>(n);
    record.units = gHost.stored.data();
    std::memcpy(b.record, &record, sizeof record);
    if (gHost.countFaults) gHost.faultsInCallback += minorFaults() - faults;
    gHost.inCallback += std::chrono::steady_clock::now() - start;
    return 0;
}

QuarnPackexFn loadPlugin() {
    // KORVANE_BENCH_MODULE names another build of the plug-in to measure in its place (an
    // earlier one, for figures before and after a change).
    const char *path = std::getenv("KORVANE_BENCH_MODULE");
    if (path == nullptr || *path == '\0') path = KORVANE_MODULE_PATH;
    void *module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        std::exit(1);
    }
    auto entry = reinterpret_cast<QuarnPackexFn>(dlsym(module, "QuarnPackex"));
    PluginInitBlock init{};
    init.callback = benchCallback;
    entry(kInitSelector, &init, nullptr, nullptr);
    return entry;
}

struct CommandSpec {
    int32_t selector;
    const char *name;
    std::vector<Kind> kinds;
};

const std::vector<CommandSpec> &commands() {
    static const std::vector<CommandSpec> list = {
        {1, "Korvane_Escape_XML", {Kind::Prose, Kind::Markup, Kind::Multilingual}},
        {2, "Korvane_Unescape_HTML", {Kind::Prose, Kind::Entities, Kind::Markup}},
        {3, "Korvane_Escape_HTML", {Kind::Prose, Kind::Markup, Kind::Multilingual}},
        {4, "Korvane_Escape_URI", {Kind::Prose, Kind::Multilingual, Kind::Query}},
        {5, "Korvane_Escape_URL", {Kind::Prose, Kind::Multilingual, Kind::Query}},
        {6, "Korvane_Escape_HREF", {Kind::Prose, Kind::Query}},
        {7, "Korvane_Unescape_URI", {Kind::Prose, Kind::Query}},
        {8, "Korvane_Unescape_URL", {Kind::Prose, Kind::Query}},
        {9, "Korvane_Escape_JS", {Kind::Prose, Kind::Script, Kind::Multilingual}},
        {10, "Korvane_Unescape_JS", {Kind::Prose, Kind::Script}},
    };
    return list;
}

// One call of a command on a text; returns the result, or -1 when the plug-in has not the
// command (it left the result slot alone).
struct CommandCall {
    QuarnPackexFn entry;
    int32_t selector;
    PA_Unistring input{};
    PA_Unistring output{};
    int32_t option = 0;

    int32_t operator()() {
        unsigned char *params[3] = {reinterpret_cast<unsigned char *>(&input),
                                    reinterpret_cast<unsigned char *>(&output),
                                    reinterpret_cast<unsigned char *>(&option)};
        long long slot = -1;
        entry(selector, params, nullptr, &slot);
        int32_t low;
        std::memcpy(&low, &slot, sizeof low);
        return slot == -1 ? -1 : low;
    }
};

CommandCall makeCall(QuarnPackexFn entry, int32_t selector, const std::u16string &text) {
    CommandCall call{entry, selector};
    call.input.length = static_cast<int32_t>(text.size());
    call.input.units = const_cast<PA_Unichar *>(text.data());
    return call;
}

// Which allocator settings the run measures under (see main).
// Kept: freed memory stays with the allocator; Default: glibc's default thresholds held at 128 KiB
// (the worst case a host can meet); Glibc: glibc as it comes, its thresholds moving as it moves
// them.
enum class Allocator { Kept, Default, Glibc };

void registerCommands(QuarnPackexFn entry, Allocator allocator) {
    for (const CommandSpec &cmd : commands()) {
        {
            CommandCall probe = makeCall(entry, cmd.selector, u"a");
            if (probe() == -1) continue;  // not in this plug-in
        }
        for (Kind kind : cmd.kinds) {
            for (const Size &size : kSizes) {
                const Text &t = corpus(kind, size);
                const int32_t selector = cmd.selector;
                add(name("cmd", cmd.name, kind, size), [entry, selector, &t](benchmark::State &s) {
                    CommandCall call = makeCall(entry, selector, t.utf16);
                    int32_t r = 0;
                    gHost.inCallback = std::chrono::nanoseconds(0);
                    const long faults = minorFaults();
                    runBytes(s, t.utf16.size() * 2, [&] { r = call(); });
                    const auto calls = static_cast<double>(s.iterations());
                    s.counters["result"] = r;
                    s.counters["host_ns_per_call"] =
                        static_cast<double>(gHost.inCallback.count()) / calls;
                    s.counters["out_units"] = static_cast<double>(gHost.stored.size());
                    s.counters["minflt_per_call"] =
                        static_cast<double>(minorFaults() - faults) / calls;
                    // The host's share of the faults, from a few more calls outside the timed
                    // loop: each call of the same text faults alike.
                    constexpr int kFaultCalls = 4;
                    gHost.countFaults = true;
                    gHost.faultsInCallback = 0;
                    for (int i = 0; i < kFaultCalls; ++i)
                        call();
                    gHost.countFaults = false;
                    s.counters["host_minflt_per_call"] =
                        static_cast<double>(gHost.faultsInCallback) / kFaultCalls;
                });
                // Under the other settings only the commands themselves are measured.
                if (allocator != Allocator::Kept) continue;
                // The command's two conversions alone: its input to UTF-8, its output back.
                add(name("cmdconv", cmd.name, kind, size),
                    [entry, selector, &t](benchmark::State &s) {
                        CommandCall call = makeCall(entry, selector, t.utf16);
                        const int32_t r = call();
                        CUTF8String outUtf8;
                        C_TEXT::convertToUTF8(&gHost.stored, &outUtf8);
                        runBytes(s, t.utf16.size() * 2, [&] {
                            CUTF8String in8;
                            C_TEXT::convertToUTF8(&t.utf16, &in8);
                            benchmark::DoNotOptimize(in8.data());
                            if (r != 0) {
                                CUTF16String out16;
                                C_TEXT::convertFromUTF8(&outUtf8, &out16);
                                benchmark::DoNotOptimize(out16.data());
                            }
                        });
                    });
            }
        }
        // Peak memory of one command on a 64 MiB text.
        if (allocator != Allocator::Kept) continue;
        for (Kind kind : cmd.kinds) {
            const int32_t selector = cmd.selector;
            add(name("peak", cmd.name, kind, kPeakSize), [entry, selector,
                                                          kind](benchmark::State &s) {
                const Text &t = corpus(kind, kPeakSize);
                CommandCall call = makeCall(entry, selector, t.utf16);
                int64_t peak = 0;
                for (auto _ : s) {
                    // On a thread of its own, as a host's worker thread would call it: the
                    // count starts on a thread on which nothing was allocated before.
                    std::thread thread([&] {
                        countingBegin();
                        call();
                        peak = countingEnd();
                    });
                    thread.join();
                }
                // No throughput: the work is on another thread, and the table reads the time.
                const double in16 = static_cast<double>(t.utf16.size() * 2);
                const double out16 = static_cast<double>(gHost.stored.size() * 2);
                s.counters["peak_bytes"] = static_cast<double>(peak);
                s.counters["in_utf16_bytes"] = in16;
                s.counters["out_utf16_bytes"] = out16;
                s.counters["peak_over_budget"] = static_cast<double>(peak) / (3 * in16 + 3 * out16);
            });
        }
    }
}

// Takes --korvane_allocator=kept|default out of the arguments (kept when absent); exits on any
// other value.
Allocator takeAllocatorArgument(int &argc, char **argv) {
    constexpr std::string_view kFlag = "--korvane_allocator=";
    Allocator allocator = Allocator::Kept;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.substr(0, kFlag.size()) != kFlag) {
            argv[kept++] = argv[i];
            continue;
        }
        const std::string_view value = arg.substr(kFlag.size());
        if (value == "kept") {
            allocator = Allocator::Kept;
        } else if (value == "default") {
            allocator = Allocator::Default;
        } else if (value == "glibc") {
            allocator = Allocator::Glibc;
        } else {
            std::fprintf(stderr, "--korvane_allocator takes kept, default or glibc\n");
            std::exit(2);
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    return allocator;
}

// Takes --korvane_level=N out of the arguments (-1 when absent); exits when the processor has
// not that level.
int takeLevelArgument(int &argc, char **argv) {
    constexpr std::string_view kFlag = "--korvane_level=";
    int level = -1;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.substr(0, kFlag.size()) != kFlag) {
            argv[kept++] = argv[i];
            continue;
        }
        level = std::atoi(argv[i] + kFlag.size());
        if (level < 0 || level > korvane_best_level()) {
            std::fprintf(stderr, "--korvane_level takes 0 to %d on this processor\n",
                         korvane_best_level());
            std::exit(2);
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    return level;
}

}  // namespace
}  // namespace korvane_bench

int main(int argc, char **argv) {
    using namespace korvane_bench;
    const Allocator allocator = takeAllocatorArgument(argc, argv);
    const int level = takeLevelArgument(argc, argv);
    if (allocator == Allocator::Kept) {
        // Freed memory stays with the allocator for the next call, as in a long-running host
        // tuned for it, so that the kernel's cost of handing out fresh pages does not swamp what
        // is measured.
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
    } else if (allocator == Allocator::Default) {
        // glibc's default thresholds (128 KiB), held there: every block above them is a fresh
        // mapping and goes back to the kernel when freed, as a host's first calls of each size
        // have it. Left free, glibc raises them after the first large block is freed, and a
        // benchmark that repeats one call would measure only the calls after that.
        mallopt(M_MMAP_THRESHOLD, 128 << 10);
        mallopt(M_TRIM_THRESHOLD, 128 << 10);
    }
    benchmark::Initialize(&argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    if (level >= 0) {
        // One level forced for the whole run: our escapers and conversions only, named
        // korvane-<level name>, for the tables of each level beside the run of the best one.
        // The commands are left out: the loaded plug-in chooses its own level.
        korvane_force_level(level);
        registerOursAt(std::string("korvane-") + korvane_level_name(level));
        for (Kind kind : kAllKinds) {
            for (const Size &size : kSizes)
                registerRawConversions(std::string("korvane-") + korvane_level_name(level), kind,
                                       size);
        }
        benchmark::AddCustomContext("allocator", allocator == Allocator::Kept ? "kept" : "default");
        benchmark::AddCustomContext("scan_level", std::to_string(korvane_level()));
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        return 0;
    }
    if (allocator == Allocator::Kept) {
        registerOurs();
        registerPeers();
        registerConversions();
        registerShortTexts();
    }
    const QuarnPackexFn entry = loadPlugin();
    registerCommands(entry, allocator);
    if (allocator == Allocator::Kept) registerShortCommands(entry, benchCallback);
    benchmark::AddCustomContext("allocator", allocator == Allocator::Kept      ? "kept"
                                             : allocator == Allocator::Default ? "default"
                                                                               : "glibc");
    benchmark::AddCustomContext("scan_level", std::to_string(korvane_level()));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
