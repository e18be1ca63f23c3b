// The host interface operations the plug-in uses, each a call through the stored callback.
#ifndef KORVANE_HOSTAPI_PA_H
#define KORVANE_HOSTAPI_PA_H

#include <cstdint>

#include "hostapi/quarn_api.h"

namespace korvane {

// Installs the host callback (initialisation) and reads it. Atomic, so an initialisation
// may race with running commands.
void setHostCallback(PA_Callback callback);
PA_Callback hostCallback();

}  // namespace korvane

void PA_SetUnistring(PA_Unistring *record, const PA_Unichar *units);
int32_t PA_GetBlobParameter(PluginBlock *block, int32_t index, void *storage);
PA_Handle PA_NewHandle(int32_t size);
void PA_DisposeHandle(PA_Handle handle);
int32_t PA_GetHandleSize(PA_Handle handle);
void *PA_LockHandle(PA_Handle handle);
void PA_UnlockHandle(PA_Handle handle);
int32_t PA_GetLastError();

#endif
