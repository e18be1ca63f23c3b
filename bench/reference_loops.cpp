#include "reference_loops.h"

#include <array>

namespace korvane_bench {
namespace {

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
                if (i + 1 < size && src[i + 1] == '\n') ++i;
                [[fallthrough]];
            case '\n':
                *o++ = '\\';
                *o++ = 'n';
                break;
            case '/':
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
        if (b != '\\' || i + 1 == size) {
            *o++ = static_cast<char>(b);
            continue;
        }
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

}  // namespace korvane_bench
