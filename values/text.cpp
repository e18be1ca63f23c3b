#include "values/text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "hostapi/pa.h"
#include "unicode/utf.h"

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

HostUnits hostUnitsOfParam(PA_Parameters parameters, uint16_t index) {
    const auto *record = reinterpret_cast<const PA_Unistring *>(parameters[index - 1]);
    const int32_t length = record->length;
    if (length < 0) throw std::length_error("negative host string length");
    return {record->units, static_cast<std::size_t>(length)};
}

void storeTextInParam(PA_Parameters parameters, uint16_t index, const PA_Unichar *units,
                      std::size_t length) {
    if (index == 0) return;
    storeInRecord(reinterpret_cast<PA_Unistring *>(parameters[index - 1]), units, length);
}

namespace {

// Room an output block keeps beyond its foreseen size, in units: enough that a foreseen text
// rarely grows again, small beside the memory the text itself takes once it is long.
constexpr std::size_t kOutputSlack = std::size_t{16} << 10;
// After this many growths the foresight has failed the text: the block grows by half at least,
// so that a text of any shape grows a bounded number of times.
constexpr int kForeseenGrowths = 4;

}  // namespace

OutputText::~OutputText() {
    std::free(block_);
}

void OutputText::reserve(std::size_t more, std::size_t projected) {
    const std::size_t needed = length_ + more + 1;
    if (needed <= capacity_) return;
    std::size_t size = std::max(needed, projected + 1) + kOutputSlack;
    if (growths_ >= kForeseenGrowths) size = std::max(size, capacity_ + capacity_ / 2);
    if (length_ == 0) {
        // Nothing to keep: the old block goes first, so that the two are never held at once,
        // and nothing is copied.
        std::free(block_);
        block_ = nullptr;
        units_ = u"";
        capacity_ = 0;
        block_ = static_cast<PA_Unichar *>(std::malloc(size * sizeof(PA_Unichar)));
        if (block_ == nullptr) throw std::bad_alloc();
    } else {
        // Grown in place where it can be: a large block moves its pages rather than copying
        // them.
        void *moved = std::realloc(block_, size * sizeof(PA_Unichar));
        if (moved == nullptr) throw std::bad_alloc();
        block_ = static_cast<PA_Unichar *>(moved);
    }
    block_[length_] = 0;
    units_ = block_;
    capacity_ = size;
    ++growths_;
}

void OutputText::appendUnits(const PA_Unichar *units, std::size_t count) {
    reserve(count, 0);
    std::memcpy(block_ + length_, units, count * sizeof(PA_Unichar));
    length_ += count;
    block_[length_] = 0;
}

std::size_t OutputText::appendUTF8(const uint8_t *bytes, std::size_t count, bool last,
                                   bool *ended) {
    const auto *chars = reinterpret_cast<const char *>(bytes);
    const std::size_t whole = last ? count : korvane::utf8CompletePrefix(chars, count);
    // At most one unit a byte: no growth inside the conversion.
    reserve(whole, 0);
    std::size_t consumed = 0;
    length_ += korvane::utf16FromUtf8(chars, whole, block_ + length_, &consumed);
    block_[length_] = 0;
    if (consumed < whole) *ended = true;
    return consumed;
}

void OutputText::toParamAtIndex(PA_Parameters parameters, uint16_t index) const {
    storeTextInParam(parameters, index, units_, length_);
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
