// Input in pieces: for every escaper and unescaper, and every place a text may be cut into a
// piece and the rest, escaping the piece's kept prefix (its prefix function's result), then the
// rest joined to what follows, gives exactly the output of the whole text; the same holds for a
// text fed in many small pieces, each joined to what the last one held back. What is held back
// stays within the bounds the header states.
#include <string>
#include <string_view>

#include "fuzz/fuzz_common.h"

using namespace korvane_fuzz;

namespace {

using Prefix = uint64_t (*)(const uint8_t *src, uint64_t size);

int escapeHtmlKeepingSlash(mox_buf *ob, const uint8_t *src, uint64_t size) {
    return korvane_escape_html0(ob, src, size, 0);
}

// The most a split rule holds back of a piece, by its escaper's C name, apart from the two
// cases with no bound: the digits of a numeric reference, and a row of cut-short sequences in
// XML. An escaper not named here may be split anywhere and holds back nothing.
constexpr uint64_t kNoBound = ~uint64_t{0};
struct HeldBack {
    std::string_view escaper;
    uint64_t most;
};
constexpr HeldBack kHeldBack[] = {
    {"unescape_uri", 2},          {"unescape_url", 2},      {"escape_js", 1},
    {"unescape_js", 1},           {"escape_xml", kNoBound}, {"unescape_html", kNoBound},
    {"unescape_html5", kNoBound},
};
constexpr uint64_t mostHeldBack(std::string_view escaper) {
    for (const HeldBack &h : kHeldBack) {
        if (h.escaper == escaper) return h.most;
    }
    return 0;
}

struct Function {
    Escaper escape;
    Prefix prefix;
    uint64_t most_held_back;
};

// Every escaper of the list, and the HTML escaper in both modes.
#define KORVANE_FUZZ_FUNCTION(escape, kind, name) \
    {escape, korvane_##kind##_##name##_prefix, mostHeldBack(#kind "_" #name)},
#define KORVANE_FUZZ_FUNCTIONS_none(kind, name) \
    KORVANE_FUZZ_FUNCTION(korvane_##kind##_##name, kind, name)
#define KORVANE_FUZZ_FUNCTIONS_secure(kind, name) \
    KORVANE_FUZZ_FUNCTIONS_none(kind, name)       \
        KORVANE_FUZZ_FUNCTION(escapeHtmlKeepingSlash, kind, name)
#define KORVANE_ESCAPER(kind, name, selector, command, option) \
    KORVANE_FUZZ_FUNCTIONS_##option(kind, name)
constexpr Function kFunctions[] = {
#include "korvane/escapers.def"
};
constexpr size_t kFunctionCount = sizeof kFunctions / sizeof kFunctions[0];

// Appends the text to use for `in` to `out`, as korvane_escape_or_copy does.
void append(mox_buf *out, const Function &f, std::string_view in) {
    FUZZ_CHECK(korvane_escape_or_copy(out, f.escape, bytesOf(in), in.size()) == 0);
}

std::string whole(const Function &f, std::string_view in) {
    mox_buf out;
    mox_buf_init(&out, 0);
    append(&out, f, in);
    std::string s(out.bytes, out.length);
    mox_buf_free(&out);
    return s;
}

uint64_t kept(const Function &f, std::string_view piece) {
    const uint64_t k = f.prefix(bytesOf(piece), piece.size());
    FUZZ_CHECK(k <= piece.size());
    const uint64_t held = piece.size() - k;
    if (f.most_held_back != kNoBound) FUZZ_CHECK(held <= f.most_held_back);
    // Where there is no fixed bound: past the window of a name, what is held back is one
    // number with its digits; in XML it starts at a lead byte.
    if (f.escape == korvane_unescape_html && held > 9) {
        FUZZ_CHECK(piece[k] == '&' && piece[k + 1] == '#');
        for (uint64_t i = k + 2; i < piece.size(); ++i)
            FUZZ_CHECK(hexValue(static_cast<unsigned char>(piece[i])) >= 0 ||
                       (i == k + 2 && (piece[i] == 'x' || piece[i] == 'X')));
    }
    // The HTML5 unescaper holds back its last "&" alone: past the longest name and its "&",
    // only a number, with its digits.
    if (f.escape == korvane_unescape_html5 && held > 0) {
        FUZZ_CHECK(piece[k] == '&' && piece.find('&', k + 1) == std::string_view::npos);
        if (held > 32) FUZZ_CHECK(piece[k + 1] == '#');
    }
    if (f.escape == korvane_escape_xml && held > 0) {
        const auto lead = static_cast<unsigned char>(piece[k]);
        FUZZ_CHECK(lead >= 0xC0 && lead <= 0xF7);
    }
    return k;
}

}  // namespace

// The first byte chooses the function, the second the size of the small pieces; the rest is
// the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const Function &f = kFunctions[data[0] % kFunctionCount];
    const size_t step = 1 + data[1] % 16;
    const std::string_view text(reinterpret_cast<const char *>(data) + 2, size - 2);
    const std::string expected = whole(f, text);

    // Every cut (at most 128 of them, spread over longer texts), into one buffer.
    const size_t stride = text.size() / 128 + 1;
    for (size_t cut = 0; cut <= text.size(); cut += stride) {
        const uint64_t k = kept(f, text.substr(0, cut));
        mox_buf out;
        mox_buf_init(&out, 0);
        append(&out, f, text.substr(0, k));
        append(&out, f, text.substr(k));
        FUZZ_CHECK(std::string_view(out.bytes, out.length) == expected);
        mox_buf_free(&out);
    }

    // Pieces of `step` bytes, each joined to what the last held back.
    mox_buf out;
    mox_buf_init(&out, 0);
    std::string carry;
    for (size_t at = 0; at < text.size(); at += step) {
        carry.append(text.substr(at, step));
        const uint64_t k = kept(f, carry);
        append(&out, f, std::string_view(carry).substr(0, k));
        carry.erase(0, k);
    }
    append(&out, f, carry);
    FUZZ_CHECK(std::string_view(out.bytes, out.length) == expected);
    mox_buf_free(&out);
    return 0;
}
