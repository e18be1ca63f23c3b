// Text and integer values as the commands exchange them with the host.
//
// Threads: the value classes (C_TEXT, C_LONGINT, TextMemory, UTF8Block, UTF16Block here; CBytes and
// C_BLOB in blob.h) share no state between objects, so objects on different threads need no lock,
// and the commands, which own theirs for one call, run on any number of threads at once. One object
// is used by one thread at a time: no member, a const one included, is safe while another thread
// changes the object. The native strings and URLs that the copy members hand out are reference
// counted atomically and may be released on any thread. Host calls (fromParamAtIndex,
// toParamAtIndex, setReturn) go through the host's callback, which the host may call from
// several threads; each thread has its own last error.
#ifndef KORVANE_VALUES_TEXT_H
#define KORVANE_VALUES_TEXT_H

#include <cstdint>
#include <memory>
#include <string>

#include "native.h"
#include "quarn_api.h"

// UTF-16 units, always followed by a zero unit; may hold zero units inside its length.
using CUTF16String = std::u16string;
// UTF-8 bytes with an explicit length; may hold zero bytes.
using CUTF8String = std::string;

// Raw memory that one command owns for the length of its call and uses twice: first for the
// input's UTF-8 form, then, once the escaper has read it, for the output's UTF-16 form. Released
// with the object, on every way out of the call.
class TextMemory {
  public:
    TextMemory() = default;
    ~TextMemory();
    TextMemory(const TextMemory &) = delete;
    TextMemory &operator=(const TextMemory &) = delete;

    // At least `bytes` bytes, aligned for any type. What the block held is not kept: a block
    // too small is replaced, or, where it is a large one, resized so that the pages it has
    // already touched stay with it. Raises std::bad_alloc, leaving the block as it was.
    void *reserve(std::size_t bytes);
    // At least `bytes` bytes, the block's content kept. Raises std::bad_alloc, leaving the block
    // as it was.
    void *grow(std::size_t bytes);
    std::size_t capacity() const { return capacity_; }

  private:
    void *block_ = nullptr;
    std::size_t capacity_ = 0;
};

// UTF-8 bytes written once into a command's text memory, without the block being cleared
// first: the form in which a command hands its input to an escaper. Valid while the memory is
// not reserved again.
class UTF8Block {
  public:
    explicit UTF8Block(TextMemory &memory) : memory_(memory) {}
    const uint8_t *data() const { return reinterpret_cast<const uint8_t *>(bytes_); }
    std::size_t size() const { return size_; }
    // Becomes the UTF-8 form of `count` units (as C_TEXT::convertToUTF8 makes it).
    void setUTF16String(const PA_Unichar *units, std::size_t count);

  private:
    TextMemory &memory_;
    const char *bytes_ = "";
    std::size_t size_ = 0;
};

// UTF-16 units written once into a command's text memory, followed by a zero unit: the form in
// which a command hands its output to the host. Empty until set. Valid while the memory is not
// reserved again.
class UTF16Block {
  public:
    explicit UTF16Block(TextMemory &memory) : memory_(memory) {}
    // Becomes the text that C_TEXT::setUTF8String makes of these bytes: their UTF-16 form up to
    // the first zero byte.
    void setUTF8String(const uint8_t *bytes, uint32_t count);
    const PA_Unichar *getUTF16StringPtr() const { return units_; }
    std::size_t getUTF16Length() const { return length_; }
    // As C_TEXT::toParamAtIndex.
    void toParamAtIndex(PA_Parameters parameters, uint16_t index) const;

  private:
    TextMemory &memory_;
    const PA_Unichar *units_ = u"";
    std::size_t length_ = 0;
};

class C_TEXT {
  public:
    C_TEXT();
    ~C_TEXT();
    C_TEXT(const C_TEXT &) = delete;
    C_TEXT &operator=(const C_TEXT &) = delete;

    // Host parameters, by 1-based index; index 0 does nothing. A text longer than a host
    // string record holds (kMaxUnistringLength units) raises std::length_error before anything
    // reaches the host, rather than be stored cut short.
    void fromParamAtIndex(PA_Parameters parameters, uint16_t index);
    void toParamAtIndex(PA_Parameters parameters, uint16_t index) const;
    // Stores the text into the string record whose address the result slot holds (the same
    // length check).
    void setReturn(long long *result) const;

    void setUTF16String(const CUTF16String *source);
    void setUTF16String(const PA_Unichar *units, uint32_t count);
    // A negative record length raises std::length_error and leaves the text unchanged.
    void setUTF16String(const PA_Unistring *record);

    const PA_Unichar *getUTF16StringPtr() const { return text_->c_str(); }
    std::size_t getUTF16Length() const { return text_->size(); }

    void copyUTF16String(CUTF16String *target) const;
    void copyUTF8String(CUTF8String *target) const;
    // The UTF-8 form of the host string record that entry index-1 points at, converted straight
    // from the host's units into `target` (as fromParamAtIndex then copyUTF8String, without the
    // copy of the units); index 0 does nothing. A negative record length raises
    // std::length_error and leaves `target` unchanged.
    static void copyUTF8StringOfParam(PA_Parameters parameters, uint16_t index, UTF8Block *target);
    void setUTF8String(const CUTF8String *source);
    void setUTF8String(const uint8_t *bytes, uint32_t count);

    // Native string, path and URL forms (text_native.cpp; the platform layer is native.h).
    // A member whose name begins with `copy` returns an object the caller owns and releases with
    // korvane::platform::release (where no result can be made it is the constant empty string,
    // whose release does nothing). Arguments are borrowed, never released. A text of 2^32 units
    // or more raises std::length_error where it would become a native string.
    //
    // The text becomes a copy of the string's units; a null string empties it.
    void setUTF16String(const korvane::platform::NativeString *string);
    // A new immutable (respectively mutable) native string holding the text's units.
    const korvane::platform::NativeString *copyUTF16String() const;
    korvane::platform::NativeString *copyUTF16MutableString() const;
    // The URL of the file that the text names as a colon-separated path, or null.
    const korvane::platform::FileURL *copyUrl() const;
    // The slash-separated form of the colon-separated path the text holds.
    const korvane::platform::NativeString *copyPath() const;
    // As copyPath, into `destination` as UTF-8 (up to the first zero byte).
    void copyPath(CUTF8String *destination) const;
    // The text becomes copyPath's result (empty when no URL can be made of it).
    void convertPath();
    // The file URL string of the colon-separated path the text holds.
    const korvane::platform::NativeString *copyUrlString() const;
    // The colon-separated path of the URL string the text holds.
    const korvane::platform::NativeString *copyPathString() const;
    // The text becomes the colon-separated form of a slash-separated path; a null path, or one
    // that makes no URL, leaves the text as it was.
    void setPath(const korvane::platform::NativeString *path);

    // Lossless pair: see utf.h. The UTF-8 form keeps zero units; text made from UTF-8 ends at
    // its first zero unit.
    static void convertToUTF8(const CUTF16String *source, CUTF8String *target);
    static void convertFromUTF8(const CUTF8String *source, CUTF16String *target);

  private:
    std::unique_ptr<CUTF16String> text_;
};

class C_LONGINT {
  public:
    void fromParamAtIndex(PA_Parameters parameters, uint16_t index);
    void toParamAtIndex(PA_Parameters parameters, uint16_t index) const;
    // Writes the low four bytes of the result slot; the other four are left alone.
    void setReturn(long long *result) const;

    void setIntValue(int32_t value) { value_ = value; }
    int32_t getIntValue() const { return value_; }

  private:
    int32_t value_ = 0;
};

// Narrows a length to the 32-bit count the host interface carries, refusing (std::length_error)
// instead of cutting a length that does not fit.
uint32_t checkedCount32(std::size_t length);
// The same for a count of UTF-16 units going into a host string record, whose length is signed:
// at most kMaxUnistringLength (2^31-1).
uint32_t checkedUnistringLength(std::size_t units);

#endif
