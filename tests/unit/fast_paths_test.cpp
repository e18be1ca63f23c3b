// Every fast path against its plain twin, byte for byte: the vector scans, the block kernels of
// the escapers and the UTF conversions, at lengths around the vector widths and at every
// alignment, on each vector level the processor offers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/dispatch_control.h"
#include "escaping/href_escape.h"
#include "escaping/html5_entities.h"
#include "escaping/html_entities.h"
#include "escaping/html_escape.h"
#include "escaping/html_unescape.h"
#include "escaping/js.h"
#include "escaping/percent.h"
#include "escaping/scan.h"
#include "escaping/xml_escape.h"
#include "korvane/escaping.h"
#include "tests/oracle/utf_oracle.h"
#include "unicode/utf.h"

namespace {

using korvane::ScanSet;

// 32-bit draws (std::mt19937's own result type is wider here).
struct Rng {
    explicit Rng(uint32_t seed) : engine(seed) {}
    uint32_t operator()() { return static_cast<uint32_t>(engine()); }
    std::mt19937 engine;
};

// Lengths around the vector widths (16, 32, 64) and the block sizes (64, 128).
std::vector<std::size_t> testLengths() {
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 70; ++n)
        lengths.push_back(n);
    for (std::size_t base : {96u, 128u, 192u, 256u, 4096u}) {
        for (std::size_t n = base - 1; n <= base + 1; ++n)
            lengths.push_back(n);
    }
    return lengths;
}

constexpr std::size_t kAlignments = 32;

// Items placed at a chosen offset from a 32-byte boundary in a block of exactly the right size,
// so that a read past the end is caught by the sanitizers.
template <typename T>
class Placed {
  public:
    Placed(const std::vector<T> &items, std::size_t offset)
        : block_(static_cast<T *>(
              ::operator new[]((offset + items.size()) * sizeof(T) + 1, std::align_val_t(32)))),
          offset_(offset),
          size_(items.size()) {
        if (!items.empty()) std::memcpy(block_.get() + offset, items.data(), size_ * sizeof(T));
    }
    const T *data() const { return block_.get() + offset_; }
    std::size_t size() const { return size_; }

  private:
    struct AlignedDelete {
        void operator()(T *p) const { ::operator delete[](p, std::align_val_t(32)); }
    };
    std::unique_ptr<T[], AlignedDelete> block_;
    std::size_t offset_;
    std::size_t size_;
};
using PlacedBytes = Placed<uint8_t>;

// Random bytes with stops from `set` at a density that changes with the seed: none, sparse,
// about one in ten, dense, or only stops.
std::vector<uint8_t> randomInput(const ScanSet &set, std::size_t size, uint32_t seed) {
    Rng rng(seed);
    std::vector<uint8_t> stops, others;
    for (unsigned b = 0; b < 256; ++b)
        (set.stop[b] ? stops : others).push_back(uint8_t(b));
    static const unsigned kPerMille[] = {0, 20, 100, 500, 1000};
    const unsigned perMille = kPerMille[seed % 5];
    std::vector<uint8_t> out(size);
    for (auto &b : out) {
        const bool stop = !stops.empty() && (others.empty() || rng() % 1000 < perMille);
        const auto &pool = stop ? stops : others;
        b = pool[rng() % pool.size()];
    }
    return out;
}

// Says once which levels of this architecture the processor lacks: they are not compared here.
void noteLevelsSkipped() {
    static const bool noted = [] {
        for (int level = korvane_best_level() + 1;
             std::string_view(korvane_level_name(level)) != "none"; ++level) {
            std::fprintf(stderr, "level %d (%s): not on this processor, skipped\n", level,
                         korvane_level_name(level));
        }
        return true;
    }();
    (void)noted;
}

// Runs `body` once at each vector level the processor offers, then returns to the default.
void forEachVectorLevel(const std::function<void(int level)> &body) {
    noteLevelsSkipped();
    const int best = korvane_best_level();
    for (int level = 1; level <= best; ++level) {
        ASSERT_EQ(korvane_force_level(level), level);
        body(level);
    }
    korvane_force_level(-1);
}

std::vector<uint64_t> stopsFound(const ScanSet &set, const uint8_t *src, uint64_t size,
                                 bool plain) {
    std::vector<uint64_t> found;
    for (uint64_t i = 0;;) {
        const uint64_t j = plain ? korvane::scan_next_plain(set, src, i, size)
                                 : korvane::scan_next(set, src, i, size);
        found.push_back(j);
        if (j >= size) break;
        i = j + 1;
    }
    return found;
}

void expectScanMatchesPlain(const ScanSet &set, const char *what) {
    forEachVectorLevel([&](int level) {
        uint32_t seed = 1;
        for (std::size_t size : testLengths()) {
            for (std::size_t offset = 0; offset < kAlignments; ++offset, ++seed) {
                const PlacedBytes in(randomInput(set, size, seed), offset);
                ASSERT_EQ(stopsFound(set, in.data(), size, false),
                          stopsFound(set, in.data(), size, true))
                    << what << " level " << level << " size " << size << " offset " << offset;
                // Starting near the end, where the kernels reload the last vector.
                for (uint64_t back : {1u, 15u, 16u, 17u, 31u, 32u, 33u}) {
                    if (back > size) continue;
                    ASSERT_EQ(korvane::scan_next(set, in.data(), size - back, size),
                              korvane::scan_next_plain(set, in.data(), size - back, size))
                        << what << " level " << level << " size " << size << " from end " << back;
                }
            }
        }
    });
}

// The scan of every escaper (each set is also checked against its table by a static_assert).
TEST(FastPaths, EscaperScansMatchPlain) {
    const struct {
        const ScanSet &set;
        const char *what;
    } sets[] = {
        {korvane::HTML_SPECIAL_BYTES, "HTML specials"},
        {korvane::XML_STOPS, "XML stops"},
        {korvane::HTML_AMPERSANDS, "HTML unescape"},
        {korvane::URI_UNSAFE_BYTES, "URI unsafe"},
        {korvane::URL_UNSAFE_BYTES, "URL unsafe"},
        {korvane::URI_UNESCAPE_STOPS, "URI unescape"},
        {korvane::URL_UNESCAPE_STOPS, "URL unescape"},
        {korvane::HREF_UNSAFE_BYTES, "HREF unsafe"},
        {korvane::JS_MARKED, "JS marked"},
        {korvane::JS_BACKSLASHES, "JS backslashes"},
    };
    for (const auto &s : sets) {
        EXPECT_TRUE(korvane::scan_set_consistent(s.set)) << s.what;
        expectScanMatchesPlain(s.set, s.what);
    }
}

// Sets of every shape the derivation must handle: one byte, three, many row classes (two
// nibble rounds), more ranges than the range form holds, all bytes, none.
TEST(FastPaths, ScanOfAnyTableMatchesPlain) {
    struct Case {
        std::function<bool(unsigned)> member;
        const char *why;
    } cases[] = {
        {[](unsigned b) { return b == '&'; }, "a single byte: compared directly"},
        {[](unsigned b) { return b == '%' || b == '+' || b == 0; }, "three bytes, NUL among them"},
        {[](unsigned b) { return b % 3 == 0; }, "every third byte: many ranges and row classes"},
        {[](unsigned b) { return (b * 37u) % 11 == 0 || b >= 0xF0; }, "scattered"},
        {[](unsigned b) { return ((b >> 4) * 7 + (b & 15) * 3) % 5 == 0; },
         "sixteen distinct rows: two nibble rounds"},
        {[](unsigned) { return true; }, "every byte"},
        {[](unsigned) { return false; }, "no byte"},
        {[](unsigned b) { return b < 0x20 || b >= 0x80; }, "controls and non-ASCII"},
    };
    for (const Case &c : cases) {
        korvane::ByteTable table{};
        for (unsigned b = 0; b < 256; ++b)
            table[b] = c.member(b) ? 1 : 0;
        const ScanSet set = korvane::make_scan_set(table, [](uint8_t v) { return v != 0; });
        ASSERT_TRUE(korvane::scan_set_consistent(set)) << c.why;
        for (unsigned b = 0; b < 256; ++b)
            ASSERT_EQ(set.stop[b] != 0, c.member(b)) << c.why;
        expectScanMatchesPlain(set, c.why);
    }
}

// ---- whole escapers, vector levels against the plain level -------------------------------------

struct Escaped {
    int result;
    std::string bytes;
    uint64_t capacity;
    bool oom;
    bool operator==(const Escaped &) const = default;
};

using Escaper = std::function<int(mox_buf *, const uint8_t *, uint64_t)>;

Escaped escapeWith(const Escaper &escaper, const uint8_t *src, uint64_t size,
                   const std::string &prefix, uint64_t reserve = 0) {
    mox_buf ob;
    mox_buf_init(&ob, reserve);
    mox_buf_put(&ob, prefix.data(), prefix.size());
    Escaped e;
    e.result = escaper(&ob, src, size);
    e.bytes.assign(ob.bytes, ob.length);
    e.capacity = ob.capacity;
    e.oom = ob.bytes == mox_buf__oom;
    mox_buf_free(&ob);
    return e;
}

std::ostream &operator<<(std::ostream &os, const Escaped &e) {
    return os << "result " << e.result << ", " << e.bytes.size() << " bytes, capacity "
              << e.capacity;
}

// The escaper's output, result and buffer state (capacity included: the block kernels never
// grow the buffer) at every level equal those of the plain level, for inputs from `input`.
void expectEscaperMatchesPlain(
    const Escaper &escaper, const std::function<std::vector<uint8_t>(std::size_t, uint32_t)> &input,
    const char *what) {
    // Output appended after content already in the buffer, too.
    const std::string prefixes[] = {"", std::string(700, 'p')};
    uint32_t seed = 7;
    for (std::size_t size : testLengths()) {
        for (std::size_t offset = 0; offset < kAlignments; ++offset, ++seed) {
            const PlacedBytes in(input(size, seed), offset);
            const std::string &prefix = prefixes[seed % 2];
            korvane_force_level(0);
            const Escaped plain = escapeWith(escaper, in.data(), size, prefix);
            forEachVectorLevel([&](int level) {
                ASSERT_EQ(escapeWith(escaper, in.data(), size, prefix), plain)
                    << what << " level " << level << " size " << size << " offset " << offset;
            });
        }
    }
}

TEST(FastPaths, HtmlEscapeMatchesPlain) {
    const auto input = [](std::size_t size, uint32_t seed) {
        return randomInput(korvane::HTML_SPECIAL_BYTES, size, seed);
    };
    expectEscaperMatchesPlain(
        [](mox_buf *ob, const uint8_t *s, uint64_t n) { return korvane_escape_html0(ob, s, n, 0); },
        input, "HTML escape, slash kept");
    expectEscaperMatchesPlain(korvane_escape_html, input, "HTML escape, secure");
}

// Long inputs: the block kernels run for most of them, and hand back to the escaper's loop
// where the buffer's room runs out, so its growth happens where the plain loop has it.
TEST(FastPaths, LongInputsGrowTheBufferAsThePlainLoopDoes) {
    Rng rng(42);
    for (std::size_t size : {100000u, 250001u}) {
        for (unsigned perMille : {0u, 30u, 90u, 400u}) {
            std::vector<uint8_t> bytes(size);
            for (auto &b : bytes) {
                b = rng() % 1000 < perMille ? "<>&\"'/"[rng() % 6] : uint8_t('a' + rng() % 26);
            }
            korvane_force_level(0);
            const Escaped plain = escapeWith(korvane_escape_html, bytes.data(), size, "");
            forEachVectorLevel([&](int level) {
                EXPECT_EQ(escapeWith(korvane_escape_html, bytes.data(), size, ""), plain)
                    << "level " << level << " size " << size << " density " << perMille;
            });
        }
    }
}

// The escapers whose block kernels write replacement texts, with the bytes they replace.
struct TextEscaper {
    Escaper escape;
    const char *stops;
    const char *what;
};
const TextEscaper kTextEscapers[] = {
    {[](mox_buf *ob, const uint8_t *s, uint64_t n) { return korvane_escape_html0(ob, s, n, 0); },
     "<>&\"'", "HTML escape, slash kept"},
    {korvane_escape_html, "<>&\"'/", "HTML escape, secure"},
    {korvane_escape_xml, "<>&\"'\x01\x1F", "XML escape"},
    {korvane_unescape_html5, "&", "HTML5 unescape: every & followed by a letter no name begins"},
};

// Stops placed in whole blocks of 64 bytes, the blocks at every offset from the block steps:
// the kernels take a block in rounds of steps, one stop each, and a step past the last stop
// stands in at the block's end.
TEST(FastPaths, StopsAtEveryPlaceOfABlockMatchPlain) {
    const auto range = [](unsigned from, unsigned to) {
        std::vector<unsigned> v;
        for (unsigned k = from; k < to; ++k)
            v.push_back(k);
        return v;
    };
    const struct {
        std::vector<unsigned> offsets;
        const char *why;
    } cases[] = {
        {{}, "no stop: the block is its tail"},
        {{0}, "a stop at the block's first byte"},
        {{63}, "a stop at its last byte: no tail"},
        {{5, 62}, "a run of 56 bytes between two stops"},
        {range(0, 6), "as many stops as a round has steps, then the tail"},
        {range(58, 64), "a full round ending at the last byte"},
        {{0, 10, 20, 30, 40, 50, 60}, "one stop more than a round: a second round"},
        {range(0, 12), "two full rounds"},
        {range(20, 33), "thirteen stops in a row, long texts back to back"},
        {range(0, 64), "every byte a stop"},
    };
    for (const TextEscaper &x : kTextEscapers) {
        const std::string stops = x.stops;
        for (const auto &c : cases) {
            std::string block(64, 'b');
            for (std::size_t k = 0; k < c.offsets.size(); ++k)
                block[c.offsets[k]] = stops[k % stops.size()];
            // The escaper's blocks begin after the first stop ("a<"); the padding moves the
            // pattern across the block steps.
            for (std::size_t pad = 0; pad < 70; ++pad) {
                std::string text = "a<" + std::string(pad, 'x');
                for (int k = 0; k < 4; ++k)
                    text += block;
                text += std::string(130, 'y');
                const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
                korvane_force_level(0);
                const Escaped plain = escapeWith(x.escape, bytes, text.size(), "");
                forEachVectorLevel([&](int level) {
                    ASSERT_EQ(escapeWith(x.escape, bytes, text.size(), ""), plain)
                        << x.what << ": " << c.why << ", level " << level << ", pad " << pad;
                });
            }
        }
    }
}

// The buffer's room before the escaper's output, byte by byte from none to more than the
// output: the block kernels go on while a block's output fits, the escaper's own loop then
// grows the buffer where the plain loop grows it.
TEST(FastPaths, EveryRoomLeftInTheBufferMatchesPlain) {
    std::string text;
    while (text.size() < 700)
        text += "<p class=\"note\">Tom's &amp; Jerry's <a href=\"/x/\">page</a></p>\n";
    text.resize(700);
    const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
    constexpr uint64_t kCapacity = 2000;
    const auto escapeAfter = [&](const Escaper &escape, uint64_t used) {
        mox_buf ob;
        mox_buf_init(&ob, kCapacity);
        const std::string prefix(used, 'p');
        mox_buf_put(&ob, prefix.data(), prefix.size());
        Escaped e;
        e.result = escape(&ob, bytes, text.size());
        e.bytes.assign(ob.bytes, ob.length);
        e.capacity = ob.capacity;
        e.oom = ob.bytes == mox_buf__oom;
        mox_buf_free(&ob);
        return e;
    };
    for (const TextEscaper &x : kTextEscapers) {
        for (uint64_t used = kCapacity - 1000; used < kCapacity; ++used) {
            korvane_force_level(0);
            const Escaped plain = escapeAfter(x.escape, used);
            forEachVectorLevel([&](int level) {
                ASSERT_EQ(escapeAfter(x.escape, used), plain)
                    << x.what << ", level " << level << ", room " << kCapacity - used;
            });
        }
    }
}

// Tokens an escaper treats specially (escapes whole, cut short or malformed) among bytes from
// `set` and others, at a density that changes with the seed; tokens fall across every edge.
std::vector<uint8_t> tokenSoup(const std::vector<std::string> &tokens, const ScanSet &set,
                               std::size_t size, uint32_t seed) {
    Rng rng(seed);
    const std::vector<uint8_t> filler = randomInput(set, size, seed * 7 + 1);
    static const unsigned kPerMille[] = {0, 10, 60, 200, 600};
    const unsigned perMille = kPerMille[seed % 5];
    std::vector<uint8_t> out;
    out.reserve(size + 16);
    std::size_t k = 0;
    while (out.size() < size) {
        if (rng() % 1000 < perMille) {
            const std::string &t = tokens[rng() % tokens.size()];
            out.insert(out.end(), t.begin(), t.end());
        } else {
            out.push_back(filler[k++ % filler.size()]);
        }
    }
    out.resize(size);
    return out;
}

TEST(FastPaths, PercentEncodingMatchesPlain) {
    const auto uri = [](std::size_t n, uint32_t seed) {
        return randomInput(korvane::URI_UNSAFE_BYTES, n, seed);
    };
    const auto url = [](std::size_t n, uint32_t seed) {
        return randomInput(korvane::URL_UNSAFE_BYTES, n, seed);
    };
    expectEscaperMatchesPlain(korvane_escape_uri, uri, "URI escape");
    expectEscaperMatchesPlain(korvane_escape_url, url, "URL escape");
    const std::vector<std::string> escapes = {"%41", "%4a", "%aF", "%zz", "%",    "%%41", "%4",
                                              "+",   "%2B", "%00", "%FF", "%2b+", "%%%"};
    const auto escaped = [&](std::size_t n, uint32_t seed) {
        return tokenSoup(escapes, korvane::URL_UNESCAPE_STOPS, n, seed);
    };
    expectEscaperMatchesPlain(korvane_unescape_uri, escaped, "URI unescape");
    expectEscaperMatchesPlain(korvane_unescape_url, escaped, "URL unescape");
}

TEST(FastPaths, HrefEscapeMatchesPlain) {
    expectEscaperMatchesPlain(
        korvane_escape_href,
        [](std::size_t n, uint32_t seed) {
            return randomInput(korvane::HREF_UNSAFE_BYTES, n, seed);
        },
        "HREF escape");
}

// `text` at every vector level as at the plain level, appended to an empty buffer and after a
// prefix that leaves the buffer short of room, so that the block kernels hand back at every
// point.
void expectSameAtEveryLevel(const Escaper &escaper, const std::vector<uint8_t> &text,
                            const std::string &what) {
    for (const std::size_t prefix : {0u, 1500u, 2800u}) {
        const std::string before(prefix, 'p');
        korvane_force_level(0);
        const Escaped plain = escapeWith(escaper, text.data(), text.size(), before);
        forEachVectorLevel([&](int level) {
            ASSERT_EQ(escapeWith(escaper, text.data(), text.size(), before), plain)
                << what << ", level " << level << ", prefix " << prefix;
        });
    }
}

// Texts long enough for the block kernels to run (the buffer's room to spare is more than a
// thousand bytes), made of `unit` repeated.
std::vector<uint8_t> repeated(const std::string &unit) {
    std::vector<uint8_t> text;
    while (text.size() < 3000)
        text.insert(text.end(), unit.begin(), unit.end());
    text.resize(3000);
    return text;
}

// Blocks of 64 bytes decoded whole, with one token placed at every position over several block
// edges: an escape whose digits lie in the next block, a cut-off or malformed one where the
// block ends, a "+" there (a space in URL mode); and at the end of the input. The background
// decides how the blocks around it are taken.
TEST(FastPaths, PercentDecodingAroundBlockEdges) {
    const struct {
        std::string token;
        const char *why;
    } tokens[] = {
        {"%41", "an escape: its digits may lie in the next block"},
        {"%", "a lone escape byte"},
        {"%4", "one digit, then the background"},
        {"%4G", "a digit and a byte that is not one"},
        {"%G4", "a byte that is not a digit first"},
        {"%%41", "an escape byte before an escape"},
        {"%2B+", "an encoded plus, then a plain one"},
        {"+", "a plus: a space in URL mode only"},
        {"%af%FF", "two escapes in a row, both cases of digits"},
    };
    const struct {
        std::string unit;
        const char *why;
    } backgrounds[] = {
        {"abc%20defg", "dense escapes: each block decoded whole"},
        {"a+b+c+d", "dense plus signs"},
        {std::string(150, 'x'), "no stops: blocks copied, or decoded for the digits they hold"},
        {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx%3D", "one escape in about every block"},
    };
    for (const auto &background : backgrounds) {
        const std::vector<uint8_t> base = repeated(background.unit);
        for (const auto &token : tokens) {
            std::vector<std::size_t> positions;
            for (std::size_t at = 600; at < 760; ++at)
                positions.push_back(at);
            for (std::size_t back = 0; back < 4; ++back)
                positions.push_back(base.size() - token.token.size() - back);
            for (const std::size_t at : positions) {
                std::vector<uint8_t> text = base;
                std::copy(token.token.begin(), token.token.end(), text.begin() + at);
                const std::string what = std::string(token.why) + " at " + std::to_string(at) +
                                         ", among " + background.why;
                expectSameAtEveryLevel(korvane_unescape_uri, text, "URI: " + what);
                expectSameAtEveryLevel(korvane_unescape_url, text, "URL: " + what);
            }
        }
    }
}

// HREF escaping encodes blocks dense with "%XX" stops whole, but a block holding a byte written
// as a reference ("&amp;", "&#x27;") is taken stop by stop: such a byte at every position over
// several block edges, among bytes of each kind.
TEST(FastPaths, HrefReferencesAroundBlockEdges) {
    const struct {
        std::string unit;
        const char *why;
    } backgrounds[] = {
        {"a b c d ", "dense spaces: blocks encoded whole"},
        {"<\"{}^`|", "only percent-encoded bytes"},
        {"word word,", "a space in about every five bytes"},
        {"safe/path?query=1#x", "no stops"},
    };
    for (const auto &background : backgrounds) {
        const std::vector<uint8_t> base = repeated(background.unit);
        for (const uint8_t reference : {uint8_t('&'), uint8_t('\'')}) {
            for (std::size_t at = 600; at < 760; ++at) {
                std::vector<uint8_t> text = base;
                text[at] = reference;
                expectSameAtEveryLevel(korvane_escape_href, text,
                                       std::string(1, char(reference)) + " at " +
                                           std::to_string(at) + ", among " + background.why);
            }
        }
    }
}

// Text that begins with a stop gets no reservation: the buffer grows by the appends alone, and
// each time its room runs short the block kernels go on stop by stop up to the end of the room,
// then hand back to the escaper's loop, which grows it. Over many growths, the buffer's growth,
// capacity and content are the plain loop's.
TEST(FastPaths, BlocksGoOnToTheEndOfTheRoom) {
    const struct {
        Escaper escaper;
        std::string unit;
        const char *why;
    } cases[] = {
        {korvane_escape_uri, "\xC3\xA9\xD0\xB6 x", "URI: nearly every byte percent-encoded"},
        {korvane_escape_url, "\xE4\xB8\xAD a+b", "URL: a space as one byte among escapes"},
        {korvane_escape_href, "& b'\xC3\xA9", "HREF: references among escapes"},
        {korvane_escape_html, "<a href=\"x\">&amp;</a>", "HTML: texts of several lengths"},
        {korvane_escape_js, "\"\\\n</script>\r\n", "JavaScript: backslashes and a reader"},
        {korvane_unescape_html5, "&nGt;&amp&#x80 &lt;",
         "HTML5: references longer than their text, legacy names, numbers without ;"},
    };
    for (const auto &c : cases) {
        for (const std::size_t size : {3000u, 20000u, 70001u}) {
            std::vector<uint8_t> text;
            for (std::size_t k = 0; text.size() < size; ++k) {
                text.insert(text.end(), c.unit.begin(), c.unit.end());
                text.insert(text.end(), k % 5, 'a');  // runs of every length between stops
            }
            text.resize(size);
            korvane_force_level(0);
            const Escaped plain = escapeWith(c.escaper, text.data(), text.size(), "");
            forEachVectorLevel([&](int level) {
                ASSERT_EQ(escapeWith(c.escaper, text.data(), text.size(), ""), plain)
                    << c.why << ", size " << size << ", level " << level;
            });
        }
    }
}

TEST(FastPaths, JavaScriptMatchesPlain) {
    const std::vector<std::string> marked = {"\r\n", "\n\r", "</", "<!", "!",   "<",  "/",
                                             "\"",   "'",    "\\", "\r", "<//", "<<!"};
    expectEscaperMatchesPlain(
        korvane_escape_js,
        [&](std::size_t n, uint32_t seed) {
            return tokenSoup(marked, korvane::JS_MARKED, n, seed);
        },
        "JS escape");
    const std::vector<std::string> escapes = {"\\n", "\\\"", "\\'", "\\/",     "\\\\",
                                              "\\t", "\\",   "\\!", "\\u0041", "\\\\n"};
    expectEscaperMatchesPlain(
        korvane_unescape_js,
        [&](std::size_t n, uint32_t seed) {
            return tokenSoup(escapes, korvane::JS_BACKSLASHES, n, seed);
        },
        "JS unescape");
}

// Text dense with stops, so that the block kernels take whole 64-byte blocks in one go
// (expanded or compacted), with one token placed at every offset across two blocks: a token
// that breaks the pattern, an escape or a pair of bytes split by a block edge, a byte whose
// meaning depends on the block before. The blocks start after the first stop; a few plain bytes
// after the first filler put the token at every offset from there, whatever the filler's
// length. The buffer has room for the whole output from the start, so the block kernels take
// every block; each text is also cut at every length near the token.
TEST(FastPaths, DenseBlocksAroundBlockEdgesMatchPlain) {
    const struct {
        Escaper escaper;
        const char *filler;
        const char *token;
        const char *why;
    } cases[] = {
        {korvane_escape_uri, "<\"", "a", "one safe byte among unsafe ones"},
        {korvane_escape_uri, "\x01\x7F\xFF", "%", "the escape byte itself"},
        {korvane_escape_url, "<> ", " ", "a space written as one byte among escapes"},
        {korvane_escape_url, "a<\xC3\xA9", "  ", "spaces among mixed bytes"},
        {korvane_unescape_url, "%41", "%4", "an escape cut short"},
        {korvane_unescape_url, "%41", "%zz", "no digits after the escape"},
        {korvane_unescape_url, "%4a%2B", "+", "a plus read as a space"},
        {korvane_unescape_uri, "%4a%2B", "+", "a plus kept"},
        {korvane_unescape_uri, "%aF%", "%%41", "an escape after a lone escape byte"},
        {korvane_unescape_uri, "%00+", "x", "escapes of zero bytes"},
        {korvane_escape_js, "\"'", "\r\n", "a carriage return with its line feed"},
        {korvane_escape_js, "\r\n", "\n\r", "line breaks the other way round"},
        {korvane_escape_js, "\\\n", "\r", "a carriage return alone"},
        {korvane_escape_js, "\"/", "</", "a slash after the byte that triggers it"},
        {korvane_escape_js, "'!", "<!", "a bang after the byte that triggers it"},
        {korvane_escape_js, "\\<", "!!", "two bangs after a trigger: the first escaped"},
        {korvane_unescape_html5, "&lt;&#65", "&notin", "a name that the end may cut short"},
        {korvane_unescape_html5, "&amp&nGt;", "&#x80", "a number without ; near the end"},
        {korvane_unescape_html5, "&#x41;&", "&CounterClockwiseContourIntegral;",
         "the longest name"},
    };
    for (const auto &c : cases) {
        for (std::size_t at = 0; at < 140; ++at) {
            std::string text = c.filler;
            text.append(at % 4, 'a');
            while (text.size() < at)
                text += c.filler;
            const std::size_t where = text.size();
            text += c.token;
            while (text.size() < 330)
                text += c.filler;
            for (std::size_t size : {text.size(), where + 1, where + 2, where + 3}) {
                const PlacedBytes in(std::vector<uint8_t>(text.begin(), text.begin() + long(size)),
                                     at % 3);
                const uint64_t room = 4 * size + 2048;
                korvane_force_level(0);
                const Escaped plain = escapeWith(c.escaper, in.data(), size, "", room);
                forEachVectorLevel([&](int level) {
                    ASSERT_EQ(escapeWith(c.escaper, in.data(), size, "", room), plain)
                        << c.why << ": token at " << where << " of " << size << ", level " << level;
                });
            }
        }
    }
}

TEST(FastPaths, HtmlUnescapeMatchesPlain) {
    const std::vector<std::string> references = {"&amp;",
                                                 "&lt;",
                                                 "&#65;",
                                                 "&#x41;",
                                                 "&#;",
                                                 "&#9;",
                                                 "&",
                                                 "&&lt;",
                                                 "&nbsp;",
                                                 "&thetasym;",
                                                 "&euro;",
                                                 "&#1114112;",
                                                 "&#xD800;",
                                                 "&amp",
                                                 "&a b;",
                                                 "&#00065;",
                                                 "&#x;",
                                                 "&#128512;",
                                                 "&AMP;",
                                                 "&#x0000000041;",
                                                 "&#99999999999999999999;"};
    expectEscaperMatchesPlain(
        korvane_unescape_html,
        [&](std::size_t n, uint32_t seed) {
            return tokenSoup(references, korvane::HTML_AMPERSANDS, n, seed);
        },
        "HTML unescape");
}

// The block kernels read numbers of up to six digits themselves: numbers around that length,
// at the edges of each UTF-8 length, of the surrogates and of the last code point, and digits
// that stop at a byte other than ";".
TEST(FastPaths, HtmlUnescapeNumbersMatchPlain) {
    const std::vector<std::string> references = {
        "&#123456;",   "&#1234567;", "&#0000065;",
        "&#xFFFFFF;",  "&#x10FFFF;", "&#x110000;",
        "&#x1000000;", "&#55296;",   "&#57343;",
        "&#x7F;",      "&#x80;",     "&#2047;",
        "&#x800;",     "&#65535;",   "&#x10000;",
        "&#X41;",      "&#x4g;",     "&#4a;",
        "&# 1;",       "&#x 1;",     std::string("&#x\0;x", 6),
        "&#12;34;",    "&#x;",       "&#0;",
        "&#xD7FF;",    "&#xE000;"};
    expectEscaperMatchesPlain(
        korvane_unescape_html,
        [&](std::size_t n, uint32_t seed) {
            return tokenSoup(references, korvane::HTML_AMPERSANDS, n, seed);
        },
        "HTML unescape");
}

// The block kernels find names by a lookup of their own: every name of the table, and near
// misses of each (cut short, one byte more, the case of the first byte changed, a NUL or a
// space in it), with ";" where only the whole window finds it or where it hides another one.
TEST(FastPaths, HtmlUnescapeNamesMatchPlain) {
    std::vector<std::string> references = {"&;lt;",
                                           "&l;t;",
                                           "&;;amp;",
                                           "&a;;",
                                           "&lt ;",
                                           "& lt;",
                                           "&l t;",
                                           "&hellip;",
                                           "&hellip",
                                           "&hellipx;",
                                           "&thetasym",
                                           "&thetasymx;",
                                           "&#x41;;",
                                           "&lt;lt;",
                                           "&&&amp;",
                                           "&;",
                                           "&amp;amp;",
                                           std::string("&l\0;", 4),
                                           std::string("&lt\0;x", 6),
                                           "&lt;\xC3\xA9;"};
    for (uint32_t slot = 0; slot < korvane::HTML_ENTITY_SLOTS; ++slot) {
        const char *name = korvane::wordlist[slot].name;
        if (name == nullptr) continue;
        const std::string n = name;
        std::string flipped = n;
        flipped[0] = static_cast<char>(flipped[0] ^ 0x20);
        for (const std::string &ref :
             {"&" + n + ";", "&" + n, "&" + n.substr(0, n.size() - 1) + ";", "&" + n + "x;",
              "&" + flipped + ";", "&" + n.substr(0, 1) + std::string(1, '\0') + n.substr(1) + ";",
              "&" + n.substr(0, 2) + " " + n.substr(2) + ";"}) {
            references.push_back(ref);
        }
    }
    expectEscaperMatchesPlain(
        korvane_unescape_html,
        [&](std::size_t n, uint32_t seed) {
            return tokenSoup(references, korvane::HTML_AMPERSANDS, n, seed);
        },
        "HTML unescape");
}

// The HTML5 unescaper: the copy with replacement texts and its reader, against the plain
// loop. Every name of the table with and without ";", cut short and with a letter more, and the
// numbers at the edges of their replacements; the "&" scan is the HTML unescaper's
// (EscaperScansMatchPlain).
TEST(FastPaths, Html5UnescapeMatchesPlain) {
    std::vector<std::string> references = {
        "&#0;",      "&#x80;",   "&#x9F;",    "&#x81;",      "&#xD800;", "&#x110000;", "&#65",
        "&#x41g",    "&#;",      "&#x;",      "&#",          "&",        "&&amp;",     "&#38;amp;",
        "&#1;",      "&#xFFFE;", "&#x10FFFF", "&#99999999;", "&notit;",  "&notin",     "&nGt;",
        "&ampx",     "&AMP",     "&lT;",      "&\xC3\xA9;",  "&#65;;",   "&copy2",     "&a b;",
        "&#x0041 x", "&#9;",     "&#128512"};
    for (const korvane::html5::Html5Entity &e : korvane::html5::HTML5_ENTITIES) {
        const std::string n(korvane::html5::HTML5_NAME_BYTES + e.name, e.length);
        for (const std::string &ref :
             {"&" + n + ";", "&" + n, "&" + n + "x;", "&" + n.substr(0, n.size() - 1) + ";"}) {
            references.push_back(ref);
        }
    }
    expectEscaperMatchesPlain(
        korvane_unescape_html5,
        [&](std::size_t n, uint32_t seed) {
            return tokenSoup(references, korvane::HTML_AMPERSANDS, n, seed);
        },
        "HTML5 unescape");
}

// Text for the XML escaper in stretches: ASCII with markup and control bytes, well-formed UTF-8
// of every length, the code points at the edges of what XML allows, and ill-formed bytes.
std::vector<uint8_t> xmlInput(std::size_t size, uint32_t seed) {
    Rng rng(seed);
    std::vector<uint8_t> out;
    out.reserve(size + 8);
    const auto put = [&](uint32_t c, unsigned n) {
        static const uint8_t kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
        if (n == 1) {
            out.push_back(uint8_t(c));
            return;
        }
        out.push_back(uint8_t(kLead[n] | c >> (6 * (n - 1))));
        for (unsigned k = n - 1; k-- > 0;)
            out.push_back(uint8_t(0x80 | (c >> (6 * k) & 0x3F)));
    };
    const unsigned noise = seed % 4;  // 0: nothing ill-formed
    while (out.size() < size) {
        const unsigned kind = rng() % 5;
        const std::size_t stretch = 1 + rng() % (rng() % 3 == 0 ? 80 : 10);
        for (std::size_t k = 0; k < stretch && out.size() < size; ++k) {
            if (noise != 0 && rng() % (noise == 1 ? 300 : noise == 2 ? 40 : 6) == 0) {
                static const uint32_t kEdges[][2] = {{0xFFFE, 3},   {0xFFFF, 3},  {0xFFFD, 3},
                                                     {0xD800, 3},   {0xDFFF, 3},  {0x7F, 2},
                                                     {0x7FF, 3},    {0xFFFF, 4},  {0x110000, 4},
                                                     {0x10FFFF, 4}, {0x1FFFE, 4}, {0xFDD0, 3}};
                const auto &e = kEdges[rng() % std::size(kEdges)];
                put(e[0], e[1]);
                if (rng() % 3 == 0) out.pop_back();                 // cut short
                if (rng() % 4 == 0) out.push_back(uint8_t(rng()));  // any byte at all
                continue;
            }
            switch (kind) {
                case 0:
                    out.push_back(uint8_t(0x20 + rng() % 0x60));
                    break;
                case 1:
                    out.push_back(
                        "<>&\"'\t\n\r\x01\x0B\x1F\x7F"
                        "ab"[rng() % 15]);
                    break;
                case 2:
                    put(0x80 + rng() % 0x780, 2);
                    break;
                case 3:
                    put(0x800 + rng() % 0xD000, 3);
                    break;
                default:
                    put(0x10000 + rng() % 0x100000, 4);
                    break;
            }
        }
    }
    out.resize(size);
    return out;
}

TEST(FastPaths, XmlEscapeMatchesPlain) {
    expectEscaperMatchesPlain(korvane_escape_xml, xmlInput, "XML escape");
}

// Every byte pair as the start of a sequence, with third and fourth bytes at the edges of the
// continuation range and beyond, placed at every position around the kernels' block edges.
TEST(FastPaths, XmlSequencesAroundBlockEdges) {
    static const uint8_t kThird[] = {0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBD,
                                     0xBE, 0xBF, 'A',  '<',  0xC3, 0xF0};
    static const uint8_t kFourth[] = {0x80, 0xBF, 'B', 0xE2};
    std::size_t pad = 0;
    for (unsigned lead = 0x80; lead < 0x100; ++lead) {
        std::vector<uint8_t> text(100, 'x');
        for (unsigned second = 0; second < 256; ++second) {
            for (uint8_t third : kThird) {
                for (uint8_t fourth : kFourth) {
                    text.insert(text.end(), 1 + pad++ % 37, 'a');
                    text.insert(text.end(), {uint8_t(lead), uint8_t(second), third, fourth});
                }
            }
            if (text.size() < 20000 && second != 255) continue;
            text.insert(text.end(), 200, 'y');
            korvane_force_level(0);
            const Escaped plain = escapeWith(korvane_escape_xml, text.data(), text.size(), "");
            forEachVectorLevel([&](int level) {
                ASSERT_EQ(escapeWith(korvane_escape_xml, text.data(), text.size(), ""), plain)
                    << "level " << level << " lead " << lead << " up to second " << second;
            });
            text.assign(100, 'x');
        }
    }
}

// ---- short inputs ---------------------------------------------------------------------------

// Every escaper and unescaper, for the short inputs that the vector levels take past their
// first stop through the texts instead of the escaper's loop.
const struct {
    Escaper escape;
    const char *what;
} kAllEscapers[] = {
    {[](mox_buf *ob, const uint8_t *s, uint64_t n) { return korvane_escape_html0(ob, s, n, 0); },
     "HTML escape, slash kept"},
    {korvane_escape_html, "HTML escape, secure"},
    {korvane_escape_xml, "XML escape"},
    {korvane_unescape_html, "HTML unescape"},
    {korvane_escape_uri, "URI escape"},
    {korvane_escape_url, "URL escape"},
    {korvane_escape_href, "HREF escape"},
    {korvane_unescape_uri, "URI unescape"},
    {korvane_unescape_url, "URL unescape"},
    {korvane_escape_js, "JavaScript escape"},
    {korvane_unescape_js, "JavaScript unescape"},
};

// Bytes that start or end something for one escaper or another, between which each byte value
// is placed in turn.
constexpr std::string_view kShortMix = "a&#x41;%4+\\n<!/\r\n\"\xC3\xA9\xE2\x82&amp;'1";

// Every length from 0 to twice the widest vector (64 bytes) and every byte value, one in three
// positions, among the mix: output, result and capacity at every level as at the plain level,
// from an empty buffer and from one whose room runs out within the input.
TEST(FastPaths, ShortInputsOfEveryByteMatchPlain) {
    for (const auto &x : kAllEscapers) {
        for (std::size_t size = 0; size <= 128; ++size) {
            for (unsigned b = 0; b < 256; ++b) {
                std::vector<uint8_t> bytes(size);
                for (std::size_t k = 0; k < size; ++k) {
                    bytes[k] = k % 3 == 1
                                   ? static_cast<uint8_t>(b)
                                   : static_cast<uint8_t>(kShortMix[(k + b) % kShortMix.size()]);
                }
                const PlacedBytes in(bytes, b % kAlignments);
                // Room to spare: none, then a little more than a step of the short path takes.
                const std::string prefix((b * 7 + size) % 48, 'p');
                korvane_force_level(0);
                const Escaped plain = escapeWith(x.escape, in.data(), size, "");
                const Escaped plainAfter = escapeWith(x.escape, in.data(), size, prefix, 64);
                forEachVectorLevel([&](int level) {
                    ASSERT_EQ(escapeWith(x.escape, in.data(), size, ""), plain)
                        << x.what << " level " << level << " size " << size << " byte " << b;
                    ASSERT_EQ(escapeWith(x.escape, in.data(), size, prefix, 64), plainAfter)
                        << x.what << " level " << level << " size " << size << " byte " << b
                        << " after " << prefix.size();
                });
            }
        }
    }
}

// A short dense input after every room from none to more than its output: where the room runs
// short the texts hand back, and the escaper's loop grows the buffer where the plain loop grows
// it (the capacities after the call are the plain level's).
TEST(FastPaths, ShortInputsAtEveryRoomMatchPlain) {
    const std::string text = "<a href='x?q=%41+b&amp;c=\\n'>\xC3\xA9\r\n&#x263A;</a>+%2";
    const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
    constexpr uint64_t kCapacity = 256;
    for (const auto &x : kAllEscapers) {
        for (uint64_t used = kCapacity - 200; used < kCapacity; ++used) {
            const std::string prefix(used, 'p');
            korvane_force_level(0);
            const Escaped plain = escapeWith(x.escape, bytes, text.size(), prefix, kCapacity);
            forEachVectorLevel([&](int level) {
                ASSERT_EQ(escapeWith(x.escape, bytes, text.size(), prefix, kCapacity), plain)
                    << x.what << ", level " << level << ", room " << kCapacity - used;
            });
        }
    }
}

// ---- UTF conversions ----------------------------------------------------------------------

// Runs `body` at each vector level of the conversions, then returns to the default.
void forEachUtfLevel(const std::function<void(int level)> &body) {
    noteLevelsSkipped();
    const int best = korvane_best_level();
    for (int level = 1; level <= best; ++level) {
        ASSERT_EQ(korvane_force_level(level), level);
        body(level);
    }
    korvane_force_level(-1);
}

// Text in stretches of one kind, so that the kernels meet long runs and every boundary between
// kinds: ASCII, two-byte, three-byte, pairs, lone surrogates, zero units, anything.
std::vector<char16_t> randomUnits(std::size_t size, uint32_t seed) {
    Rng rng(seed);
    std::vector<char16_t> out;
    out.reserve(size);
    while (out.size() < size) {
        const unsigned kind = rng() % 8;
        const std::size_t stretch = 1 + rng() % (rng() % 4 == 0 ? 70 : 12);
        for (std::size_t k = 0; k < stretch && out.size() < size; ++k) {
            switch (kind) {
                case 0:
                case 1:
                    out.push_back(char16_t(0x20 + rng() % 0x5F));
                    break;
                case 2:
                    out.push_back(char16_t(0x80 + rng() % 0x780));
                    break;
                case 3:
                    out.push_back(char16_t(0x800 + rng() % 0xD000));
                    break;
                case 4:
                    out.push_back(char16_t(0xD800 + rng() % 0x400));
                    if (out.size() < size) out.push_back(char16_t(0xDC00 + rng() % 0x400));
                    break;
                case 5:
                    out.push_back(char16_t(0xD800 + rng() % 0x800));
                    break;
                case 6:
                    out.push_back(rng() % 4 == 0 ? 0 : char16_t(0xE000 + rng() % 0x2000));
                    break;
                default: {
                    static const char16_t edges[] = {0x7F,   0x80,   0x7FF,  0x800,  0xD7FF, 0xDBFF,
                                                     0xDC00, 0xDFFF, 0xE000, 0xFFFF, 0};
                    out.push_back(rng() % 2 ? edges[rng() % std::size(edges)]
                                            : char16_t(rng() % 0x10000));
                }
            }
        }
    }
    return out;
}

// Bytes in stretches: ASCII, well-formed two-, three- and four-byte characters, generalised
// surrogates, overlong and truncated forms, stray continuations, rare zero bytes.
std::vector<uint8_t> randomUtf8(std::size_t size, uint32_t seed) {
    Rng rng(seed);
    std::vector<uint8_t> out;
    out.reserve(size + 4);
    const auto put = [&](uint32_t c) {
        if (c < 0x80) {
            out.push_back(uint8_t(c));
        } else if (c < 0x800) {
            out.push_back(uint8_t(0xC0 | c >> 6));
            out.push_back(uint8_t(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(uint8_t(0xE0 | c >> 12));
            out.push_back(uint8_t(0x80 | (c >> 6 & 0x3F)));
            out.push_back(uint8_t(0x80 | (c & 0x3F)));
        } else {
            out.push_back(uint8_t(0xF0 | c >> 18));
            out.push_back(uint8_t(0x80 | (c >> 12 & 0x3F)));
            out.push_back(uint8_t(0x80 | (c >> 6 & 0x3F)));
            out.push_back(uint8_t(0x80 | (c & 0x3F)));
        }
    };
    const unsigned noise = seed % 3;  // how often something is ill-formed
    while (out.size() < size) {
        const unsigned kind = rng() % 6;
        const std::size_t stretch = 1 + rng() % (rng() % 4 == 0 ? 60 : 10);
        for (std::size_t k = 0; k < stretch && out.size() < size; ++k) {
            if (noise != 0 && rng() % (noise == 1 ? 200 : 12) == 0) {
                static const uint8_t odd[][3] = {
                    {0x80, 0, 0},       {0xBF, 0, 0},       {0xC0, 0x80, 0},    {0xC1, 0xBF, 0},
                    {0xE0, 0x80, 0x80}, {0xE0, 0x9F, 0xBF}, {0xE2, 0x82, 0},    {0xF4, 0x90, 0x80},
                    {0xF8, 0, 0},       {0xFF, 0, 0},       {0xED, 0xA0, 0x80}, {0x00, 0, 0},
                    {0xC3, 0, 0}};
                const auto &o = odd[rng() % std::size(odd)];
                out.push_back(o[0]);
                for (int b = 1; b < 3 && o[b] != 0; ++b)
                    out.push_back(o[b]);
                continue;
            }
            switch (kind) {
                case 0:
                case 1:
                    put(0x20 + rng() % 0x5F);
                    break;
                case 2:
                    put(0x80 + rng() % 0x780);
                    break;
                case 3:
                    put(0x800 + rng() % 0xF800);
                    break;  // generalised surrogates too
                case 4:
                    put(0x10000 + rng() % 0x100000);
                    break;
                default:
                    put(rng() % 2 ? 0x20 + rng() % 0x5F : 0x80 + rng() % 0xFF80);
                    break;
            }
        }
    }
    out.resize(size);  // may cut a sequence short: ill-formed at the end
    return out;
}

TEST(FastPaths, Utf16ToUtf8MatchesPlain) {
    uint32_t seed = 11;
    for (std::size_t size : testLengths()) {
        for (std::size_t offset = 0; offset < kAlignments; ++offset, ++seed) {
            const Placed<char16_t> in(randomUnits(size, seed), offset);
            std::string plain;
            korvane::appendUtf8FromUtf16Plain(in.data(), size, plain);
            forEachUtfLevel([&](int level) {
                const char *where = "";
                ASSERT_EQ(korvane::utf8LengthOfUtf16(in.data(), size), plain.size())
                    << "length, level " << level << " size " << size << " offset " << offset;
                // Exactly the room the length gives: a write past it is caught.
                std::unique_ptr<char[]> out(new char[plain.size() + 1]);
                const std::size_t n = korvane::utf8FromUtf16(in.data(), size, out.get());
                ASSERT_EQ(std::string(out.get(), n), plain)
                    << where << "level " << level << " size " << size << " offset " << offset;
                std::string appended = "x";
                korvane::appendUtf8FromUtf16(in.data(), size, appended);
                ASSERT_EQ(appended, "x" + plain) << "append, level " << level << " size " << size;
            });
        }
    }
}

TEST(FastPaths, Utf8ToUtf16MatchesPlain) {
    uint32_t seed = 13;
    for (std::size_t size : testLengths()) {
        for (std::size_t offset = 0; offset < kAlignments; ++offset, ++seed) {
            const PlacedBytes in(randomUtf8(size, seed), offset);
            const char *bytes = reinterpret_cast<const char *>(in.data());
            std::u16string plain;
            const std::size_t plainConsumed = korvane::appendUtf16FromUtf8Plain(bytes, size, plain);
            forEachUtfLevel([&](int level) {
                std::unique_ptr<char16_t[]> out(new char16_t[size + 1]);
                std::size_t consumed = 0;
                const std::size_t n = korvane::utf16FromUtf8(bytes, size, out.get(), &consumed);
                ASSERT_EQ(std::u16string(out.get(), n), plain)
                    << "level " << level << " size " << size << " offset " << offset;
                ASSERT_EQ(consumed, plainConsumed) << "level " << level << " size " << size;
                std::u16string appended = u"x";
                ASSERT_EQ(korvane::appendUtf16FromUtf8(bytes, size, appended), plainConsumed);
                ASSERT_EQ(appended, u"x" + plain) << "append, level " << level << " size " << size;
            });
        }
    }
}

// One sequence, well-formed or not, at every offset around the 16-, 32- and 64-byte steps of the
// kernels, inside text of one kind: a step must neither take a sequence it cannot finish nor
// leave one to the next step wrongly split.
TEST(FastPaths, Utf8SequencesAcrossStepBoundariesMatchPlain) {
    const struct {
        const char *bytes;
        const char *why;
    } sequences[] = {
        {"\xC3\xA9", "two bytes"},
        {"\xE2\x82\xAC", "three bytes"},
        {"\xED\xA0\x80", "generalised surrogate"},
        {"\xF0\x9F\x98\x80", "four bytes"},
        {"\xF0\x90\x80\x80", "lowest four-byte character"},
        {"\xF4\x8F\xBF\xBF", "highest character"},
        {"\xF0\x9F\x98\x80\xBF", "four bytes, then a stray continuation"},
        {"\xF0\x9F\x98\x80\xF0\x9F", "four bytes, then four cut short"},
        {"\xF0\x9F\x41", "four bytes cut short by ASCII"},
        {"\xF4\x80\x80", "four bytes of F4 cut short"},
        {"\xF5\x80\x80\x80", "a lead above F4"},
        {"\xC2\x80", "lowest two bytes"},
        {"\xE0\xA0\x80", "lowest three bytes"},
        {"\xF0\x8F\xBF\xBF", "overlong four bytes"},
        {"\xF4\x90\x80\x80", "above U+10FFFF"},
        {"\xE0\x9F\xBF", "overlong three bytes"},
        {"\xC1\xBF", "overlong two bytes"},
        {"\xF0\x9F\x98", "four bytes cut short"},
        {"\xE2\x82", "three bytes cut short"},
        {"\x80", "stray continuation"},
        {"\xF8\x88\x80\x80\x80", "five-byte form"},
        {"\xFF", "never in UTF-8"},
        {"\x00", "zero byte: the text ends"},
    };
    // Fillers of mixed lengths put the four-byte leads of the text around the sequence at every
    // position of a step too.
    const struct {
        const char *bytes;
        const char *why;
    } fillers[] = {
        {"a", "ASCII"},
        {"\xD0\x96", "two bytes"},
        {"\xE4\xB8\xAD", "three bytes"},
        {"\xF0\x9F\x8C\x8D", "four bytes"},
        // Four-byte characters whose leads fall on the last bytes of a 64-byte block (61, 62,
        // 63, and 126 in the second), so that they end in the next block.
        {"a\xF0\x9F\x8C\x8D", "four bytes from 61 and 126"},
        {"ab\xF0\x9F\x8C\x8D", "four bytes from 62"},
        {"\xF0\x9F\x8C\x8D...", "four bytes from 63"},
        {"\xE4\xB8\xAD\xF0\x9F\x8C\x8D\xD0\x96", "three, four and two bytes"},
    };
    for (const auto &filler : fillers) {
        for (const auto &sequence : sequences) {
            for (std::size_t at = 0; at < 140; ++at) {
                std::string text;
                while (text.size() < at)
                    text += filler.bytes;
                const std::size_t where = text.size();
                text += sequence.bytes[0] == 0 ? std::string(1, '\0') : sequence.bytes;
                while (text.size() < 200)
                    text += filler.bytes;
                std::u16string plain;
                const std::size_t plainConsumed =
                    korvane::appendUtf16FromUtf8Plain(text.data(), text.size(), plain);
                // Cut at every length near the sequence too, so that it also meets the end.
                for (std::size_t size : {text.size(), where + 1, where + 2, where + 3}) {
                    if (size > text.size()) continue;
                    std::u16string plainCut;
                    const std::size_t cutConsumed =
                        korvane::appendUtf16FromUtf8Plain(text.data(), size, plainCut);
                    forEachUtfLevel([&](int level) {
                        const PlacedBytes in(
                            std::vector<uint8_t>(text.begin(), text.begin() + long(size)), 0);
                        std::u16string fast;
                        ASSERT_EQ(korvane::appendUtf16FromUtf8(
                                      reinterpret_cast<const char *>(in.data()), size, fast),
                                  size == text.size() ? plainConsumed : cutConsumed);
                        ASSERT_EQ(fast, size == text.size() ? plain : plainCut)
                            << sequence.why << " at " << where << " of " << size << " in "
                            << filler.why << ", level " << level;
                    });
                }
            }
        }
    }
}

// Surrogates, paired and not, at every offset around the kernels' steps, inside text of one
// kind.
TEST(FastPaths, Utf16SurrogatesAcrossStepBoundariesMatchPlain) {
    const struct {
        std::u16string units;
        const char *why;
    } cases[] = {
        {u"\xD83D\xDE00", "pair"},
        {u"\xD83D", "lone high"},
        {u"\xDE00", "lone low"},
        {u"\xDE00\xD83D", "low then high"},
        {u"\xD83D\xD83D\xDE00", "high, then a pair"},
        {u"\xD83D\xDE00\xDE00", "pair, then a low"},
        {u"\xD800\xDC00", "lowest pair"},
        {u"\xDBFF\xDFFF", "highest pair"},
        {u"\xD83D\xD83D", "two highs"},
        {u"\xDE00\xDE00", "two lows"},
        {u"\xD83D\xDE00\xD83D\xDE01", "two pairs"},
        {u"\xD83D"
         u"a",
         "lone high, then ASCII"},
        {std::u16string(1, u'\0'), "zero unit"},
    };
    // Fillers of pairs, alone and among other units, put the pairs of the text around the case
    // at every position of a step too.
    const std::u16string fillers[] = {u"a",
                                      u"\x416",
                                      u"\x4E2D",
                                      u"\xFFFF",
                                      u"\xD83C\xDF0D",
                                      u"a\xD83C\xDF0D",
                                      u"\x4E2D\xD83C\xDF0D\x416\x416"};
    for (const std::u16string &filler : fillers) {
        for (const auto &c : cases) {
            // 100 units end in the masked steps of the end; 200 keep whole-vector steps on
            // both sides of every offset.
            for (std::size_t at = 0; at < 72; ++at) {
                for (std::size_t length : {100u, 200u}) {
                    std::u16string text;
                    while (text.size() < at)
                        text += filler;
                    const std::size_t where = text.size();
                    text += c.units;
                    while (text.size() < length)
                        text += filler;
                    for (std::size_t size : {text.size(), where + 1, where + 2}) {
                        std::string plain;
                        korvane::appendUtf8FromUtf16Plain(text.data(), size, plain);
                        forEachUtfLevel([&](int level) {
                            const Placed<char16_t> in(
                                std::vector<char16_t>(text.begin(), text.begin() + long(size)), 0);
                            ASSERT_EQ(korvane::utf8LengthOfUtf16(in.data(), size), plain.size())
                                << c.why << " at " << where << " of " << size << ", level "
                                << level;
                            std::unique_ptr<char[]> out(new char[plain.size() + 1]);
                            const std::size_t n =
                                korvane::utf8FromUtf16(in.data(), size, out.get());
                            ASSERT_EQ(std::string(out.get(), n), plain)
                                << c.why << " at " << where << " of " << size << ", level "
                                << level;
                        });
                    }
                }
            }
        }
    }
}

// Long texts of each kind, whole: the kernels' steady state and the hand-overs between them.
TEST(FastPaths, LongTextsConvertAsThePlainLoops) {
    for (uint32_t seed = 100; seed < 112; ++seed) {
        const std::vector<char16_t> units = randomUnits(50000 + seed, seed);
        std::string plain8;
        korvane::appendUtf8FromUtf16Plain(units.data(), units.size(), plain8);
        const std::vector<uint8_t> bytes = randomUtf8(60000 + seed, seed);
        std::u16string plain16;
        korvane::appendUtf16FromUtf8Plain(reinterpret_cast<const char *>(bytes.data()),
                                          bytes.size(), plain16);
        forEachUtfLevel([&](int level) {
            std::string fast8;
            korvane::appendUtf8FromUtf16(units.data(), units.size(), fast8);
            EXPECT_EQ(fast8, plain8) << "level " << level << " seed " << seed;
            std::u16string fast16;
            korvane::appendUtf16FromUtf8(reinterpret_cast<const char *>(bytes.data()), bytes.size(),
                                         fast16);
            EXPECT_EQ(fast16, plain16) << "level " << level << " seed " << seed;
        });
    }
}

// The UTF-8 length sums the extra bytes of the units in 16-bit lanes and adds them up every so
// many steps; texts long enough for several rounds at every width, of the units that add the
// most a step.
TEST(FastPaths, Utf8LengthOfLongTextsAddsUpEveryRound) {
    struct Case {
        std::u16string repeated;
        const char *why;
    };
    const Case cases[] = {
        {u"\u4E00", "three bytes a unit: the most a lane gains a step"},
        {u"\U0001F600", "pairs: three and three, two less"},
        {u"\U0001F600\u4E00", "pairs at odd places, split by the step boundaries"},
    };
    for (const Case &c : cases) {
        std::u16string text;
        while (text.size() < 1200001)
            text += c.repeated;
        std::string plain;
        korvane::appendUtf8FromUtf16Plain(text.data(), text.size(), plain);
        forEachUtfLevel([&](int level) {
            EXPECT_EQ(korvane::utf8LengthOfUtf16(text.data(), text.size()), plain.size())
                << c.why << ", level " << level;
        });
    }
}

}  // namespace
