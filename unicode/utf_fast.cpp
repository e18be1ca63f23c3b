// The conversions on the fast path: vector kernels where the processor has them, for as far as
// they go, and the one-character steps of utf_rules.h for the rest.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "unicode/utf.h"
#include "unicode/utf_arch.h"
#include "unicode/utf_rules.h"

namespace korvane {

const dispatch::LevelTable<UtfKernels> UTF_KERNELS = {{
    &PLAIN_UTF_KERNELS,
#if defined(KORVANE_UTF_X86_64)
    &SSE2_UTF_KERNELS,
    &AVX2_UTF_KERNELS,
    &AVX512_UTF_KERNELS,
#elif defined(KORVANE_UTF_AARCH64)
    &NEON_UTF_KERNELS,
    nullptr,
    nullptr,
#else
    nullptr,
    nullptr,
    nullptr,
#endif
}};

namespace {

const UtfKernels &kernels() {
    return UTF_KERNELS.active();
}

// Between kernel calls the one-character steps cover at least this many units or bytes, so a
// kernel that stopped at something it does not handle is not called again at once.
constexpr std::size_t kPlainStretch = 16;
// Fewer units or bytes than this are left to the one-character steps whole: the kernels take
// nothing shorter than a vector or two, and a call that would only return costs more than the
// steps (a short text, or the end of a long one).
constexpr std::size_t kKernelShortest = 32;

// The end of the one-character steps from `i`: the stretch, or the end where what is left is
// too short for a kernel.
std::size_t plainStop(std::size_t i, std::size_t count) {
    return count - i < kPlainStretch + kKernelShortest ? count : i + kPlainStretch;
}

}  // namespace

std::size_t utf8FromUtf16(const char16_t *units, std::size_t count, char *out) {
    const UtfKernels &k = kernels();
    char *o = out;
    std::size_t i = 0;
    while (i < count) {
        if (k.to_utf8 == nullptr) {
            i += utf_rules::encodeOne(units, i, count, o);
            continue;
        }
        if (count - i >= kKernelShortest) i = k.to_utf8(units, i, count, &o);
        const std::size_t stop = plainStop(i, count);
        bool passed = false;  // a surrogate has been converted
        while (i < stop) {
            // Four ASCII units at a time, then one.
            uint64_t four;
            while (stop - i >= 4 &&
                   (std::memcpy(&four, units + i, 8), (four & 0xFF80FF80FF80FF80u) == 0)) {
                for (int j = 0; j < 4; ++j)
                    o[j] = static_cast<char>(units[i + j]);
                o += 4;
                i += 4;
            }
            if (i == stop) break;
            if (units[i] < 0x80) {
                *o++ = static_cast<char>(units[i++]);
                continue;
            }
            const bool surrogate = (units[i] & 0xF800) == 0xD800;
            if (passed && !surrogate) break;
            passed = passed || surrogate;
            i += utf_rules::encodeOne(units, i, count, o);
        }
    }
    return static_cast<std::size_t>(o - out);
}

std::size_t utf8LengthOfUtf16(const char16_t *units, std::size_t count) {
    const UtfKernels &k = kernels();
    if (k.utf8_length != nullptr) return k.utf8_length(units, count);
    std::size_t n = 0;
    for (std::size_t i = 0; i < count;)
        i += utf_rules::lengthOne(units, i, count, n);
    return n;
}

std::size_t utf16FromUtf8(const char *bytes, std::size_t count, char16_t *out,
                          std::size_t *consumed) {
    const UtfKernels &k = kernels();
    const auto *s = reinterpret_cast<const uint8_t *>(bytes);
    char16_t *o = out;
    std::size_t i = 0;
    while (i < count) {
        if (k.to_utf16 != nullptr && count - i >= kKernelShortest) i = k.to_utf16(s, i, count, &o);
        const std::size_t stop = k.to_utf16 != nullptr ? plainStop(i, count) : count;
        bool passed = false;  // a byte the kernel does not take has been read
        while (i < stop) {
            // Eight ASCII bytes other than the zero byte at a time, then one.
            uint64_t eight;
            while (stop - i >= 8 &&
                   (std::memcpy(&eight, s + i, 8),
                    ((eight | (eight - 0x0101010101010101u)) & 0x8080808080808080u) == 0)) {
                for (int j = 0; j < 8; ++j)
                    o[j] = s[i + j];
                o += 8;
                i += 8;
            }
            if (i == stop) break;
            const uint8_t b = s[i];
            if (b - 1u < 0x7Fu) {  // ASCII other than the zero byte: itself
                *o++ = b;
                ++i;
                continue;
            }
            if (b == 0) {
                *consumed = i;
                return static_cast<std::size_t>(o - out);
            }
            // The kernels take ASCII and the leads C2-F4; after anything else, hand back.
            const bool taken = b < 0x80 || (b >= 0xC2 && b <= 0xF4);
            if (passed && taken) break;
            const std::size_t n = utf_rules::decodeOne(s, i, count, o);
            passed = passed || !taken || n == 1;
            i += n;
        }
    }
    *consumed = i;
    return static_cast<std::size_t>(o - out);
}

void appendUtf8FromUtf16(const char16_t *units, std::size_t count, std::string &out) {
    const std::size_t old = out.size();
    out.resize(old + utf8LengthOfUtf16(units, count));
    utf8FromUtf16(units, count, out.data() + old);
}

std::size_t appendUtf16FromUtf8(const char *bytes, std::size_t count, std::u16string &out) {
    const std::size_t old = out.size();
    out.resize(old + count);
    std::size_t consumed = 0;
    const std::size_t n = utf16FromUtf8(bytes, count, out.data() + old, &consumed);
    out.resize(old + n);
    return consumed;
}

}  // namespace korvane
