// Builds without vector code: the plain level alone.
#include "unicode/utf_arch.h"

namespace korvane {

const dispatch::LevelTable<UtfKernels> UTF_KERNELS = {
    {&PLAIN_UTF_KERNELS, nullptr, nullptr, nullptr}};

}  // namespace korvane
