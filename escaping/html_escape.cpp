// HTML escape: the five markup characters, and the slash in secure mode, become references.
#include "escaping/html_escape.h"

#include "escaping/buffer_append.h"
#include "escaping/engine.h"
#include "escaping/split_rules.h"
#include "korvane/escaping.h"

namespace korvane {
namespace {

// The slash is a stop in both modes (without `secure` it is written as it is, but the input
// still counts as changed); the block kernels without `secure` copy it with the runs.
template <bool Secure>
struct HtmlEscape
    : EscaperDefaults,
      BlocksBy<&EscapeKernels::copy_texts, Secure ? HTML_TEXTS_SECURE : HTML_TEXTS_SLASH_KEPT>,
      StopsAt<HTML_SPECIAL_BYTES> {
    static constexpr const StopTexts &kTexts = Secure ? HTML_TEXTS_SECURE : HTML_TEXTS_SLASH_KEPT;
    static uint64_t put_stop(mox_buf *ob, const uint8_t *src, uint64_t j, uint64_t) {
        const std::string_view text = html_text_of_class(HTML_ESCAPE_TABLE[src[j]], Secure);
        if (text.size() == 1) {
            put_byte(ob, static_cast<uint8_t>(text[0]));
        } else {
            put_bytes(ob, text.data(), text.size());
        }
        return j + 1;
    }
};

}  // namespace
}  // namespace korvane

extern "C" {

int korvane_escape_html0(mox_buf *ob, const uint8_t *src, uint64_t size, int secure) {
    using namespace korvane;
    return secure != 0 ? run_escaper<HtmlEscape<true>>(ob, src, size)
                       : run_escaper<HtmlEscape<false>>(ob, src, size);
}

int korvane_escape_html(mox_buf *ob, const uint8_t *src, uint64_t size) {
    return korvane_escape_html0(ob, src, size, 1);
}

// Each byte is decided by itself, in either mode.
uint64_t korvane_escape_html_prefix(const uint8_t *src, uint64_t size) {
    return korvane::pieces::whole_piece(src, size);
}

}  // extern "C"
