/*
 * Escapes and unescapes JavaScript strings and unescapes HTML one input byte at a time. The three
 * entry points share a shape: a read index walks `src`, a write pointer walks `out`, and the
 * distance written is returned, with no terminator added. They keep no state between calls and
 * don't check the room in `out`, so its size is the caller's duty. Input that forms no known
 * escape or reference is copied, not rejected.
 */
#include "reference_loops.h"

#include <array>

#include "html_entities.h"

namespace korvane_bench {
namespace {

// Built at compile time. A byte marked here without a case of its own in jsEscapeByteLoop gets a
// backslash in front of it, so the table and that switch must change together.
constexpr std::array<uint8_t, 256> kJsMarked = [] {
    std::array<uint8_t, 256> t{};
    for (uint8_t b : {'\n', '\r', '"', '\'', '/', '\\'})
        t[b] = 1;
    return t;
}();

}  // namespace

std::size_t jsEscapeByteLoop(const uint8_t *src, std::size_t size, char *out) {
    char *o = out;
    for (std::size_t i = 0; i < size; ++i) {
        const uint8_t b = src[i];
        if (kJsMarked[b] == 0) {
            *o++ = static_cast<char>(b);
            continue;
        }
        switch (b) {
            case '\r':
                // Skips the line feed of a "\r\n" pair so that the pair yields a single \n escape;
                // a lone '\r' yields the same.
                if (i + 1 < size && src[i + 1] == '\n') ++i;
                [[fallthrough]];
            case '\n':
                *o++ = '\\';
                *o++ = 'n';
                break;
            case '/':
                // Looks back in the source, not the output: "</b>" becomes "<\/b>" while "a/b"
                // stays as it is.
                if (i > 0 && src[i - 1] == '<') *o++ = '\\';
                *o++ = '/';
                break;
            default:
                *o++ = '\\';
                *o++ = static_cast<char>(b);
                break;
        }
    }
    return static_cast<std::size_t>(o - out);
}

std::size_t jsUnescapeByteLoop(const uint8_t *src, std::size_t size, char *out) {
    char *o = out;
    for (std::size_t i = 0; i < size; ++i) {
        const uint8_t b = src[i];
        // A backslash in the last position has nothing to pair with and is copied.
        if (b != '\\' || i + 1 == size) {
            *o++ = static_cast<char>(b);
            continue;
        }
        // A recognised pair is consumed whole, so a second backslash can't start another escape:
        // two backslashes and an n give one backslash and an n. For an unknown pair such as \q
        // just the backslash is written here, and the q is copied on the next round.
        const uint8_t next = src[i + 1];
        if (next == '"' || next == '\'' || next == '/' || next == '\\') {
            *o++ = static_cast<char>(next);
            ++i;
        } else if (next == 'n') {
            *o++ = '\n';
            ++i;
        } else {
            *o++ = '\\';
        }
    }
    return static_cast<std::size_t>(o - out);
}

namespace {

int digitValue(uint8_t c, bool hex) {
    if (c >= '0' && c <= '9') return c - '0';
    // Setting bit 0x20 folds upper case to lower: 'F' (0x46) becomes 'f' (0x66) and gives 15.
    if (hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
    return -1;
}

// Writes v as UTF-8 and returns the new end. Surrogates and values above 0x10FFFF become '?';
// their test must come before the three-byte branch, which would otherwise encode surrogates.
// U+20AC gives E2 82 AC.
char *putCodePoint(char *o, uint32_t v) {
    if (v < 0x80) {
        *o++ = static_cast<char>(v);
    } else if (v < 0x800) {
        *o++ = static_cast<char>(0xC0 + (v >> 6));
        *o++ = static_cast<char>(0x80 + (v & 0x3F));
    } else if ((v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) {
        *o++ = '?';
    } else if (v < 0x10000) {
        *o++ = static_cast<char>(0xE0 + (v >> 12));
        *o++ = static_cast<char>(0x80 + ((v >> 6) & 0x3F));
        *o++ = static_cast<char>(0x80 + (v & 0x3F));
    } else {
        *o++ = static_cast<char>(0xF0 + (v >> 18));
        *o++ = static_cast<char>(0x80 + ((v >> 12) & 0x3F));
        *o++ = static_cast<char>(0x80 + ((v >> 6) & 0x3F));
        *o++ = static_cast<char>(0x80 + (v & 0x3F));
    }
    return o;
}

}  // namespace

std::size_t htmlUnescapeByteLoop(const uint8_t *src, std::size_t size, char *out) {
    char *o = out;
    std::size_t i = 0;
    while (i < size) {
        const uint8_t b = src[i];
        if (b != '&') {
            *o++ = static_cast<char>(b);
            ++i;
            continue;
        }
        const uint8_t *s = src + i + 1;
        const std::size_t n = size - i - 1;
        // Counts the bytes consumed after the '&'; zero means that no reference was recognised.
        std::size_t used = 0;
        if (n >= 3 && s[0] == '#') {
            const bool hex = s[1] == 'x' || s[1] == 'X';
            std::size_t k = hex ? 2 : 1;
            if (hex || digitValue(s[1], false) >= 0) {
                uint32_t v = 0;
                for (; k < n && digitValue(s[k], hex) >= 0; ++k) {
                    v = v * (hex ? 16 : 10) + static_cast<uint32_t>(digitValue(s[k], hex));
                    // Pins an oversized value just above the Unicode range, where further digits
                    // keep it. Without this, 4294967361 would wrap round to 65 and give 'A'
                    // instead of '?'.
                    if (v > 0x10FFFF) v = 0x110000;
                }
                if (k < n && s[k] == ';') {
                    o = putCodePoint(o, v);
                    used = k + 1;
                }
            }
        } else {
            // j is both the position of the ';' and the length of the name, so names of 2 to 8
            // bytes are looked up.
            for (std::size_t j = 2; j < (n < 9 ? n : 9); ++j) {
                if (s[j] == ' ') break;
                if (s[j] == ';') {
                    const korvane::html_entity *e =
                        korvane::find_entity(reinterpret_cast<const char *>(s), uint32_t(j));
                    if (e != nullptr) {
                        for (unsigned v = 0; v < e->value_len; ++v)
                            *o++ = char(e->value[v]);
                        used = j + 1;
                    }
                    break;
                }
            }
        }
        if (used != 0) {
            // The 1 is the '&' itself: for "&lt;" j is 2, used is 3 and i moves by 4. Output is
            // not scanned again, so "&amp;lt;" becomes "&lt;" and no further.
            i += 1 + used;
        } else {
            *o++ = '&';
            ++i;
        }
    }
    return static_cast<std::size_t>(o - out);
}

}  // namespace korvane_bench
