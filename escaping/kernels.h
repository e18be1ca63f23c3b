// The named kernel operations of the escaping library, one per block job, and the description
// each one reads. Every description is derived at compile time from the escaper's own table
// (the escaper's header makes it), so an escaper is described once.
//
// A block operation escapes whole blocks of input from position `i` on, where the output buffer
// has room to spare: it stores the runs with full-width moves and writes each stop's output
// without a call or a growth check per stop. It hands back near the end of the input or of the
// buffer's room, with everything before the position it returns written exactly as the
// escaper's own loop would have appended it, so the escaper goes on from there. It never grows
// the buffer, and returns `i` itself when it does nothing. `i` may be any position, 0 included:
// an operation that looks at the byte before a stop starts its blocks where that byte exists.
//
// A level (dispatch.h) is a set of these operations, looked up once per escaper call; the plain
// level's block operations do nothing and its scan is scan_next_plain. A block operation works
// over pointers into the output (BlockOperation below); the engine alone keeps the buffer.
#ifndef KORVANE_ESCAPING_KERNELS_H
#define KORVANE_ESCAPING_KERNELS_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "dispatch/dispatch.h"
#include "escaping/scan.h"
#include "korvane/escaping.h"

namespace korvane {

// Called where a description does not fit its kernel: a call of a function that is not
// constexpr stops the compile-time derivation with an error that names this function.
inline void kernel_description_does_not_fit() {}

// ---- Copy with replacement texts ----------------------------------------------------------------

// Output of one stop: up to 7 bytes, kept with their number in the eighth, so that one 8-byte
// load gives both (the kernels store all eight; what follows overwrites the number).
inline constexpr std::size_t kStopTextMax = 7;
inline constexpr uint8_t kStopNeedsReader = 0xFF;

// A stop whose output depends on its neighbours: writes at most 8 bytes to `out` (which has
// room for 16), sets `*next` to the position after the bytes the stop consumed (more than `j`),
// and returns the number of bytes written. May read any input byte below `size`.
using StopReader = uint8_t (*)(const uint8_t *src, uint64_t j, uint64_t size, uint8_t *out,
                               uint64_t *next);

// Runs are copied; each stop byte is written as its text, or by `reader` where its text is
// marked kStopNeedsReader. A byte that is not a stop has itself as its text, so that a kernel may
// write any byte through the table; `filler` is such a byte (`has_filler` false when every byte
// is a stop).
struct StopTexts {
    const ScanSet *stops;
    uint8_t text[256][8];
    StopReader reader;  // null when every stop has a text
    bool has_reader;    // reader is set (known at compile time without comparing it with null)
    bool has_filler;
    uint8_t filler;
};

// The texts of the stops of `stops`: `text_of(b)` (anything with size() and operator[]: a
// string_view, an array of chars) for each, or the reader's where `read(b)`.
// `has_reader`: whether `reader` is set, said by the caller, so that a reader that is an inline
// function need not be compared with null at compile time (GCC refuses that where the function
// may be a weak symbol).
template <typename TextOf, typename Read>
constexpr StopTexts make_stop_texts_with(const ScanSet &stops, TextOf text_of, StopReader reader,
                                         bool has_reader, Read read) {
    StopTexts t{};
    t.stops = &stops;
    t.reader = reader;
    t.has_reader = has_reader;
    for (unsigned b = 0; b < 256; ++b) {
        const auto byte = static_cast<uint8_t>(b);
        if (stops.stop[b] == 0) {
            t.text[b][0] = byte;
            t.text[b][kStopTextMax] = 1;
            if (!t.has_filler) t.filler = byte;
            t.has_filler = true;
            continue;
        }
        if (read(byte)) {
            if (!has_reader) kernel_description_does_not_fit();
            t.text[b][kStopTextMax] = kStopNeedsReader;
            continue;
        }
        const auto text = text_of(byte);
        if (text.size() > kStopTextMax) kernel_description_does_not_fit();
        t.text[b][kStopTextMax] = static_cast<uint8_t>(text.size());
        for (std::size_t k = 0; k < text.size(); ++k)
            t.text[b][k] = static_cast<uint8_t>(text[k]);
    }
    return t;
}

template <typename TextOf, typename Read>
constexpr StopTexts make_stop_texts(const ScanSet &stops, TextOf text_of, StopReader reader,
                                    Read read) {
    return make_stop_texts_with(stops, text_of, reader, reader != nullptr, read);
}

template <typename TextOf>
constexpr StopTexts make_stop_texts(const ScanSet &stops, TextOf text_of) {
    return make_stop_texts(stops, text_of, nullptr, [](uint8_t) { return false; });
}

// Every stop read by `reader`.
constexpr StopTexts make_stop_reader(const ScanSet &stops, StopReader reader) {
    return make_stop_texts_with(
        stops, [](uint8_t) { return std::array<char, 0>{}; }, reader, true,
        [](uint8_t) { return true; });
}

// ---- Percent-encoding
// -----------------------------------------------------------------------------

// Read off an escaper's texts: every stop is written as "%" and two digits of `hex` for its
// value, except at most one byte written as a single other byte (a space as "+") and the
// `others`, written by their texts alone (an HTML reference). Blocks dense with stops and free of
// the others are then encoded 16 bytes at a time (64 at the AVX-512 level); the rest are taken
// stop by stop, by the texts.
struct PercentEncoding {
    StopTexts texts;  // for blocks with few stops, and those with others
    uint8_t hex[16];  // by value; a value no stop's digit has is never used
    uint8_t short_count;
    uint8_t short_from;
    uint8_t short_to;
    uint16_t other_count;  // members of `others`
    ScanSet others;
};

constexpr PercentEncoding make_percent_encoding(const StopTexts &texts) {
    PercentEncoding e{};
    e.texts = texts;
    ByteTable other{};
    bool known[16]{};
    const auto digit = [&](unsigned value, uint8_t d) {
        if (known[value] && e.hex[value] != d) kernel_description_does_not_fit();
        known[value] = true;
        e.hex[value] = d;
    };
    for (unsigned b = 0; b < 256; ++b) {
        if (texts.stops->stop[b] == 0) continue;
        const uint8_t *t = texts.text[b];
        if (t[kStopTextMax] == 1) {
            if (e.short_count != 0) kernel_description_does_not_fit();
            e.short_count = 1;
            e.short_from = static_cast<uint8_t>(b);
            e.short_to = t[0];
        } else if (t[kStopTextMax] == 3 && t[0] == '%') {
            digit(b >> 4, t[1]);
            digit(b & 15, t[2]);
        } else if (t[kStopTextMax] != kStopNeedsReader) {
            other[b] = 1;
        } else {
            kernel_description_does_not_fit();
        }
    }
    e.other_count = static_cast<uint16_t>(count_nonzero(other));
    e.others = make_scan_set(other, [](uint8_t v) { return v != 0; });
    return e;
}

// ---- Percent-decoding
// -----------------------------------------------------------------------------

// `escape` ("%") followed by two bytes of `hex_digits` becomes the byte they stand for, each
// digit worth hex_digit_value_of; at most one byte (`space_from`, "+" in URL mode) is read as a
// space. The texts have the escape byte read by a reader and the space byte as " ". Blocks with
// many stops are then decoded 16 bytes at a time.
struct PercentDecoding {
    StopTexts texts;
    const ScanSet *hex_digits;
    uint8_t escape;
    uint8_t space_count;
    uint8_t space_from;
};

// The value of a hex digit (0-9, A-F, a-f) as the decoding kernels compute it: its low four
// bits, plus 9 for a letter.
constexpr uint8_t hex_digit_value_of(uint8_t digit) {
    return static_cast<uint8_t>((digit & 0x0F) + ((digit & 0x40) != 0 ? 9 : 0));
}

constexpr PercentDecoding make_percent_decoding(const StopTexts &texts, const ScanSet &hex_digits,
                                                const ByteTable &digit_values) {
    PercentDecoding d{};
    d.texts = texts;
    d.hex_digits = &hex_digits;
    unsigned escapes = 0;
    for (unsigned b = 0; b < 256; ++b) {
        if (hex_digits.stop[b] != 0 &&
            digit_values[b] != hex_digit_value_of(static_cast<uint8_t>(b))) {
            kernel_description_does_not_fit();
        }
        if (texts.stops->stop[b] == 0) continue;
        const uint8_t *t = texts.text[b];
        if (t[kStopTextMax] == kStopNeedsReader) {
            ++escapes;
            d.escape = static_cast<uint8_t>(b);
        } else if (t[kStopTextMax] == 1 && t[0] == ' ' && d.space_count == 0) {
            d.space_count = 1;
            d.space_from = static_cast<uint8_t>(b);
        } else {
            kernel_description_does_not_fit();
        }
    }
    if (escapes != 1 || hex_digits.stop[d.escape] != 0) kernel_description_does_not_fit();
    return d;
}

// ---- Backslash escaping -------------------------------------------------------------------------

// The bytes of `always` become a backslash and their letter (the byte itself, or
// `letter_of_breaks` for `line_feed` and `carriage_return`); those of `after_trigger` do so
// after a `trigger` byte and stay as they are elsewhere; a line feed after a carriage return
// goes with it. The texts: fixed where the byte alone decides, a reader for the rest. Dense
// blocks are then escaped 16 bytes at a time; the byte before each block is read, so the
// kernel starts its blocks at position 1 or later.
struct BackslashEscaping {
    StopTexts texts;
    const ScanSet *always;
    const ScanSet *after_trigger;
    uint8_t trigger;
    uint8_t line_feed;
    uint8_t carriage_return;
    uint8_t letter_of_breaks;
};

// ---- XML
// ------------------------------------------------------------------------------------------

// The texts of the ASCII stops (every byte that is not simply copied is a stop); well-formed
// UTF-8 of XML characters the kernel checks and copies itself, and it hands everything else
// back to the escaper.
struct XmlEscaping {
    StopTexts texts;
};

// ---- Unescaping character references ------------------------------------------------------------

// Whose references an unescaper reads: the block kernels compile that reader
// (escaping/references/) into their loop, where the escaper's own loop calls it through the
// texts.
enum class References : uint8_t { kHtml, kHtml5 };

// Every stop is an "&", read by the texts' reader, the reader of `references`.
struct ReferenceUnescaping {
    StopTexts texts;
    References references;
};

// ---- A level ------------------------------------------------------------------------------------

// Where a block operation got to: the first input byte it has not written, and the end of its
// output.
struct BlockEnd {
    uint64_t in;
    uint8_t *out;
};

// A block operation writes from `out` on, and never past `out_end` (the end of the buffer's
// room, the terminator's byte included: the engine writes the terminator after it). It reads
// the buffer through these alone; the engine sets the buffer's length from the end it returns.
template <class Description>
using BlockOperation = BlockEnd (*)(const Description &d, const uint8_t *src, uint64_t i,
                                    uint64_t size, uint8_t *out, uint8_t *out_end);

// The block jobs, each with the description it reads: the one list that the kernel sets, their
// prototypes in each level's namespace and each level's set are made from.
#define KORVANE_ESCAPE_JOBS(X)             \
    X(copy_texts, StopTexts)               \
    X(percent_encode, PercentEncoding)     \
    X(percent_decode, PercentDecoding)     \
    X(backslash_escape, BackslashEscaping) \
    X(xml, XmlEscaping)                    \
    X(unescape_references, ReferenceUnescaping)

// Input a block operation needs from its position on before it takes a block, at every level
// (two of its blocks, and a block is at least 32 bytes): with less the escaper's loop, which
// would get its position back, does not call it.
inline constexpr uint64_t kBlocksMinInput = 64;

// A scan that goes on for at most kScanByTableBytes bytes is taken by the table loop alone
// (below one SSE2 vector the vector kernels end there too, after a call per level), and a
// longer one looks at its first kScanByTableFirst bytes by the table: the stop after a stop is
// often near (dense texts, short texts), and there the loop finds it before a vector kernel
// would have set up its constants. Which path finds a stop never changes the position found.
inline constexpr uint64_t kScanByTableBytes = 16;
inline constexpr uint64_t kScanByTableFirst = 4;

// A level's scan: the vector kernel, called past the table loop's first bytes.
struct ScanKernel {
    uint64_t (*vector)(const ScanSet &set, const uint8_t *src, uint64_t i, uint64_t size);

    // First position at or after `i` whose byte is in the set, or `size`.
    uint64_t operator()(const ScanSet &set, const uint8_t *src, uint64_t i, uint64_t size) const {
        if (size - i <= kScanByTableBytes) return scan_next_plain(set, src, i, size);
        for (const uint64_t first = i + kScanByTableFirst; i < first; ++i) {
            if (set.stop[src[i]] != 0) return i;
        }
        return vector(set, src, i, size);
    }
};

struct EscapeKernels {
    int level;
    // First position at or after `i` whose byte is in the set, or `size`.
    ScanKernel scan;
#define KORVANE_ESCAPE_JOB_MEMBER(job, Description) BlockOperation<Description> job;
    KORVANE_ESCAPE_JOBS(KORVANE_ESCAPE_JOB_MEMBER)
#undef KORVANE_ESCAPE_JOB_MEMBER
};

// The prototypes of a level's kernels and its set, in the level's namespace.
#define KORVANE_ESCAPE_JOB_PROTOTYPE(job, Description)                                \
    BlockEnd job(const Description &d, const uint8_t *src, uint64_t i, uint64_t size, \
                 uint8_t *out, uint8_t *out_end);
#define KORVANE_ESCAPE_LEVEL_PROTOTYPES                                               \
    uint64_t scan(const ScanSet &set, const uint8_t *src, uint64_t i, uint64_t size); \
    KORVANE_ESCAPE_JOBS(KORVANE_ESCAPE_JOB_PROTOTYPE)                                 \
    extern const EscapeKernels kKernels;

// A level's set, from the kernels of the namespace it is made in.
#define KORVANE_ESCAPE_JOB_ENTRY(job, Description) job,
#define KORVANE_ESCAPE_LEVEL_SET(level) \
    KORVANE_ESCAPE_LEVEL_PROTOTYPES     \
    const EscapeKernels kKernels = {level, {scan}, KORVANE_ESCAPE_JOBS(KORVANE_ESCAPE_JOB_ENTRY)}

// The levels' namespaces: korvane::kernels::plain, and those of the architecture (sse2, avx2,
// avx512; neon).
namespace kernels::plain {
KORVANE_ESCAPE_LEVEL_PROTOTYPES
}  // namespace kernels::plain

// The escaping kernels of every level this build has (made by the file of the architecture's
// highest level: kernels/avx512.cpp, kernels/neon.cpp, or kernels/portable.cpp).
extern const dispatch::LevelTable<EscapeKernels> ESCAPE_KERNELS;

// The set of the level in effect.
inline const EscapeKernels &escape_kernels() {
    return ESCAPE_KERNELS.active();
}

// First position at or after `i` whose byte is in the set, or `size`, by the level in effect.
inline uint64_t scan_next(const ScanSet &set, const uint8_t *src, uint64_t i, uint64_t size) {
    return escape_kernels().scan(set, src, i, size);
}

}  // namespace korvane

#endif
