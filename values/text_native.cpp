// The native string, path and URL forms of C_TEXT, over the platform layer (native.h).
#include <vector>

#include "values/text.h"

namespace pf = korvane::platform;

namespace {

// Holds one reference and gives it up when it goes, so that no exception leaks an object.
template <typename T>
class Owned {
  public:
    // Takes over a reference the caller already holds, without adding one. T is deduced from the
    // pointer passed, const included.
    explicit Owned(T *object) : object_(object) {}
    ~Owned() { pf::release(object_); }
    // A copy would release the same reference twice.
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;

    T *get() const { return object_; }
    // Hands the reference to the caller.
    T *take() {
        T *object = object_;
        object_ = nullptr;
        return object;
    }

  private:
    T *object_;
};

}  // namespace

void C_TEXT::setUTF16String(const pf::NativeString *string) {
    const uint32_t n = pf::length(string);
    // The limit is in bytes and includes the zero unit: 5 units give 12, matching the 6-unit
    // buffer. A string whose byte count does not fit 32 bits raises here, before the buffer is
    // allocated or the text changes.
    const uint32_t limit = checkedCount32(2 * std::size_t{n} + 2);
    std::vector<PA_Unichar> buffer(std::size_t{n} + 1, 0);
    if (pf::copyUTF16Units(string, buffer.data(), limit)) {
        setUTF16String(buffer.data(), n);
    } else {
        text_->clear();
    }
}

const pf::NativeString *C_TEXT::copyUTF16String() const {
    return pf::createNativeString(text_->data(), checkedCount32(text_->size()));
}

pf::NativeString *C_TEXT::copyUTF16MutableString() const {
    return pf::createNativeMutableString(text_->data(), checkedCount32(text_->size()));
}

const pf::FileURL *C_TEXT::copyUrl() const {
    Owned string(copyUTF16String());
    return pf::createFileURLWithPath(string.get(), pf::PathStyle::Colon);
}

const pf::NativeString *C_TEXT::copyPath() const {
    Owned url(copyUrl());
    if (url.get() == nullptr) return pf::emptyNativeString();
    const pf::NativeString *path = pf::copyFileSystemPath(url.get(), pf::PathStyle::Slash);
    // A failed conversion also becomes the empty string, so convertPath and the UTF-8 overload
    // need no null check.
    return path != nullptr ? path : pf::emptyNativeString();
}

void C_TEXT::copyPath(CUTF8String *destination) const {
    Owned path(copyPath());
    // The bytes are copied while `path` still holds the string they come from.
    destination->assign(pf::UTF8String(path.get()));
}

void C_TEXT::convertPath() {
    Owned path(copyPath());
    setUTF16String(path.get());
}

const pf::NativeString *C_TEXT::copyUrlString() const {
    Owned url(copyUrl());
    if (url.get() == nullptr) return pf::emptyNativeString();
    // The copy gives the caller a reference of its own, which outlasts the release of `url` on
    // return.
    return pf::createNativeStringCopy(pf::absoluteString(url.get()));
}

const pf::NativeString *C_TEXT::copyPathString() const {
    // Declared outside the block so that the URL outlives it, while the source string is released
    // before the path is made.
    const pf::FileURL *parsed;
    {
        Owned string(copyUTF16String());
        parsed = pf::createURLWithString(string.get());
    }
    Owned url(parsed);
    if (url.get() == nullptr) return pf::emptyNativeString();
    const pf::NativeString *path = pf::copyFileSystemPath(url.get(), pf::PathStyle::Colon);
    return path != nullptr ? path : pf::emptyNativeString();
}

void C_TEXT::setPath(const pf::NativeString *path) {
    if (path == nullptr) return;
    Owned url(pf::createFileURLWithPath(path, pf::PathStyle::Slash));
    if (url.get() == nullptr) return;
    Owned colonPath(pf::copyFileSystemPath(url.get(), pf::PathStyle::Colon));
    // The text is touched only after both conversions have given a result, unlike in convertPath,
    // which empties it on failure.
    if (colonPath.get() != nullptr) setUTF16String(colonPath.get());
}
