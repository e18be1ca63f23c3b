// Binary values: bytes exchanged with the host as blob parameters and results, and their hex
// and base64 text forms (byte_text.h).
//
// Threads: as for the value classes in text.h. CBytes and C_BLOB objects share nothing; one
// object, its read position included, is used by one thread at a time.
#ifndef KORVANE_VALUES_BLOB_H
#define KORVANE_VALUES_BLOB_H

#include <cstdint>
#include <memory>
#include <vector>

#include "hostapi/quarn_api.h"
#include "values/text.h"

// Line-break modes of toB64Text.
inline constexpr bool kB64WithLineBreaks = true;
inline constexpr bool kB64WithoutLineBreaks = false;

// A growable sequence of bytes with a read position for the chunk reader. The number of bytes
// stays below 2^32: every length here is a 32-bit count.
class CBytes {
  public:
    // The bytes become a copy of `length` bytes at `source`. A null source changes nothing.
    void setBytes(const unsigned char *source, uint32_t length);
    // Appends `length` bytes from `source`. A null source changes nothing. A total of 2^32
    // bytes or more raises std::length_error and changes nothing.
    void addBytes(const unsigned char *source, uint32_t length);

    // The first byte, or null when there are none.
    const unsigned char *getBytesPtr() const { return bytes_.empty() ? nullptr : bytes_.data(); }
    uint32_t getBytesLength() const { return static_cast<uint32_t>(bytes_.size()); }

    // Chunk reader. `*size` holds the bytes wanted and receives the bytes handed out: at most
    // what is left after the read position, which moves past them. Returns their address, or
    // null with `*size` = 0 once nothing is left (what is left is counted as a signed 32-bit
    // number, so a value of 2^31 bytes or more yields nothing). Asking for 0 bytes while some
    // are left returns the current address and hands out none. Only this member moves the read
    // position; replacing the bytes leaves it where it was.
    const unsigned char *getBytesPtrForSize(uint32_t *size);

    // Host transfers; `index` is the host's 1-based parameter number, 0 does nothing.
    //
    // Both readers take the size the host reports as a count of bytes: a negative size raises
    // std::length_error before anything is allocated or read, and the value stays as it was.
    //
    // Reads the blob parameter through the host. A parameter of length 0 (or holding no
    // handle) leaves the value as it was; an index above 65535 names no host parameter and
    // does nothing. When the host's second answer (the copy) gives another length than the
    // first, std::length_error is raised and the value stays as it was.
    void fromParamAtIndex(PluginBlock *block, uint32_t index);
    // Reads the handle held in the parameter's 8-byte slot; the handle is neither released nor
    // changed. A null handle, or one the host cannot lock, leaves the value as it was (no block
    // is sized before the lock has succeeded); a handle of size 0 empties it.
    void fromParamAtIndex(PA_Parameters parameters, uint32_t index);
    // Releases the handle the parameter's slot holds (the slot then holds 0), asks the host for
    // a new handle of the value's size, copies the bytes into it and stores it in the slot,
    // where it belongs to the parameter. When the host fails to make or open the handle
    // (PA_GetLastError tells), the slot keeps 0 and no handle is left behind. An empty value
    // stores a handle of size 0. A value of 2^31 bytes or more, which the host cannot hold,
    // raises std::length_error before anything is touched.
    void toParamAtIndex(PA_Parameters parameters, uint32_t index) const;
    // Stores a new handle holding a copy of the bytes in the result slot; what the slot held is
    // not released. A failed host allocation leaves the slot as it was.
    void setReturn(long long *result) const;

    // The text becomes the hex text of the bytes (lower case, no separators).
    void toHexText(C_TEXT *text) const;
    // The bytes become the decoding of the hex text; a character other than a digit, space,
    // "-" or ":" empties them.
    void fromHexText(const C_TEXT *text);
    // The text becomes the base64 text of the bytes; with line breaks a line feed follows every
    // 72nd character.
    void toB64Text(C_TEXT *text, bool lineBreaks) const;
    // Appends the decoding of the base64 text. An empty text changes nothing; a character
    // outside the alphabet, white space and "=" empties the value, bytes held before included.
    void fromB64Text(const C_TEXT *text);

  private:
    // Stores a new handle with a copy of the bytes at `slot`; false (slot untouched) when the
    // host fails.
    bool storeNewHandle(unsigned char *slot) const;
    void append(const unsigned char *source, std::size_t length);

    std::vector<unsigned char> bytes_;
    uint32_t position_ = 0;
};

// The blob value class: owns one CBytes and applies every operation to it.
class C_BLOB {
  public:
    C_BLOB() : bytes_(std::make_unique<CBytes>()) {}
    C_BLOB(const C_BLOB &) = delete;
    C_BLOB &operator=(const C_BLOB &) = delete;

    void setBytes(const unsigned char *source, uint32_t length) {
        bytes_->setBytes(source, length);
    }
    void addBytes(const unsigned char *source, uint32_t length) {
        bytes_->addBytes(source, length);
    }
    const unsigned char *getBytesPtr() const { return bytes_->getBytesPtr(); }
    uint32_t getBytesLength() const { return bytes_->getBytesLength(); }
    const unsigned char *getBytesPtrForSize(uint32_t *size) {
        return bytes_->getBytesPtrForSize(size);
    }
    void fromParamAtIndex(PluginBlock *block, uint32_t index) {
        bytes_->fromParamAtIndex(block, index);
    }
    void fromParamAtIndex(PA_Parameters parameters, uint32_t index) {
        bytes_->fromParamAtIndex(parameters, index);
    }
    void toParamAtIndex(PA_Parameters parameters, uint32_t index) const {
        bytes_->toParamAtIndex(parameters, index);
    }
    void setReturn(long long *result) const { bytes_->setReturn(result); }
    void toHexText(C_TEXT *text) const { bytes_->toHexText(text); }
    void fromHexText(const C_TEXT *text) { bytes_->fromHexText(text); }
    void toB64Text(C_TEXT *text, bool lineBreaks) const { bytes_->toB64Text(text, lineBreaks); }
    void fromB64Text(const C_TEXT *text) { bytes_->fromB64Text(text); }

  private:
    std::unique_ptr<CBytes> bytes_;
};

#endif
