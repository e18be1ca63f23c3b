// Builds without vector code: the plain level alone.
#include "escaping/kernels.h"

namespace korvane {

const dispatch::LevelTable<EscapeKernels> ESCAPE_KERNELS = {
    {&kernels::plain::kKernels, nullptr, nullptr, nullptr}};

}  // namespace korvane
