// HTML unescape: numeric character references and the named references of the entity table
// become the UTF-8 of their characters; everything else is copied.
#include <cstring>

#include "escaping/engine.h"
#include "escaping/html_entities.h"
#include "escaping/html_unescape.h"
#include "escaping/reference_unescape.h"
#include "escaping/references/html.h"
#include "escaping/split_rules.h"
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

// The texts call the flat reader through their pointer; the block kernels compile it into
// their loop.
constexpr ReferenceUnescaping kUnescaping = {
    make_stop_reader(HTML_AMPERSANDS, html_reference::reference_stop_flat), References::kHtml};

// A reference gives at most one character of four bytes. The texts also serve the rest of a
// short input.
struct HtmlUnescape : ReferenceUnescape<kUnescaping, html_reference::reference_stop, 4> {
    static constexpr const StopTexts &kTexts = kUnescaping.texts;
};

// ---- Input in pieces: the split rule (see escaping/split_rules.h) -----------------------------

using namespace pieces;

static_assert(HTML_UNESCAPE_TABLE[kAmpersand] == 1 && count_nonzero(HTML_UNESCAPE_TABLE) == 1);
inline constexpr uint8_t kSpace = ' ';

// The named reading looks at the first bytes after the "&" only: a name of up to the longest
// entity name and its ";".
inline constexpr uint64_t kNamedWindow = 9;
static_assert(kNamedWindow == HTML_ENTITY_MAX_LENGTH + 1);

// No entity name begins with "#", holds a ";" or a space, or holds an "&": so a numeric
// reference never reads as a named one, a name ends at the first ";" or space, and every "&"
// of the input starts a decision of its own (recognised references hold no "&").
constexpr bool entity_names_are_plain() {
    for (const html_entity &e : wordlist) {
        if (e.name == nullptr) continue;
        if (e.name[0] == kNumberSign) return false;
        for (const char *c = e.name; *c != '\0'; ++c) {
            const auto b = static_cast<uint8_t>(*c);
            if (b == kSemicolon || b == kSpace || b == kAmpersand) return false;
        }
    }
    return true;
}
static_assert(entity_names_are_plain());

// True when the `n` bytes are the start of some entity name (1 <= n <= the longest name).
bool starts_an_entity_name(const uint8_t *s, uint64_t n) {
    for (uint32_t slot = 0; slot < HTML_ENTITY_SLOTS; ++slot) {
        if (lengthtable[slot] >= n && std::memcmp(wordlist[slot].name, s, n) == 0) return true;
    }
    return false;
}

// Whether the reading of the "&" before `s` (with `n` bytes after it in the piece) is the same
// for every text that may follow the piece.
bool reference_settled(const uint8_t *s, uint64_t n) {
    if (n == 0) return false;  // a lone "&" at the end may begin anything
    // "#", then decimal digits, or "x"/"X" and hex digits, then ";": settled by the first byte
    // after the digits, reference or not. Any number of digits may come.
    if (s[0] == kNumberSign) return !number_reaches_end(s + 1, n - 1);
    // A name: settled once the window lies in the piece, or a ";" or space inside it ends the
    // attempt. Before that only a name that may still be completed can change the reading.
    if (n >= kNamedWindow) return true;
    for (uint64_t j = 2; j < n; ++j) {
        if (s[j] == kSemicolon || s[j] == kSpace) return true;
    }
    return !starts_an_entity_name(s, n);
}

// The "&" whose numeric reference runs with its digits to the end of the piece, if any (it may
// lie far back: a number may have any count of digits), or `size`.
uint64_t numeric_reference_at_end(const uint8_t *src, uint64_t size) {
    uint64_t p = size;
    while (p > 0 && is_hex_digit(src[p - 1]))
        --p;
    if (p >= 2 && src[p - 1] == kNumberSign && src[p - 2] == kAmpersand) return p - 2;
    if (p >= 3 && is_hex_mark(src[p - 1]) && src[p - 2] == kNumberSign &&
        src[p - 3] == kAmpersand) {
        return p - 3;
    }
    return size;
}

uint64_t html_unescape_prefix(const uint8_t *src, uint64_t size) {
    // The first "&" whose reading may still change. A named reading is settled within the
    // window after its "&", so only the last ones can wait, and the one numeric reference whose
    // digits reach the end.
    uint64_t cut = size;
    const uint64_t numeric = numeric_reference_at_end(src, size);
    if (numeric < size && !reference_settled(src + numeric + 1, size - numeric - 1)) cut = numeric;
    for (uint64_t a = size > kNamedWindow ? size - kNamedWindow : 0; a < cut; ++a) {
        if (src[a] == kAmpersand && !reference_settled(src + a + 1, size - a - 1)) return a;
    }
    return cut;
}

}  // namespace
}  // namespace korvane

KORVANE_ESCAPER_ENTRY_POINTS(unescape, html, korvane::HtmlUnescape, korvane::html_unescape_prefix)
