// What the generic kernels use, included by each level's file before its target region opens:
// nothing from a header is compiled for a level's instruction set.
#ifndef KORVANE_ESCAPING_KERNELS_GENERIC_INCLUDES_H
#define KORVANE_ESCAPING_KERNELS_GENERIC_INCLUDES_H

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "dispatch/dispatch.h"
#include "escaping/kernels.h"
#include "escaping/references/html.h"
#include "escaping/references/html5.h"
#include "escaping/scan.h"
#include "simd/levels.h"
#include "simd/tables.h"
#include "simd/utf8.h"

#endif
