#include "text.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "pa.h"
#include "utf.h"

uint32_t checkedCount32(std::size_t length) {
    if (length > UINT32_MAX) throw std::length_error("length does not fit a 32-bit count");
    return static_cast<uint32_t>(length);
}

uint32_t checkedUnistringLength(std::size_t units) {
    if (units > kMaxUnistringLength) {
        throw std::length_error("text longer than a host string record holds");
    }
    return static_cast<uint32_t>(units);
}

namespace {

// Hands a text to the host through a string record (the host copies it up to its first zero
// unit), refusing one longer than a record holds before anything reaches the host.
void storeInRecord(PA_Unistring *record, const PA_Unichar *units, std::size_t length) {
    checkedUnistringLength(length);
    PA_SetUnistring(record, units);
}

}  // namespace

C_TEXT::C_TEXT() : text_(std::make_unique<CUTF16String>()) {}
C_TEXT::~C_TEXT() = default;

void C_TEXT::fromParamAtIndex(PA_Parameters parameters, uint16_t index) {
    if (index == 0) return;
    setUTF16String(reinterpret_cast<const PA_Unistring *>(parameters[index - 1]));
}

void C_TEXT::toParamAtIndex(PA_Parameters parameters, uint16_t index) const {
    if (index == 0) return;
    storeInRecord(reinterpret_cast<PA_Unistring *>(parameters[index - 1]), text_->c_str(),
                  text_->size());
}

void C_TEXT::setReturn(long long *result) const {
    PA_Unistring *record;
    std::memcpy(&record, result, sizeof record);
    storeInRecord(record, text_->c_str(), text_->size());
}

void C_TEXT::setUTF16String(const CUTF16String *source) {
    *text_ = *source;
}

void C_TEXT::setUTF16String(const PA_Unichar *units, uint32_t count) {
    text_->assign(units, count);
}

void C_TEXT::setUTF16String(const PA_Unistring *record) {
    const int32_t length = record->length;
    if (length < 0) throw std::length_error("negative host string length");
    const PA_Unichar *units = record->units;
    text_->assign(units, static_cast<std::size_t>(length));
}

void C_TEXT::copyUTF16String(CUTF16String *target) const {
    *target = *text_;
}

void C_TEXT::copyUTF8String(CUTF8String *target) const {
    convertToUTF8(text_.get(), target);
}

void C_TEXT::setUTF8String(const CUTF8String *source) {
    convertFromUTF8(source, text_.get());
}

void C_TEXT::setUTF8String(const uint8_t *bytes, uint32_t count) {
    // Straight from the bytes: no copy of them first.
    CUTF16String converted;
    korvane::appendUtf16FromUtf8(reinterpret_cast<const char *>(bytes), count, converted);
    *text_ = std::move(converted);
}

void C_TEXT::copyUTF8StringOfParam(PA_Parameters parameters, uint16_t index, UTF8Block *target) {
    if (index == 0) return;
    const auto *record = reinterpret_cast<const PA_Unistring *>(parameters[index - 1]);
    const int32_t length = record->length;
    if (length < 0) throw std::length_error("negative host string length");
    const PA_Unichar *units = record->units;
    target->setUTF16String(units, static_cast<std::size_t>(length));
}

namespace {

// Blocks above this size are fresh mappings of the C runtime's allocator (glibc's default
// threshold): the kernel hands out their pages one fault at a time and takes them back when the
// block is freed.
constexpr std::size_t kMappedBlock = std::size_t{128} << 10;

}  // namespace

TextMemory::~TextMemory() {
    std::free(block_);
}

void *TextMemory::reserve(std::size_t bytes) {
    if (block_ != nullptr && bytes <= capacity_) return block_;
    if (capacity_ > kMappedBlock) {
        // A mapped block grows by moving its pages: those already touched fault no more.
        return grow(bytes);
    }
    // A small block's content is not needed again: a new block, without a copy of it.
    void *fresh = std::malloc(bytes != 0 ? bytes : 1);
    if (fresh == nullptr) throw std::bad_alloc();
    std::free(block_);
    block_ = fresh;
    capacity_ = bytes;
    return block_;
}

void *TextMemory::grow(std::size_t bytes) {
    if (block_ != nullptr && bytes <= capacity_) return block_;
    void *moved = std::realloc(block_, bytes != 0 ? bytes : 1);
    if (moved == nullptr) throw std::bad_alloc();
    block_ = moved;
    capacity_ = bytes;
    return block_;
}

namespace {

// The largest block the C runtime's allocator still takes from its heap under its default
// threshold (the request plus its chunk header stays below kMappedBlock).
constexpr std::size_t kLargestHeapBlock = kMappedBlock - 64;
// A step shorter than this no longer pays for itself: the rest is counted instead.
constexpr std::size_t kShortestStep = 256;

bool isHighSurrogate(PA_Unichar unit) {
    return (unit & 0xFC00) == 0xD800;
}

}  // namespace

void UTF8Block::setUTF16String(const PA_Unichar *units, std::size_t count) {
    // Room for the longest form, three bytes a unit, with no pass spent counting: only the
    // pages written are ever touched. A count too large for that is never read before its block
    // is allocated, so a host's count that promises far more units than there are fails as an
    // allocation rather than a read past them.
    const std::size_t longest = 3 * count + 1;
    if (longest <= kLargestHeapBlock || count >= kMappedBlock) {
        char *bytes = static_cast<char *>(memory_.reserve(longest));
        size_ = korvane::utf8FromUtf16(units, count, bytes);
        bytes_ = bytes;
        return;
    }
    // The longest form would be a mapped block, whose pages fault in fresh on every call under
    // the allocator's default threshold, but the text may still fit below it: a block of one
    // byte a unit, the exact size for ASCII, filled in steps of as many units as the room left
    // holds at three bytes each. Where the steps grow too short, the rest is counted and the
    // block grown to the exact length. Either way the block ends as large as the form, with no
    // pass counting the whole text.
    std::size_t room = count + 1;
    char *bytes = static_cast<char *>(memory_.reserve(room));
    std::size_t written = 0;
    std::size_t i = 0;
    while (i < count) {
        const std::size_t fits = (room - 1 - written) / 3;
        std::size_t end = count;
        if (count - i > fits) {
            if (fits < kShortestStep) {
                room = written + korvane::utf8LengthOfUtf16(units + i, count - i) + 1;
                bytes = static_cast<char *>(memory_.grow(room));
            } else {
                // A step never ends between the two units of a surrogate pair.
                end = i + fits;
                if (isHighSurrogate(units[end - 1])) --end;
            }
        }
        written += korvane::utf8FromUtf16(units + i, end - i, bytes + written);
        i = end;
    }
    size_ = written;
    bytes_ = bytes;
}

void UTF16Block::setUTF8String(const uint8_t *bytes, uint32_t count) {
    // At most one unit a byte, and the zero unit after them: no growth, nothing cleared first.
    auto *units =
        static_cast<PA_Unichar *>(memory_.reserve((std::size_t{count} + 1) * sizeof(PA_Unichar)));
    std::size_t consumed = 0;
    const std::size_t length =
        korvane::utf16FromUtf8(reinterpret_cast<const char *>(bytes), count, units, &consumed);
    units[length] = 0;
    units_ = units;
    length_ = length;
}

void UTF16Block::toParamAtIndex(PA_Parameters parameters, uint16_t index) const {
    if (index == 0) return;
    storeInRecord(reinterpret_cast<PA_Unistring *>(parameters[index - 1]), units_, length_);
}

void C_TEXT::convertToUTF8(const CUTF16String *source, CUTF8String *target) {
    CUTF8String converted;
    korvane::appendUtf8FromUtf16(source->data(), source->size(), converted);
    *target = std::move(converted);
}

void C_TEXT::convertFromUTF8(const CUTF8String *source, CUTF16String *target) {
    CUTF16String converted;
    korvane::appendUtf16FromUtf8(source->data(), source->size(), converted);
    *target = std::move(converted);
}

void C_LONGINT::fromParamAtIndex(PA_Parameters parameters, uint16_t index) {
    if (index == 0) return;
    std::memcpy(&value_, parameters[index - 1], sizeof value_);
}

void C_LONGINT::toParamAtIndex(PA_Parameters parameters, uint16_t index) const {
    if (index == 0) return;
    std::memcpy(parameters[index - 1], &value_, sizeof value_);
}

void C_LONGINT::setReturn(long long *result) const {
    std::memcpy(result, &value_, sizeof value_);
}
