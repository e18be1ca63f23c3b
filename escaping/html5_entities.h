// The named character references of the HTML standard and the windows-1252 column of its
// numeric references, for the HTML5 unescaper and its prefix rule. Internal to the library.
//
// The tables come from tools/gen_html5_entities.py, which the build runs over Python's
// html.entities.html5 (html5_entities.inc in the build tree). A name is kept without its ";":
// every name has a form with ";", and the legacy ones also stand without it.
#ifndef KORVANE_ESCAPING_HTML5_ENTITIES_H
#define KORVANE_ESCAPING_HTML5_ENTITIES_H

#include <array>
#include <cstdint>
#include <cstring>

namespace korvane::html5 {

struct Html5Entity {
    uint8_t value[8];      // the replacement as UTF-8; zero beyond value_length
    uint16_t name;         // where the name starts in HTML5_NAME_BYTES
    uint8_t length;        // bytes of the name, ";" not counted
    uint8_t legacy;        // 1: the name stands without ";" too
    uint8_t value_length;  // 1 to 7
};

#include "html5_entities.inc"

// ASCII letters and digits: the bytes of every name.
constexpr bool is_name_byte(uint8_t b) {
    return (b >= '0' && b <= '9') || ((b | 0x20) >= 'a' && (b | 0x20) <= 'z');
}

// FNV-1a over the bytes of a name, one step per byte, so that the hash of every prefix of a run
// of name bytes is known on the way.
constexpr uint32_t hash_step(uint32_t h, uint8_t b) {
    return (h ^ b) * HTML5_FNV_PRIME;
}

constexpr uint32_t name_slot(uint32_t h) {
    return h >> (32 - HTML5_HASH_BITS);
}

inline constexpr uint32_t kSlotMask = (uint32_t{1} << HTML5_HASH_BITS) - 1;

// The entry whose name is exactly the `len` bytes at `s`, `h` their hash, or null.
constexpr const Html5Entity *find_name(const uint8_t *s, uint32_t len, uint32_t h) {
    for (uint32_t slot = name_slot(h);; slot = (slot + 1) & kSlotMask) {
        const uint16_t index = HTML5_NAME_SLOTS[slot];
        if (index == 0) return nullptr;
        const Html5Entity &e = HTML5_ENTITIES[index - 1u];
        if (e.length != len) continue;
        uint32_t k = 0;
        while (k < len && static_cast<uint8_t>(HTML5_NAME_BYTES[e.name + k]) == s[k])
            ++k;
        if (k == len) return &e;
    }
}

constexpr uint32_t hash_of(const uint8_t *s, uint32_t len) {
    uint32_t h = HTML5_FNV_OFFSET;
    for (uint32_t k = 0; k < len; ++k)
        h = hash_step(h, s[k]);
    return h;
}

// Whether the `n` bytes at `s` (at least 1) begin some name, or are one. The names are in byte
// order: the first one not below the bytes is the only candidate.
inline bool begins_a_name(const uint8_t *s, uint64_t n) {
    uint32_t lo = 0;
    uint32_t hi = HTML5_NAME_COUNT;
    const auto below = [&](const Html5Entity &e) {
        const uint64_t common = e.length < n ? e.length : n;
        const int c = std::memcmp(HTML5_NAME_BYTES + e.name, s, common);
        return c < 0 || (c == 0 && e.length < n);
    };
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (below(HTML5_ENTITIES[mid])) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo < HTML5_NAME_COUNT && HTML5_ENTITIES[lo].length >= n &&
           std::memcmp(HTML5_NAME_BYTES + HTML5_ENTITIES[lo].name, s, n) == 0;
}

// The tables agree with each other: the names are of name bytes, follow each other in the
// blob in byte order, each is found in its own entry within the longest probe, and the count
// of legacy names is the one written.
constexpr bool html5_tables_agree() {
    uint32_t offset = 0;
    uint32_t legacy = 0;
    for (uint32_t i = 0; i < HTML5_NAME_COUNT; ++i) {
        const Html5Entity &e = HTML5_ENTITIES[i];
        if (e.name != offset || e.length < HTML5_NAME_MIN || e.length > HTML5_NAME_MAX)
            return false;
        if (e.value_length < 1 || e.value_length > 7) return false;
        for (uint32_t k = e.value_length; k < 8; ++k) {
            if (e.value[k] != 0) return false;
        }
        uint8_t name[HTML5_NAME_MAX]{};
        for (uint32_t k = 0; k < e.length; ++k) {
            name[k] = static_cast<uint8_t>(HTML5_NAME_BYTES[offset + k]);
            if (!is_name_byte(name[k])) return false;
        }
        if (e.legacy != 0 && e.length > HTML5_LEGACY_NAME_MAX) return false;
        if (i > 0) {  // above the name before it
            const Html5Entity &p = HTML5_ENTITIES[i - 1];
            uint32_t k = 0;
            while (k < p.length && k < e.length &&
                   HTML5_NAME_BYTES[p.name + k] == HTML5_NAME_BYTES[e.name + k]) {
                ++k;
            }
            const bool above =
                k == p.length
                    ? e.length > p.length
                    : k < e.length && static_cast<uint8_t>(HTML5_NAME_BYTES[p.name + k]) <
                                          static_cast<uint8_t>(HTML5_NAME_BYTES[e.name + k]);
            if (!above) return false;
        }
        legacy += e.legacy;
        if (find_name(name, e.length, hash_of(name, e.length)) != &e) return false;
        uint32_t probes = 1;
        for (uint32_t slot = name_slot(hash_of(name, e.length)); HTML5_NAME_SLOTS[slot] != i + 1;
             slot = (slot + 1) & kSlotMask) {
            ++probes;
        }
        if (probes > HTML5_LONGEST_PROBE) return false;
        offset += e.length;
    }
    return legacy == HTML5_LEGACY_COUNT && offset + 1 == sizeof HTML5_NAME_BYTES;
}
static_assert(html5_tables_agree());

}  // namespace korvane::html5

#endif
