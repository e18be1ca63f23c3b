// HTML5 unescaping: the copy with replacement texts with the HTML5 reference reader compiled
// into the block loop rather than called through the texts, 2 x 16 bytes a block with SSE2,
// 2 x 32 with AVX2, 64 with AVX-512.
#include "escaping/html5_reference.h"
#include "escaping/kernels/x86/vector.h"
#include "escaping/kernels/x86/x86.h"

namespace korvane::x86 {
namespace {

// Every stop is an "&", and every "&" is read.
struct Html5ReferenceReader {
    static constexpr bool kEveryStop = true;
    inline __attribute__((always_inline)) uint8_t operator()(const StopTexts &, const uint8_t *src,
                                                             uint64_t j, uint64_t size,
                                                             uint8_t *out, uint64_t *next) const {
        return html5_reference::reference_stop_flat(src, j, size, out, next);
    }
};

}  // namespace

uint64_t unescape_html5_sse2(const StopTexts &e, mox_buf *ob, const uint8_t *src, uint64_t i,
                             uint64_t size) {
    return sse2::with_classifier<Sse2>(
        *e.stops,
        [&](const auto &c) {
            return sse2::escape_blocks_with<true>(c, e, ob, src, i, size, sse2::NoExpander{},
                                                  Html5ReferenceReader{});
        },
        [&] { return i; });
}

}  // namespace korvane::x86

KORVANE_AVX2_BEGIN
namespace korvane::x86 {

__attribute__((flatten)) uint64_t unescape_html5_avx2(const StopTexts &e, mox_buf *ob,
                                                      const uint8_t *src, uint64_t i,
                                                      uint64_t size) {
    return avx2::with_classifier<Avx2>(
        *e.stops,
        [&](const auto &c) {
            return avx2::escape_blocks_with<true>(c, e, ob, src, i, size, avx2::NoExpander{},
                                                  Html5ReferenceReader{});
        },
        [&] { return i; });
}

}  // namespace korvane::x86
KORVANE_AVX2_END

KORVANE_AVX512_BEGIN
namespace korvane::x86 {

__attribute__((flatten)) uint64_t unescape_html5_avx512(const StopTexts &e, mox_buf *ob,
                                                        const uint8_t *src, uint64_t i,
                                                        uint64_t size) {
    return avx512::with_classifier<Avx512>(
        *e.stops,
        [&](const auto &c) {
            return avx512::escape_blocks_with<true>(c, e, ob, src, i, size, avx512::NoExpander{},
                                                    Html5ReferenceReader{});
        },
        [&] { return i; });
}

}  // namespace korvane::x86
KORVANE_AVX512_END
