// The kernels of x86-64, one file per job (scan.cpp, texts.cpp, percent_encode.cpp,
// percent_decode.cpp, backslash.cpp, html_unescape.cpp, xml.cpp), each at every level;
// levels.cpp makes the sets.
#ifndef KORVANE_ESCAPING_KERNELS_X86_X86_H
#define KORVANE_ESCAPING_KERNELS_X86_X86_H

#include <cstdint>

#include "escaping/kernels.h"

namespace korvane::x86 {

// Declares the vector kernels behind escaping and unescaping, each built for SSE2, AVX2 and
// AVX-512. A scan moves on from `i` and returns the position of the next stop, or `size` when
// there is none. The other kernels append to `ob` and return a position in `src`, so a result
// equal to `i` means no input was taken. An AVX2 or AVX-512 version may be called only on a
// processor that has those instructions, and the AVX-512 scan also runs the AVX2 and SSE2 ones.
uint64_t scan_sse2(const ScanSet &s, const uint8_t *src, uint64_t i, uint64_t size);
uint64_t scan_avx2(const ScanSet &s, const uint8_t *src, uint64_t i, uint64_t size);
uint64_t scan_avx512(const ScanSet &s, const uint8_t *src, uint64_t i, uint64_t size);

// `e.stops` must not be null. When no classifier suits the stop set these return `i` at once,
// whereas a scan falls back to the level below.
uint64_t copy_texts_sse2(const StopTexts &e, mox_buf *ob, const uint8_t *src, uint64_t i,
                         uint64_t size);
uint64_t copy_texts_avx2(const StopTexts &e, mox_buf *ob, const uint8_t *src, uint64_t i,
                         uint64_t size);
uint64_t copy_texts_avx512(const StopTexts &e, mox_buf *ob, const uint8_t *src, uint64_t i,
                           uint64_t size);

// The mode travels in `e`: a space becomes "+" with URL_ENCODING and "%20" with URI_ENCODING.
uint64_t percent_encode_sse2(const PercentEncoding &e, mox_buf *ob, const uint8_t *src, uint64_t i,
                             uint64_t size);
uint64_t percent_encode_avx2(const PercentEncoding &e, mox_buf *ob, const uint8_t *src, uint64_t i,
                             uint64_t size);
uint64_t percent_encode_avx512(const PercentEncoding &e, mox_buf *ob, const uint8_t *src,
                               uint64_t i, uint64_t size);

// With the URL tables "+" is a stop of its own, so "%2B+" gives "+" and then a space.
uint64_t percent_decode_sse2(const PercentDecoding &d, mox_buf *ob, const uint8_t *src, uint64_t i,
                             uint64_t size);
uint64_t percent_decode_avx2(const PercentDecoding &d, mox_buf *ob, const uint8_t *src, uint64_t i,
                             uint64_t size);
uint64_t percent_decode_avx512(const PercentDecoding &d, mox_buf *ob, const uint8_t *src,
                               uint64_t i, uint64_t size);

uint64_t backslash_escape_sse2(const BackslashEscaping &e, mox_buf *ob, const uint8_t *src,
                               uint64_t i, uint64_t size);
uint64_t backslash_escape_avx2(const BackslashEscaping &e, mox_buf *ob, const uint8_t *src,
                               uint64_t i, uint64_t size);
uint64_t backslash_escape_avx512(const BackslashEscaping &e, mox_buf *ob, const uint8_t *src,
                                 uint64_t i, uint64_t size);

uint64_t unescape_html_sse2(const StopTexts &e, mox_buf *ob, const uint8_t *src, uint64_t i,
                            uint64_t size);
uint64_t unescape_html_avx2(const StopTexts &e, mox_buf *ob, const uint8_t *src, uint64_t i,
                            uint64_t size);
uint64_t unescape_html_avx512(const StopTexts &e, mox_buf *ob, const uint8_t *src, uint64_t i,
                              uint64_t size);
uint64_t unescape_html5_sse2(const StopTexts &e, mox_buf *ob, const uint8_t *src, uint64_t i,
                             uint64_t size);
uint64_t unescape_html5_avx2(const StopTexts &e, mox_buf *ob, const uint8_t *src, uint64_t i,
                             uint64_t size);
uint64_t unescape_html5_avx512(const StopTexts &e, mox_buf *ob, const uint8_t *src, uint64_t i,
                               uint64_t size);

// Returns `i` at once unless the stops have `ranges_fit`; the wider versions choose one or two
// nibble rounds by `rounds` instead.
uint64_t xml_sse2(const XmlEscaping &x, mox_buf *ob, const uint8_t *src, uint64_t i, uint64_t size);
uint64_t xml_avx2(const XmlEscaping &x, mox_buf *ob, const uint8_t *src, uint64_t i, uint64_t size);
uint64_t xml_avx512(const XmlEscaping &x, mox_buf *ob, const uint8_t *src, uint64_t i,
                    uint64_t size);

}  // namespace korvane::x86

#endif
