// HREF escape: a URL made ready for an href attribute value. Safe bytes are copied, "&" and
// the apostrophe become references, every other byte is percent-encoded.
#include "escaping/href_escape.h"

#include "escaping/buffer_append.h"
#include "escaping/engine.h"
#include "escaping/split_rules.h"
#include "korvane/escaping.h"

namespace korvane {
namespace {

struct HrefEscape : EscaperDefaults,
                    BlocksBy<&EscapeKernels::percent_encode, HREF_ENCODING>,
                    StopsAt<HREF_UNSAFE_BYTES> {
    static constexpr const StopTexts &kTexts = HREF_ENCODING.texts;
    static uint64_t put_stop(mox_buf *ob, const uint8_t *src, uint64_t j, uint64_t) {
        const HrefText text = href_text(src[j]);
        put_bytes(ob, text.bytes, text.length);
        return j + 1;
    }
};

}  // namespace
}  // namespace korvane

// Each byte is decided by itself.
KORVANE_ESCAPER_ENTRY_POINTS(escape, href, korvane::HrefEscape, korvane::pieces::whole_piece)
