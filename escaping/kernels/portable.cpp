// Builds without vector code: the plain level alone.
#include "escaping/kernels/plain.h"

namespace korvane {

const dispatch::LevelTable<EscapeKernels> ESCAPE_KERNELS = {
    {&PLAIN_ESCAPE_KERNELS, nullptr, nullptr, nullptr}};

}  // namespace korvane
