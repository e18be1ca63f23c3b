// The escaper policy of the unescapers of character references (HTML, HTML5): they stop at "&"
// alone and differ only in their reader and the longest text a reference gives. Internal to the
// library.
#ifndef KORVANE_ESCAPING_REFERENCE_UNESCAPE_H
#define KORVANE_ESCAPING_REFERENCE_UNESCAPE_H

#include <cstdint>

#include "escaping/buffer_append.h"
#include "escaping/engine.h"
#include "escaping/html_unescape.h"
#include "escaping/kernels.h"

namespace korvane {

// The reader of one reference at the "&" at src[a]: writes its text to `out` and the position
// after it to `next`, and returns the text's length.
using ReferenceReader = uint8_t (*)(const uint8_t *src, uint64_t a, uint64_t size, uint8_t *out,
                                    uint64_t *next);

// `Unescaping`: the block kernels' view (every "&" a stop, read by the texts' reader); `Read`:
// the reader at a stop; `kTextMax`: the most bytes its text has. Every argument is known at
// compile time, so the policy's operations are direct calls and loads, as they would be written
// out for each unescaper.
template <const ReferenceUnescaping &Unescaping, ReferenceReader Read, uint8_t kTextMax>
struct ReferenceUnescape : UnescaperDefaults,
                           BlocksBy<&EscapeKernels::unescape_references, Unescaping>,
                           StopsAt<HTML_AMPERSANDS> {
    // One byte is appended on its own, several with one append.
    static uint64_t put_stop(mox_buf *ob, const uint8_t *src, uint64_t a, uint64_t size) {
        uint8_t text[kTextMax];
        uint64_t next;
        const uint8_t n = Read(src, a, size, text, &next);
        if (n == 1) {
            put_byte(ob, text[0]);
        } else {
            put_bytes(ob, text, n);
        }
        return next;
    }
};

}  // namespace korvane

#endif
