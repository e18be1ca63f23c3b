// The plug-in's entry point and dispatcher.
#include <cstddef>
#include <cstring>

#include "hostapi/pa.h"
#include "plugin/commands.h"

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
        // The record is defined by its byte offsets: a host may place it at any address, so
        // its fields are copied out and in rather than read through a typed pointer.
        auto *init = static_cast<unsigned char *>(arg2);
        PA_Callback callback;
        std::memcpy(&callback, init + offsetof(PluginInitBlock, callback), sizeof callback);
        korvane::setHostCallback(callback);
        const int32_t version = kPluginInterfaceVersion;
        std::memcpy(init + offsetof(PluginInitBlock, version), &version, sizeof version);
    }
    PluginMain(selector, &block);
}
