// What the generic UTF kernels (kernels.inc) read, for an instantiation file to include before
// it opens its level's target region: the tables and the UTF-8 window check of the vector
// layer, the kernels' description and the one-character steps.
#ifndef KORVANE_UNICODE_KERNELS_GENERIC_KERNELS_H
#define KORVANE_UNICODE_KERNELS_GENERIC_KERNELS_H

#include <cstddef>
#include <cstdint>

#include "simd/tables.h"
#include "simd/utf8.h"
#include "unicode/utf_arch.h"
#include "unicode/utf_rules.h"

#endif
