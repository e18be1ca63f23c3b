// HTML unescape: numeric character references and the named references of the entity table
// become the UTF-8 of their characters; everything else is copied.
#include <cstring>

#include "escaping/engine.h"
#include "escaping/html_entities.h"
#include "escaping/html_unescape.h"
#include "escaping/reference_unescape.h"
#include "escaping/references/html.h"
#include "korvane/escaping.h"

namespace korvane {

uint32_t hash_entity(const char *str, uint32_t len) {
    const auto *s = reinterpret_cast<const uint8_t *>(str);
    uint32_t h = len;
    h += asso_values[s[1] + 1u];
    h += asso_values[s[0]];
    h += asso_values[s[len - 1]];
    if (len >= 3) h += asso_values[s[2]];
    if (len >= 5) h += asso_values[s[4]];
    return h;
}

const html_entity *find_entity(const char *str, uint32_t len) {
    if (len < HTML_ENTITY_MIN_LENGTH || len > HTML_ENTITY_MAX_LENGTH) return nullptr;
    const uint32_t h = hash_entity(str, len);
    if (h > HTML_ENTITY_MAX_HASH) return nullptr;
    if (lengthtable[h] != len) return nullptr;
    const html_entity &e = wordlist[h];
    if (e.name == nullptr || e.name[0] != str[0] || std::memcmp(e.name + 1, str + 1, len - 1) != 0)
        return nullptr;
    return &e;
}

namespace {

// The reader of the block kernels; a function of this file, so that its address is known at
// compile time.
uint8_t read_reference(const uint8_t *src, uint64_t a, uint64_t size, uint8_t *out,
                       uint64_t *next) {
    return html_reference::reference_stop_flat(src, a, size, out, next);
}

constexpr ReferenceUnescaping kUnescaping = {make_stop_reader(HTML_AMPERSANDS, read_reference),
                                             References::kHtml};

// A reference gives at most one character of four bytes. The texts also serve the rest of a
// short input.
struct HtmlUnescape : ReferenceUnescape<kUnescaping, html_reference::reference_stop, 4> {
    static constexpr const StopTexts &kTexts = kUnescaping.texts;
};

}  // namespace
}  // namespace korvane

extern "C" {

int korvane_unescape_html(mox_buf *ob, const uint8_t *src, uint64_t size) {
    return korvane::run_escaper<korvane::HtmlUnescape>(ob, src, size);
}

}  // extern "C"
