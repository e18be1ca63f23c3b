/*
 * Turns PA_ operations into calls through the one stored callback: arguments go into a block on
 * the stack, the host fills in its out fields, and the wrapper returns them. The callback is
 * shared by all threads, while the last error is kept per thread. PA_GetLastError must therefore
 * be read on the same thread, before another operation overwrites it.
 */
#include "hostapi/pa.h"

#include <atomic>

namespace {

std::atomic<PA_Callback> gCallQuarn{nullptr};

// Last error of a host call, per thread.
thread_local int16_t sErrorCode = 0;

// Calls the host with one operation. Without a callback (no initialisation yet) nothing is
// called and the error code says so, so a premature command fails like any host error.
template <typename Block>
void callHost(PA_Operation operation, Block &block) {
    // Loaded once, so the null check and the call use the same pointer even if setHostCallback
    // runs in between.
    PA_Callback callback = gCallQuarn.load(std::memory_order_acquire);
    if (callback == nullptr) {
        sErrorCode = kNoHostError;
        return;
    }
    block.error = 0;
    callback(operation, &block);
    sErrorCode = block.error;
}

}  // namespace

namespace korvane {

void setHostCallback(PA_Callback callback) {
    gCallQuarn.store(callback, std::memory_order_release);
}

PA_Callback hostCallback() {
    return gCallQuarn.load(std::memory_order_acquire);
}

}  // namespace korvane

void PA_SetUnistring(PA_Unistring *record, const PA_Unichar *units) {
    PA_SetUnistringBlock block{record, units, 0};
    callHost(PA_OP_SET_UNISTRING, block);
}

// Index 1 reads parameters[0]. With no handle it returns 0 without calling the host, leaving the
// last error unchanged.
int32_t PA_GetBlobParameter(PluginBlock *block, int32_t index, void *storage) {
    PA_Handle handle = 0;
    if (block != nullptr && block->parameters != nullptr && index >= 1) {
        const unsigned char *slot = block->parameters[index - 1];
        // Copied bytewise because the slot may not be aligned for a PA_Handle.
        if (slot != nullptr) __builtin_memcpy(&handle, slot, sizeof handle);
    }
    if (handle == 0) return 0;
    PA_GetBlobParameterBlock request{handle, storage, 0, 0};
    callHost(PA_OP_GET_BLOB_PARAMETER, request);
    return request.length;
}

PA_Handle PA_NewHandle(int32_t size) {
    PA_HandleBlock block{0, size, nullptr, 0};
    callHost(PA_OP_NEW_HANDLE, block);
    return block.handle;
}

void PA_DisposeHandle(PA_Handle handle) {
    if (handle == 0) {
        sErrorCode = 0;
        return;
    }
    PA_HandleBlock block{handle, 0, nullptr, 0};
    callHost(PA_OP_DISPOSE_HANDLE, block);
}

// The size starts at 0, so 0 can mean an empty block or a failed call; PA_GetLastError tells them
// apart.
int32_t PA_GetHandleSize(PA_Handle handle) {
    PA_HandleBlock block{handle, 0, nullptr, 0};
    callHost(PA_OP_GET_HANDLE_SIZE, block);
    return block.size;
}

void *PA_LockHandle(PA_Handle handle) {
    PA_HandleBlock block{handle, 0, nullptr, 0};
    callHost(PA_OP_LOCK_HANDLE, block);
    return block.address;
}

void PA_UnlockHandle(PA_Handle handle) {
    PA_HandleBlock block{handle, 0, nullptr, 0};
    callHost(PA_OP_UNLOCK_HANDLE, block);
}

int32_t PA_GetLastError() {
    return sErrorCode;
}
