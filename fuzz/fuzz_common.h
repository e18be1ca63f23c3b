// Checks shared by the fuzz targets: the contract every escaper and unescaper keeps with its
// output buffer, whatever the input.
#ifndef KORVANE_FUZZ_FUZZ_COMMON_H
#define KORVANE_FUZZ_FUZZ_COMMON_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "dispatch/dispatch_control.h"
#include "korvane/escaping.h"

namespace korvane_fuzz {

[[noreturn]] inline void fail(const char *expression, const char *file, int line) {
    std::fprintf(stderr, "%s:%d: property does not hold: %s\n", file, line, expression);
    std::abort();
}

#define FUZZ_CHECK(expr) \
    ((expr) ? static_cast<void>(0) : ::korvane_fuzz::fail(#expr, __FILE__, __LINE__))

using Escaper = int (*)(mox_buf *ob, const uint8_t *src, uint64_t size);

inline const uint8_t *bytesOf(std::string_view s) {
    return reinterpret_cast<const uint8_t *>(s.data());
}

// What an escaper gave: its result and the text the caller goes on with (the buffer's content
// for 1, the input itself for 0).
struct Outcome {
    int result;
    std::string text;
};

// The one thing every buffer keeps: its sentinels hold their single 0 byte, and the content is
// followed by a 0 byte inside the block it owns.
inline void checkBuffer(const mox_buf &ob) {
    FUZZ_CHECK(mox_buf__initbuf[0] == 0);
    FUZZ_CHECK(mox_buf__oom[0] == 0);
    FUZZ_CHECK(ob.bytes != mox_buf__oom);
    if (ob.capacity == 0) {
        FUZZ_CHECK(ob.bytes == mox_buf__initbuf);
        FUZZ_CHECK(ob.length == 0);
    } else {
        FUZZ_CHECK(ob.length < ob.capacity);
        FUZZ_CHECK(ob.capacity % 8 == 0);
    }
    FUZZ_CHECK(ob.bytes[ob.length] == 0);
}

// Where faster kernels exist beside the plain level, every level must give what the level in
// effect gave, byte for byte, down to the plain level (0). This is the single place that
// compares them; a build without vector levels (level 0 in effect) has nothing to compare.

// Says once which levels of this architecture the processor lacks: no run compares them.
inline void noteLevelsSkipped() {
    static const bool noted = [] {
        for (int level = korvane_best_level() + 1;
             std::string_view(korvane_level_name(level)) != "none"; ++level) {
            std::fprintf(stderr, "level %d (%s): not on this processor, not compared\n", level,
                         korvane_level_name(level));
        }
        return true;
    }();
    (void)noted;
}

inline void checkAgainstPlainPath(Escaper escape, std::string_view in, const Outcome &fast) {
    noteLevelsSkipped();
    const int inEffect = korvane_level();
    for (int level = 0; level < inEffect; ++level) {
        FUZZ_CHECK(korvane_force_level(level) == level);
        mox_buf ob;
        mox_buf_init(&ob, 0);
        const int r = escape(&ob, bytesOf(in), in.size());
        const bool same =
            r == fast.result && (r == 1 ? std::string_view(ob.bytes, ob.length) == fast.text
                                        : ob.bytes == mox_buf__initbuf);
        mox_buf_free(&ob);
        korvane_force_level(inEffect);
        FUZZ_CHECK(same);
    }
}

// Runs `escape` on `in` and checks the shared contract:
// - the result is 0 or 1; an empty input gives 1 with nothing written;
// - a result of 0 leaves the buffer without a block;
// - the output is followed by a 0 byte, and is at most `max_per_byte` bytes per input byte;
// - appending to a buffer that already holds text adds exactly the same bytes after it.
inline Outcome run(Escaper escape, std::string_view in, uint64_t max_per_byte) {
    mox_buf ob;
    mox_buf_init(&ob, 0);
    const int r = escape(&ob, bytesOf(in), in.size());
    FUZZ_CHECK(r == 0 || r == 1);
    checkBuffer(ob);
    if (in.empty()) FUZZ_CHECK(r == 1 && ob.length == 0);
    if (r == 0) FUZZ_CHECK(ob.bytes == mox_buf__initbuf && ob.capacity == 0);
    FUZZ_CHECK(ob.length <= in.size() * max_per_byte);
    Outcome out{r, r == 1 ? std::string(ob.bytes, ob.length) : std::string(in)};
    mox_buf_free(&ob);

    static constexpr std::string_view kPrefix = "prefix\x01";
    mox_buf held;
    mox_buf_init(&held, 0);
    mox_buf_put(&held, kPrefix.data(), kPrefix.size());
    FUZZ_CHECK(escape(&held, bytesOf(in), in.size()) == r);
    checkBuffer(held);
    const std::string expected = std::string(kPrefix) + (r == 1 ? out.text : std::string());
    FUZZ_CHECK(std::string_view(held.bytes, held.length) == expected);
    mox_buf_free(&held);

    checkAgainstPlainPath(escape, in, out);
    return out;
}

// What the rules of an escaper (fuzz/rules/, for fuzz_escape.cpp) name: the escapers they hold
// (the escaper, and its other modes) and the most bytes each writes for a byte.
template <uint64_t MostPerByte, Escaper... Escapers>
struct EscapeRules {
    static constexpr Escaper kEscapers[] = {Escapers...};
    static constexpr uint64_t kMostPerByte = MostPerByte;
};

// What the rules of an unescaper (fuzz/rules/, for fuzz_unescape.cpp) name: the unescaper and
// the most bytes it writes for a byte, the escaper that writes its output again and its most;
// and what they say unless they say otherwise: the whole data is the text, nothing is checked
// beyond the shared properties, and the text read back is the one read.
template <Escaper Unescape, uint64_t MostPerByte, Escaper Escape, uint64_t EscapeMostPerByte>
struct UnescapeRules {
    static constexpr Escaper kUnescape = Unescape;
    static constexpr uint64_t kMostPerByte = MostPerByte;
    static constexpr Escaper kEscape = Escape;
    static constexpr uint64_t kEscapeMostPerByte = EscapeMostPerByte;
    static constexpr bool kFirstByteIsTheRules = false;
    static void checkMore(uint8_t, std::string_view, const std::string &) {}
    static std::string readBack(const std::string &decoded) { return decoded; }
};

// Line breaks as a JavaScript string literal reads them back: CR LF and a lone CR are LF.
inline std::string crAndCrlfAsLf(std::string_view in) {
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '\r') {
            out += '\n';
            if (i + 1 < in.size() && in[i + 1] == '\n') ++i;
        } else {
            out += in[i];
        }
    }
    return out;
}

inline bool isAsciiAlnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

inline int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Splits fuzz data into a leading control byte and the rest.
struct Split {
    uint8_t control;
    std::string_view rest;
};
inline Split split(const uint8_t *data, size_t size) {
    if (size == 0) return {0, {}};
    return {data[0], std::string_view(reinterpret_cast<const char *>(data) + 1, size - 1)};
}

}  // namespace korvane_fuzz

#endif
