// Text and integer values as the commands exchange them with the host.
//
// Threads: the value classes (C_TEXT, C_LONGINT, OutputText here; CBytes and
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

#include "hostapi/quarn_api.h"
#include "platform/native.h"

// UTF-16 units, always followed by a zero unit; may hold zero units inside its length.
using CUTF16String = std::u16string;
// UTF-8 bytes with an explicit length; may hold zero bytes.
using CUTF8String = std::string;

// The UTF-16 text a command hands to the host, built piece by piece: the one block of a command
// that grows with its input. Its units are always followed by a zero unit once the text holds
// any; empty, it is the constant empty text and owns no block. Released with the object, on
// every way out of the call.
class OutputText {
  public:
    OutputText() = default;
    ~OutputText();
    OutputText(const OutputText &) = delete;
    OutputText &operator=(const OutputText &) = delete;

    // Room for `more` units after the text (and its zero unit), growing the block towards
    // `projected` units, the caller's estimate of the whole text, so that a text whose size is
    // foreseen grows once or twice and ends with little room to spare. Raises std::bad_alloc,
    // leaving the text as it was.
    void reserve(std::size_t more, std::size_t projected);
    // Appends `count` units as they are.
    void appendUnits(const PA_Unichar *units, std::size_t count);
    // Appends the UTF-16 form of the bytes (as C_TEXT::setUTF8String makes it) up to the first
    // zero byte, and returns the number of bytes read: `count`, the offset of that zero byte
    // (the text ends there: `*ended` becomes true), or, unless `last`, the offset of a final
    // UTF-8 sequence that the bytes after these may still complete (utf8CompletePrefix), which
    // the caller puts in front of the next bytes.
    std::size_t appendUTF8(const uint8_t *bytes, std::size_t count, bool last, bool *ended);

    const PA_Unichar *units() const { return units_; }
    std::size_t length() const { return length_; }
    std::size_t capacity() const { return capacity_; }
    // As C_TEXT::toParamAtIndex.
    void toParamAtIndex(PA_Parameters parameters, uint16_t index) const;

  private:
    PA_Unichar *block_ = nullptr;
    const PA_Unichar *units_ = u"";
    std::size_t length_ = 0;
    std::size_t capacity_ = 0;  // units, the zero unit's place included
    int growths_ = 0;
};

// Hands `length` units, followed by a zero unit, to the host as parameter `index` (as
// C_TEXT::toParamAtIndex; index 0 does nothing).
void storeTextInParam(PA_Parameters parameters, uint16_t index, const PA_Unichar *units,
                      std::size_t length);

// The host string record that entry index-1 points at (index >= 1): its units and their count.
// A negative record length raises std::length_error.
struct HostUnits {
    const PA_Unichar *units;
    std::size_t count;
};
HostUnits hostUnitsOfParam(PA_Parameters parameters, uint16_t index);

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
