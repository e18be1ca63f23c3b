// Native strings and the reference counting of every object of the layer.
#include <cstring>
#include <stdexcept>

#include "platform/native_debug.h"
#include "platform/objects.h"
#include "unicode/utf.h"

namespace korvane::platform {
namespace {

// Counts strings and URLs together. Creation adds one once an object is complete, and release
// subtracts one after destroying it. Relaxed order is enough because the number guards no other
// data.
std::atomic<std::size_t> gLiveObjects{0};

// Relaxed order suffices, as the caller already holds a reference that keeps the object alive.
void takeReference(const NativeObject *object) {
    if (object == nullptr || object->immortal) return;
    object->references.fetch_add(1, std::memory_order_relaxed);
}

// True when the caller gave up the last reference and must destroy the object.
bool dropReference(const NativeObject *object) {
    if (object == nullptr || object->immortal) return false;
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    // The acquire-release order makes other threads' earlier use of the object visible before it
    // is destroyed.
    return object->references.fetch_sub(1, std::memory_order_acq_rel) == 1;
}

// The unique_ptr frees the string if copying the units throws, and counting waits until that has
// succeeded.
NativeString *newString(const char16_t *units, uint32_t count, bool isMutable) {
    auto string = std::make_unique<NativeString>();
    if (count != 0) string->units.assign(units, count);
    string->isMutable = isMutable;
    countCreated();
    return string.release();
}

}  // namespace

void countCreated() {
    gLiveObjects.fetch_add(1, std::memory_order_relaxed);
}
void countDestroyed() {
    gLiveObjects.fetch_sub(1, std::memory_order_relaxed);
}
std::size_t liveObjectCount() {
    return gLiveObjects.load(std::memory_order_relaxed);
}

const NativeString *adoptUnits(std::u16string units) {
    // length() narrows the size to 32 bits, so a longer string would report a wrong count.
    if (units.size() > UINT32_MAX) throw std::length_error("string too long for its count");
    auto string = std::make_unique<NativeString>();
    string->units = std::move(units);
    countCreated();
    return string.release();
}

const NativeString *createNativeString(const char16_t *units, uint32_t count) {
    return newString(units, count, false);
}

NativeString *createNativeMutableString(const char16_t *units, uint32_t count) {
    return newString(units, count, true);
}

const NativeString *createNativeStringCopy(const NativeString *source) {
    if (source == nullptr) return nullptr;
    return newString(source->units.data(), length(source), false);
}

const NativeString *emptyNativeString() {
    // Built once, on first use, even when threads race for it. It is not counted as alive, which
    // matches release never destroying it.
    static const NativeString *const empty = [] {
        auto *string = new NativeString();
        string->immortal = true;
        return string;
    }();
    return empty;
}

uint32_t length(const NativeString *string) {
    return string == nullptr ? 0 : static_cast<uint32_t>(string->units.size());
}

bool isMutable(const NativeString *string) {
    return string != nullptr && string->isMutable;
}

bool append(NativeString *target, const NativeString *tail) {
    if (!isMutable(target)) return false;
    const uint32_t added = length(tail);
    if (added == 0) return true;
    // Written as a subtraction because the sum of the two lengths could wrap around in 32 bits.
    if (added > UINT32_MAX - length(target)) {
        throw std::length_error("string too long for its count");
    }
    target->units.append(tail->units.data(), added);
    // The cached UTF-8 form no longer matches the units; the next UTF8String call builds a new
    // one.
    delete target->utf8.exchange(nullptr, std::memory_order_acq_rel);
    return true;
}

bool copyUTF16Units(const NativeString *string, void *buffer, uint32_t maxBytes) {
    if (string == nullptr) return false;
    const std::size_t bytes = string->units.size() * sizeof(char16_t);
    // The zero unit needs room too: three units take 6 bytes and fit only from 8 upwards.
    if (bytes + sizeof(char16_t) > maxBytes) return false;
    std::memcpy(buffer, string->units.data(), bytes);
    std::memset(static_cast<char *>(buffer) + bytes, 0, sizeof(char16_t));
    return true;
}

const char *UTF8String(const NativeString *string) {
    if (string == nullptr) return "";
    std::string *cached = string->utf8.load(std::memory_order_acquire);
    if (cached == nullptr) {
        auto made = std::make_unique<std::string>();
        // A unit needs at most three bytes; a surrogate pair takes four for its two units.
        made->reserve(string->units.size() * 3);
        // If the exchange below fails, it loads the winning thread's pointer into cached, and made
        // frees the text built here.
        appendUtf8FromUtf16(string->units.data(), string->units.size(), *made);
        // Another thread may have made it meanwhile; keep the first one made.
        if (string->utf8.compare_exchange_strong(cached, made.get(), std::memory_order_acq_rel)) {
            cached = made.release();
        }
    }
    return cached->c_str();
}

const NativeString *retain(const NativeString *string) {
    takeReference(string);
    return string;
}

const FileURL *retain(const FileURL *url) {
    takeReference(url);
    return url;
}

void release(const NativeString *string) {
    if (!dropReference(string)) return;
    delete string;
    countDestroyed();
}

void release(const FileURL *url) {
    if (!dropReference(url)) return;
    // The destructor also releases the URL's text, which updates the count for that string itself.
    delete url;
    countDestroyed();
}

}  // namespace korvane::platform
