// The Quarn plug-in interface: the records that host and plug-in exchange, and the callback
// protocol through which the plug-in's PA_ operations reach the host. Both sides include this
// one header, so the protocol is declared once.
#ifndef KORVANE_HOSTAPI_QUARN_API_H
#define KORVANE_HOSTAPI_QUARN_API_H

#include <cstddef>
#include <cstdint>

#include "hostapi/command_selectors.h"

extern "C" {

typedef char16_t PA_Unichar;

// Host string record, 20 bytes without gaps. `units` is unaligned inside the record.
#pragma pack(push, 1)
struct PA_Unistring {
    int32_t length;       // UTF-16 units (signed: the host's counts are 32-bit signed)
    PA_Unichar *units;    // host-owned units, zero-terminated
    uint8_t reserved[8];  // host data the plug-in does not read
};
#pragma pack(pop)
static_assert(sizeof(PA_Unistring) == 20);
static_assert(offsetof(PA_Unistring, length) == 0);
static_assert(offsetof(PA_Unistring, units) == 4);

// The most UTF-16 units a string record holds: its length is a signed 32-bit count.
inline constexpr size_t kMaxUnistringLength = INT32_MAX;

// Entry i-1 of the parameter array points at the storage of parameter i: a PA_Unistring for
// a text, an int32_t for an integer, an 8-byte slot holding a PA_Handle for a blob.
typedef unsigned char **PA_Parameters;

// Opaque name of a host-owned block of bytes; 0 is no handle.
typedef uint64_t PA_Handle;

struct PluginBlock {
    PA_Parameters parameters;
    long long *result;  // the call's 64-bit result slot
    void *data;         // passed on, never read
};

// Operation selectors of the callback.
enum PA_Operation : int32_t {
    PA_OP_SET_UNISTRING = 1,
    PA_OP_GET_BLOB_PARAMETER = 2,
    PA_OP_NEW_HANDLE = 3,
    PA_OP_DISPOSE_HANDLE = 4,
    PA_OP_GET_HANDLE_SIZE = 5,
    PA_OP_LOCK_HANDLE = 6,
    PA_OP_UNLOCK_HANDLE = 7,
};

// The host callback: an operation selector and the address of that operation's block. The
// host reports failure in the block's `error` (0 is success); the return value is not used.
typedef int32_t (*PA_Callback)(int32_t operation, void *block);

struct PA_SetUnistringBlock {
    PA_Unistring *record;     // in: the record to update (all 20 bytes are written back)
    const PA_Unichar *units;  // in: the new text, up to its first zero unit
    int16_t error;            // out
};

struct PA_GetBlobParameterBlock {
    PA_Handle handle;  // in: the handle the parameter holds (never 0)
    void *storage;     // in: where to copy the bytes, or null to ask only for the length
    int32_t length;    // out: the blob's length in bytes
    int16_t error;     // out
};

struct PA_HandleBlock {
    PA_Handle handle;  // in (dispose, size, lock, unlock) or out (new)
    int32_t size;      // in (new) or out (size)
    void *address;     // out (lock): the contents, valid until unlocked
    int16_t error;     // out
};

// Record that comes with the two initialisation selectors in place of the parameter array.
struct PluginInitBlock {
    uint8_t host_fields[20];  // not touched by the plug-in
    int32_t version;          // the plug-in writes its interface version here
    PA_Callback callback;     // the host callback
};
static_assert(offsetof(PluginInitBlock, version) == 20);
static_assert(offsetof(PluginInitBlock, callback) == 24);
static_assert(sizeof(PluginInitBlock) == 32);

enum : int32_t {
    kInitSelector = -1,
    kInitSelectorAlternate = -200,
    kPluginInterfaceVersion = 0x1400,
};

// The selectors that run commands; the entry point ignores every other selector but the two
// initialisation selectors. The build makes the range from the list of commands
// (escaping/include/korvane/escapers.def).
enum : int32_t {
    kFirstCommandSelectorOfInterface = KORVANE_FIRST_COMMAND_SELECTOR,
    kLastCommandSelectorOfInterface = KORVANE_LAST_COMMAND_SELECTOR,
};

// Error code the PA_ operations report when no host callback has been installed.
enum : int16_t { kNoHostError = -108 };

// The plug-in's single exported entry point.
typedef void (*QuarnPackexFn)(int32_t selector, void *parameters, void *data, void *result);

}  // extern "C"

#endif
