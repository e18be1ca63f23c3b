// Copy with replacement texts: a block's runs moved whole and each stop written as its text
// (or by the stop reader), 2 x 16 bytes a block with SSE2, 2 x 32 with AVX2, 64 with AVX-512.
#include "escaping/kernels/x86/vector.h"
#include "escaping/kernels/x86/x86.h"

namespace korvane::x86 {

uint64_t copy_texts_sse2(const StopTexts &e, mox_buf *ob, const uint8_t *src, uint64_t i,
                         uint64_t size) {
    return sse2::with_classifier<Sse2>(
        *e.stops, [&](const auto &c) { return sse2::escape_blocks_by(c, e, ob, src, i, size); },
        [&] { return i; });
}

}  // namespace korvane::x86

KORVANE_AVX2_BEGIN
namespace korvane::x86 {

// Flattened, so the AVX2 helpers inline into the shared block loop instantiated here.
__attribute__((flatten)) uint64_t copy_texts_avx2(const StopTexts &e, mox_buf *ob,
                                                  const uint8_t *src, uint64_t i, uint64_t size) {
    return avx2::with_classifier<Avx2>(
        *e.stops, [&](const auto &c) { return avx2::escape_blocks_by(c, e, ob, src, i, size); },
        [&] { return i; });
}

}  // namespace korvane::x86
KORVANE_AVX2_END

KORVANE_AVX512_BEGIN
namespace korvane::x86 {

__attribute__((flatten)) uint64_t copy_texts_avx512(const StopTexts &e, mox_buf *ob,
                                                    const uint8_t *src, uint64_t i, uint64_t size) {
    return avx512::with_classifier<Avx512>(
        *e.stops, [&](const auto &c) { return avx512::escape_blocks_by(c, e, ob, src, i, size); },
        [&] { return i; });
}

}  // namespace korvane::x86
KORVANE_AVX512_END
