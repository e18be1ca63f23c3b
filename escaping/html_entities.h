// The named character references that the HTML unescaper decodes, and their lookup.
//
// The tables come from tools/gen_html_entities.py (html_entities.inc): every name sits in the
// slot of wordlist that its hash gives, so a lookup is one hash, one length check and one
// comparison. Internal to the library; the C interface offers only the unescaper itself.
#ifndef KORVANE_ESCAPING_HTML_ENTITIES_H
#define KORVANE_ESCAPING_HTML_ENTITIES_H

#include <array>
#include <cstdint>

namespace korvane {

struct html_entity {
    const char *name;   // without "&" and ";", zero-terminated; null in an empty slot
    uint8_t value_len;  // number of replacement bytes, 1 to 3
    uint8_t value[3];   // the replacement as UTF-8; bytes past value_len are 0
};

#include "escaping/html_entities.inc"

// The slot of a name of 2 to 8 bytes (`len` outside that range is a caller error). A key with
// a byte that no name has at a hashed position hashes above HTML_ENTITY_MAX_HASH.
uint32_t hash_entity(const char *str, uint32_t len);

// The entry whose name is exactly the `len` bytes at `str` (not terminated; matched
// case-sensitively), or null. Any `len` may be asked.
const html_entity *find_entity(const char *str, uint32_t len);

// The three tables agree with each other: lengths match names, values are padded with zeros,
// and the count of filled slots is the count of entities.
constexpr bool html_entity_tables_agree() {
    uint32_t filled = 0;
    for (uint32_t slot = 0; slot < HTML_ENTITY_SLOTS; ++slot) {
        const html_entity &e = wordlist[slot];
        uint32_t len = 0;
        if (e.name != nullptr) {
            while (e.name[len] != '\0')
                ++len;
            if (len < HTML_ENTITY_MIN_LENGTH || len > HTML_ENTITY_MAX_LENGTH) return false;
            if (e.value_len < 1 || e.value_len > 3) return false;
            ++filled;
        } else if (e.value_len != 0) {
            return false;
        }
        if (lengthtable[slot] != len) return false;
        for (uint32_t k = e.value_len; k < 3; ++k) {
            if (e.value[k] != 0) return false;
        }
    }
    return filled == HTML_ENTITY_COUNT && wordlist[HTML_ENTITY_MIN_HASH].name != nullptr &&
           wordlist[HTML_ENTITY_MAX_HASH].name != nullptr;
}
static_assert(html_entity_tables_agree());

}  // namespace korvane

#endif
