// URI and URL percent-encoding: escape with the mode's set of safe bytes, unescape "%XX" (and,
// in URL mode, "+" as a space).
#include "escaping/percent.h"

#include <string_view>

#include "escaping/buffer_append.h"
#include "escaping/engine.h"
#include "escaping/split_rules.h"
#include "korvane/escaping.h"

namespace korvane {
namespace {

template <PercentMode Mode>
struct PercentEscape
    : EscaperDefaults,
      BlocksBy<&EscapeKernels::percent_encode, Mode == kUrlMode ? URL_ENCODING : URI_ENCODING>,
      StopsAt<Mode == kUrlMode ? URL_UNSAFE_BYTES : URI_UNSAFE_BYTES> {
    static constexpr const StopTexts &kTexts =
        Mode == kUrlMode ? URL_ENCODING.texts : URI_ENCODING.texts;
    static uint64_t put_stop(mox_buf *ob, const uint8_t *src, uint64_t j, uint64_t) {
        const PercentText text = percent_escape_text(src[j], Mode);
        if (text.length == 1) {
            put_byte(ob, static_cast<uint8_t>(text.bytes[0]));
        } else {
            put_bytes(ob, text.bytes, text.length);
        }
        return j + 1;
    }
};

// The block kernels' view of unescaping: "%" by read_percent, and in URL mode "+" as a space.
uint8_t percent_stop(const uint8_t *src, uint64_t j, uint64_t size, uint8_t *out, uint64_t *next) {
    *next = read_percent(src, j, size, out);
    return 1;
}

constexpr PercentDecoding make_unescape_decoding(PercentMode mode) {
    const ByteTable &classes = mode == kUrlMode ? URL_UNESCAPE : URI_UNESCAPE;
    return make_percent_decoding(
        make_stop_texts(
            mode == kUrlMode ? URL_UNESCAPE_STOPS : URI_UNESCAPE_STOPS,
            [](uint8_t) { return std::string_view(" "); }, percent_stop,
            [&classes](uint8_t b) { return classes[b] == kUnescapeEscape; }),
        HEX_DIGITS, HEX_DIGIT_VALUE);
}
constexpr PercentDecoding kUriDecoding = make_unescape_decoding(kUriMode);
constexpr PercentDecoding kUrlDecoding = make_unescape_decoding(kUrlMode);

// Runs end at "%" only. In URL mode every run is appended whole and then the "+" this call
// appended with it become spaces; a "+" that an escape stands for ("%2B") stays. The scan for
// the run's end notes its first "+", from where the appended run is searched for them.
template <PercentMode Mode>
struct PercentUnescape
    : UnescaperDefaults,
      BlocksBy<&EscapeKernels::percent_decode, Mode == kUrlMode ? kUrlDecoding : kUriDecoding> {
    static constexpr bool kZeroWhenUnchanged = Mode == kUriMode;
    const uint8_t *first_plus = nullptr;  // in the run `next` found last, if it has one
    static constexpr const StopTexts &kTexts =
        Mode == kUrlMode ? kUrlDecoding.texts : kUriDecoding.texts;

    uint64_t next(const EscapeKernels &k, const uint8_t *src, uint64_t i, uint64_t size) {
        if constexpr (Mode == kUriMode) {
            return k.scan(URI_UNESCAPE_STOPS, src, i, size);
        } else {
            first_plus = nullptr;
            uint64_t j = k.scan(URL_UNESCAPE_STOPS, src, i, size);
            if (j < size && URL_UNESCAPE[src[j]] == kUnescapePlusSpace) {
                first_plus = src + j;
                j = k.scan(URI_UNESCAPE_STOPS, src, j + 1, size);
            }
            return j;
        }
    }
    void put_run(const EscapeKernels &k, mox_buf *ob, const uint8_t *run, uint64_t n) {
        const uint64_t from = ob->length;
        put_run_bytes(ob, run, n);
        if (Mode == kUrlMode && first_plus != nullptr) {
            auto *out = reinterpret_cast<uint8_t *>(ob->bytes);
            const uint64_t end = ob->length;  // short of from + n after a failed growth
            for (uint64_t p = from + static_cast<uint64_t>(first_plus - run); p < end;
                 p = k.scan(URL_PLUS_BYTES, out, p + 1, end)) {
                out[p] = ' ';
            }
        }
    }
    static uint64_t put_stop(mox_buf *ob, const uint8_t *src, uint64_t j, uint64_t size) {
        uint8_t decoded;
        const uint64_t next = read_percent(src, j, size, &decoded);
        put_byte(ob, decoded);
        return next;
    }
};

// ---- Input in pieces: the split rule (see escaping/split_rules.h) -----------------------------

using namespace pieces;

inline constexpr uint8_t kPercent = '%';
static_assert(URI_UNESCAPE[kPercent] == kUnescapeEscape &&
              URL_UNESCAPE[kPercent] == kUnescapeEscape);
static_assert(count_value(URI_UNESCAPE, kUnescapeEscape) == 1 &&
              count_value(URL_UNESCAPE, kUnescapeEscape) == 1);
// A hex digit is never "%": the digits of an escape never start one.
static_assert(HEX_DIGIT_VALUE[kPercent] == NOT_HEX_DIGIT);

// Unescaping in either mode: "%" with two hex digits is an escape, "%" with anything else a "%".
// Either needs the two bytes after the "%" inside the input.
uint64_t percent_prefix(const uint8_t *src, uint64_t size) {
    if (size >= 1 && src[size - 1] == kPercent) return size - 1;
    if (size >= 2 && src[size - 2] == kPercent && is_hex_digit(src[size - 1])) return size - 2;
    return size;
}

}  // namespace
}  // namespace korvane

// Escaping decides each byte by itself.
KORVANE_ESCAPER_ENTRY_POINTS(escape, uri, korvane::PercentEscape<korvane::kUriMode>,
                             korvane::pieces::whole_piece)
KORVANE_ESCAPER_ENTRY_POINTS(escape, url, korvane::PercentEscape<korvane::kUrlMode>,
                             korvane::pieces::whole_piece)
KORVANE_ESCAPER_ENTRY_POINTS(unescape, uri, korvane::PercentUnescape<korvane::kUriMode>,
                             korvane::percent_prefix)
KORVANE_ESCAPER_ENTRY_POINTS(unescape, url, korvane::PercentUnescape<korvane::kUrlMode>,
                             korvane::percent_prefix)
