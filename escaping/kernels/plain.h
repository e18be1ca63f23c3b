// The plain level: the table loop scan and block operations that do nothing, so the escaper's
// own loop does all the work. The fallback on every processor and the reference of the others.
#ifndef KORVANE_ESCAPING_KERNELS_PLAIN_H
#define KORVANE_ESCAPING_KERNELS_PLAIN_H

#include "escaping/kernels.h"

namespace korvane {

extern const EscapeKernels PLAIN_ESCAPE_KERNELS;

}  // namespace korvane

#endif
