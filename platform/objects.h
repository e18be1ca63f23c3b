// The layouts behind the opaque objects of native.h, shared by the layer's sources only.
#ifndef KORVANE_PLATFORM_OBJECTS_H
#define KORVANE_PLATFORM_OBJECTS_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/native.h"

namespace korvane::platform {

// Reference count of a heap object; an immortal object (the constant empty string) ignores it.
struct NativeObject {
    mutable std::atomic<uint32_t> references{1};
    bool immortal = false;
};

struct NativeString : NativeObject {
    std::u16string units;
    bool isMutable = false;
    // The UTF-8 form, made on first request and kept until the string changes or dies.
    mutable std::atomic<std::string *> utf8{nullptr};

    NativeString() = default;
    NativeString(const NativeString &) = delete;
    NativeString &operator=(const NativeString &) = delete;
    ~NativeString() { delete utf8.load(std::memory_order_relaxed); }
};

struct FileURL : NativeObject {
    const NativeString *text = nullptr;  // the whole URL, owned
    bool hasScheme = false;
    std::string scheme;
    bool hasAuthority = false;
    std::string authority;
    std::string path;  // still percent-encoded

    FileURL() = default;
    FileURL(const FileURL &) = delete;
    FileURL &operator=(const FileURL &) = delete;
    ~FileURL() { release(text); }
};

// Bookkeeping of the heap objects alive, for native_debug.h.
void countCreated();
void countDestroyed();

// A new immutable string taking the given units.
const NativeString *adoptUnits(std::u16string units);

}  // namespace korvane::platform

#endif
