// HTML5 unescape: character references in text content as the HTML standard's tokenizer reads
// them. Numeric references with or without ";" and with the standard's replacements, and the
// named references of the standard's table, the longest name that the text begins with, the
// legacy names without ";" among them; everything else is copied.
#include "escaping/engine.h"
#include "escaping/html_unescape.h"
#include "escaping/reference_unescape.h"
#include "escaping/references/html5.h"
#include "korvane/escaping.h"

namespace korvane {
namespace {

// The reader of the block kernels; a function of this file, so that its address is known at
// compile time.
uint8_t read_reference(const uint8_t *src, uint64_t a, uint64_t size, uint8_t *out,
                       uint64_t *next) {
    return html5_reference::reference_stop_flat(src, a, size, out, next);
}

constexpr ReferenceUnescaping kUnescaping = {make_stop_reader(HTML_AMPERSANDS, read_reference),
                                             References::kHtml5};

// A reference gives at most two characters of four bytes.
using Html5Unescape = ReferenceUnescape<kUnescaping, html5_reference::reference_stop, 8>;

}  // namespace
}  // namespace korvane

extern "C" {

int korvane_unescape_html5(mox_buf *ob, const uint8_t *src, uint64_t size) {
    return korvane::run_escaper<korvane::Html5Unescape>(ob, src, size);
}

}  // extern "C"
