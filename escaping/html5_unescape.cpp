// HTML5 unescape: character references in text content as the HTML standard's tokenizer reads
// them. Numeric references with or without ";" and with the standard's replacements, and the
// named references of the standard's table, the longest name that the text begins with, the
// legacy names without ";" among them; everything else is copied.
#include "buffer_append.h"
#include "engine.h"
#include "html5_reference.h"
#include "html_unescape.h"
#include "korvane/escaping.h"

namespace korvane {
namespace {

using html5_reference::reference_stop;

// The reader of the copy with replacement texts, where a level has no HTML5 unescaping of its
// own; a function of this file, so that its address is known at compile time.
uint8_t read_reference(const uint8_t *src, uint64_t a, uint64_t size, uint8_t *out,
                       uint64_t *next) {
    return html5_reference::reference_stop_flat(src, a, size, out, next);
}

constexpr StopTexts kUnescapeTexts = make_stop_reader(HTML_AMPERSANDS, read_reference);

struct Html5Unescape : UnescaperDefaults {
    static uint64_t blocks(const EscapeKernels &k, mox_buf *ob, const uint8_t *src, uint64_t i,
                           uint64_t size) {
        if (k.unescape_html5 != nullptr) return k.unescape_html5(kUnescapeTexts, ob, src, i, size);
        return k.copy_texts(kUnescapeTexts, ob, src, i, size);
    }
    static uint64_t next(const EscapeKernels &k, const uint8_t *src, uint64_t i, uint64_t size) {
        return k.scan(HTML_AMPERSANDS, src, i, size);
    }
    // One byte is appended on its own, several with one append.
    static uint64_t put_stop(mox_buf *ob, const uint8_t *src, uint64_t a, uint64_t size) {
        uint8_t text[8];
        uint64_t next;
        const uint8_t n = reference_stop(src, a, size, text, &next);
        if (n == 1) {
            put_byte(ob, text[0]);
        } else {
            put_bytes(ob, text, n);
        }
        return next;
    }
};

}  // namespace
}  // namespace korvane

extern "C" {

int korvane_unescape_html5(mox_buf *ob, const uint8_t *src, uint64_t size) {
    return korvane::run_escaper<korvane::Html5Unescape>(ob, src, size);
}

}  // extern "C"
