// The plug-in as the allocation tests call it: initialised with a host callback whose own
// allocations stay out of the failing allocator's plan.
#ifndef KORVANE_TESTS_ALLOC_PLUGIN_SETUP_H
#define KORVANE_TESTS_ALLOC_PLUGIN_SETUP_H

#include <cstdint>

#include "host/quarnhost.h"
#include "tests/alloc/failing_allocator.h"

extern "C" void QuarnPackex(int32_t selector, void *parameters, void *data, void *result);

namespace alloc_test {

// The host's side of every callback allocates for itself: keep it out of the plan.
inline int32_t hostSide(int32_t operation, void *block) {
    failing_allocator::Suspend suspend;
    return quarn::hostCallback(operation, block);
}

// Initialises the plug-in with `callback` as the host's side; true where the plug-in answers
// with this interface's version.
inline bool initialisePlugin(PA_Callback callback = hostSide) {
    PluginInitBlock init{};
    init.callback = callback;
    QuarnPackex(kInitSelector, &init, nullptr, nullptr);
    return init.version == kPluginInterfaceVersion;
}

}  // namespace alloc_test

#endif
