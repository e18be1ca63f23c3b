// The plug-in's entry point and dispatcher.
#include "pa.h"
#include "commands.h"

namespace {

void PluginMain(int32_t selector, PluginBlock *block) {
    using namespace korvane;
    if (selector < kFirstCommandSelector || selector >= kFirstCommandSelector + kCommandCount) {
        return;
    }
    // Before any initialisation there is no host to store an output through: the command does
    // not run, so it writes neither its output parameter nor its result.
    if (hostCallback() == nullptr) return;
    try {
        runCommand(commandForSelector(selector), block);
    } catch (...) {
        // The host sees a normal return; the command wrote neither parameter 2 nor the result.
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void QuarnPackex(int32_t selector, void *arg2,
                                                                   void *arg3, void *arg4) {
    PluginBlock block{static_cast<PA_Parameters>(arg2), static_cast<long long *>(arg4), arg3};
    if ((selector == kInitSelector || selector == kInitSelectorAlternate) && arg2 != nullptr) {
        auto *init = static_cast<PluginInitBlock *>(arg2);
        korvane::setHostCallback(init->callback);
        init->version = kPluginInterfaceVersion;
    }
    PluginMain(selector, &block);
}
