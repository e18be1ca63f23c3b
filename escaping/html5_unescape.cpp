// HTML5 unescape: character references in text content as the HTML standard's tokenizer reads
// them. Numeric references with or without ";" and with the standard's replacements, and the
// named references of the standard's table, the longest name that the text begins with, the
// legacy names without ";" among them; everything else is copied.
#include "escaping/engine.h"
#include "escaping/html_unescape.h"
#include "escaping/reference_unescape.h"
#include "escaping/references/html5.h"
#include "escaping/split_rules.h"
#include "korvane/escaping.h"

namespace korvane {
namespace {

// The texts call the flat reader through their pointer; the block kernels compile it into
// their loop.
constexpr ReferenceUnescaping kUnescaping = {
    make_stop_reader(HTML_AMPERSANDS, html5_reference::reference_stop_flat), References::kHtml5};

// A reference gives at most two characters of four bytes.
using Html5Unescape = ReferenceUnescape<kUnescaping, html5_reference::reference_stop, 8>;

// ---- Input in pieces: the split rule (see escaping/split_rules.h) -----------------------------

using namespace pieces;

// A reading looks at the bytes after its "&" up to the first one that is no letter or digit (a
// number's digits, the "x" of a hex number and a name are all letters and digits), and at that
// byte, which ends it. So only the last "&" of a piece can still wait for the next piece: the
// reading of any other one ends at the latest at the next "&".
static_assert(!html5::is_name_byte(kAmpersand) && !html5::is_name_byte(kNumberSign) &&
              !html5::is_name_byte(kSemicolon));
static_assert(html5::is_name_byte('x') && html5::is_name_byte('X'));

uint64_t html5_unescape_prefix(const uint8_t *src, uint64_t size) {
    uint64_t p = size;  // the letters and digits that reach the end start at p
    while (p > 0 && html5::is_name_byte(src[p - 1]))
        --p;
    const uint8_t *run = src + p;
    const uint64_t n = size - p;
    if (p >= 1 && src[p - 1] == kAmpersand) {
        // A name: it may still grow while it begins some name of the table.
        if (n == 0 || (n <= html5::HTML5_NAME_MAX && html5::begins_a_name(run, n))) return p - 1;
        return size;
    }
    // A number: its digits may go on, and its ";" may come. Settled by a byte after the digits
    // inside the piece.
    if (p >= 2 && src[p - 1] == kNumberSign && src[p - 2] == kAmpersand) {
        return number_reaches_end(run, n) ? p - 2 : size;
    }
    return size;
}

}  // namespace
}  // namespace korvane

KORVANE_ESCAPER_ENTRY_POINTS(unescape, html5, korvane::Html5Unescape,
                             korvane::html5_unescape_prefix)
