// The kernels of AArch64, one file per job (scan.cpp, texts.cpp, percent_encode.cpp,
// percent_decode.cpp, backslash.cpp, xml.cpp), at the NEON level; levels.cpp makes the set.
#ifndef KORVANE_ESCAPING_KERNELS_ARM64_ARM64_H
#define KORVANE_ESCAPING_KERNELS_ARM64_ARM64_H

#include <cstdint>

#include "escaping/kernels.h"

namespace korvane::arm64 {

uint64_t scan_neon(const ScanSet &s, const uint8_t *src, uint64_t i, uint64_t size);

uint64_t copy_texts_neon(const StopTexts &e, mox_buf *ob, const uint8_t *src, uint64_t i,
                         uint64_t size);

uint64_t percent_encode_neon(const PercentEncoding &e, mox_buf *ob, const uint8_t *src, uint64_t i,
                             uint64_t size);

uint64_t percent_decode_neon(const PercentDecoding &d, mox_buf *ob, const uint8_t *src, uint64_t i,
                             uint64_t size);

uint64_t backslash_escape_neon(const BackslashEscaping &e, mox_buf *ob, const uint8_t *src,
                               uint64_t i, uint64_t size);

uint64_t xml_neon(const XmlEscaping &x, mox_buf *ob, const uint8_t *src, uint64_t i, uint64_t size);

}  // namespace korvane::arm64

#endif
