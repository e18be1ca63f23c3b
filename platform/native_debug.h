// Test support for the native object layer: how many of its heap objects are alive.
#ifndef KORVANE_PLATFORM_NATIVE_DEBUG_H
#define KORVANE_PLATFORM_NATIVE_DEBUG_H

#include <cstddef>

namespace korvane::platform {

// Strings and URLs created and not yet destroyed (the constant empty string is not counted).
std::size_t liveObjectCount();

}  // namespace korvane::platform

#endif
