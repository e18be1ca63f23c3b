#include "values/blob.h"

#include <cstring>
#include <stdexcept>

#include "hostapi/pa.h"
#include "values/byte_text.h"

namespace {

// A size the host reports is a count of bytes: a negative one is no size, and nothing may be
// allocated or read for it.
std::size_t hostReportedSize(int32_t size) {
    if (size < 0) throw std::length_error("the host reported a negative size");
    return static_cast<std::size_t>(size);
}

// Unlocks a locked handle on every way out, exceptions included.
struct HandleLock {
    PA_Handle handle;
    ~HandleLock() { PA_UnlockHandle(handle); }
};

PA_Handle readSlot(const unsigned char *slot) {
    PA_Handle handle;
    std::memcpy(&handle, slot, sizeof handle);  // the slot may be unaligned
    return handle;
}

void writeSlot(unsigned char *slot, PA_Handle handle) {
    std::memcpy(slot, &handle, sizeof handle);
}

}  // namespace

void CBytes::setBytes(const unsigned char *source, uint32_t length) {
    if (source == nullptr) return;
    bytes_.assign(source, source + length);
}

void CBytes::addBytes(const unsigned char *source, uint32_t length) {
    if (source == nullptr) return;
    append(source, length);
}

void CBytes::append(const unsigned char *source, std::size_t length) {
    checkedCount32(bytes_.size() + length);  // before anything is read or grown
    bytes_.insert(bytes_.end(), source, source + length);
}

const unsigned char *CBytes::getBytesPtrForSize(uint32_t *size) {
    const auto left = static_cast<int32_t>(getBytesLength() - position_);
    if (left <= 0) {
        *size = 0;
        return nullptr;
    }
    if (*size > static_cast<uint32_t>(left)) *size = static_cast<uint32_t>(left);
    const unsigned char *chunk = bytes_.data() + position_;
    position_ += *size;
    return chunk;
}

void CBytes::fromParamAtIndex(PluginBlock *block, uint32_t index) {
    if (index == 0 || index > UINT16_MAX) return;
    const auto number = static_cast<int32_t>(index);
    const std::size_t length = hostReportedSize(PA_GetBlobParameter(block, number, nullptr));
    if (length == 0) return;
    std::vector<unsigned char> scratch(length);
    // The host copies as many bytes as it now holds: a length other than the one the scratch
    // area was sized for means its bytes are not those of the value.
    if (PA_GetBlobParameter(block, number, scratch.data()) != static_cast<int32_t>(length)) {
        throw std::length_error("the host's blob changed its length while being read");
    }
    bytes_ = std::move(scratch);
}

void CBytes::fromParamAtIndex(PA_Parameters parameters, uint32_t index) {
    if (index == 0) return;
    const PA_Handle handle = readSlot(parameters[index - 1]);
    if (handle == 0) return;
    const std::size_t size = hostReportedSize(PA_GetHandleSize(handle));
    const void *contents = PA_LockHandle(handle);
    if (contents == nullptr) return;  // the host could not open it: nothing is sized or read
    const HandleLock lock{handle};
    std::vector<unsigned char> copy(size);
    if (size != 0) std::memcpy(copy.data(), contents, size);
    bytes_ = std::move(copy);
}

bool CBytes::storeNewHandle(unsigned char *slot) const {
    const auto size = static_cast<int32_t>(bytes_.size());
    const PA_Handle handle = PA_NewHandle(size);
    if (PA_GetLastError() != 0) return false;
    if (!bytes_.empty()) {
        void *contents = PA_LockHandle(handle);
        if (contents == nullptr) {  // a handle that cannot be filled is not handed over
            PA_DisposeHandle(handle);
            return false;
        }
        std::memcpy(contents, bytes_.data(), bytes_.size());
        PA_UnlockHandle(handle);
    }
    writeSlot(slot, handle);
    return true;
}

void CBytes::toParamAtIndex(PA_Parameters parameters, uint32_t index) const {
    if (index == 0) return;
    if (bytes_.size() > INT32_MAX) throw std::length_error("blob too long for a host handle");
    unsigned char *slot = parameters[index - 1];
    const PA_Handle old = readSlot(slot);
    if (old != 0) {
        PA_DisposeHandle(old);
        writeSlot(slot, 0);  // never left naming a released handle
    }
    storeNewHandle(slot);
}

void CBytes::setReturn(long long *result) const {
    if (bytes_.size() > INT32_MAX) throw std::length_error("blob too long for a host handle");
    storeNewHandle(reinterpret_cast<unsigned char *>(result));
}

void CBytes::toHexText(C_TEXT *text) const {
    CUTF8String hex;
    korvane::bytetext::appendHex(bytes_.data(), bytes_.size(), hex);
    text->setUTF8String(&hex);
}

void CBytes::fromHexText(const C_TEXT *text) {
    CUTF8String utf8;
    text->copyUTF8String(&utf8);
    std::vector<unsigned char> decoded;
    if (!korvane::bytetext::decodeHex(utf8, decoded)) decoded.clear();
    checkedCount32(decoded.size());
    bytes_ = std::move(decoded);
}

void CBytes::toB64Text(C_TEXT *text, bool lineBreaks) const {
    CUTF8String b64;
    korvane::bytetext::appendBase64(bytes_.data(), bytes_.size(),
                                    static_cast<korvane::bytetext::Base64Lines>(lineBreaks), b64);
    text->setUTF8String(&b64);
}

void CBytes::fromB64Text(const C_TEXT *text) {
    CUTF8String utf8;
    text->copyUTF8String(&utf8);
    if (utf8.empty()) return;
    std::vector<unsigned char> decoded;
    if (!korvane::bytetext::decodeBase64(utf8, decoded)) {
        bytes_.clear();
        return;
    }
    append(decoded.data(), decoded.size());
}
