// The whole command path in-process: QuarnPackex with the host's own callback, any selector,
// any text. A command's output and result are what its escaper gives on the text's UTF-8 form,
// converted back; other selectors touch nothing; the host's strings are all released.
#include <climits>
#include <cstring>
#include <string>

#include "fuzz/fuzz_common.h"
#include "host/quarnhost.h"
#include "plugin/commands.h"
#include "unicode/utf.h"

extern "C" void QuarnPackex(int32_t selector, void *parameters, void *data, void *result);

using namespace korvane_fuzz;

namespace {

const bool kInitialised = [] {
    PluginInitBlock init{};
    init.callback = quarn::hostCallback;
    QuarnPackex(kInitSelector, &init, nullptr, nullptr);
    return init.version == kPluginInterfaceVersion;
}();

constexpr int32_t kOtherSelectors[] = {0, 11, -2, -199, -201, INT32_MIN, INT32_MAX};
constexpr long long kSlotBefore = 0x5A5A5A5A5A5A5A5ALL;

int32_t lowHalf(long long slot) {
    int32_t low;
    std::memcpy(&low, &slot, sizeof low);
    return low;
}
int32_t highHalf(long long slot) {
    int32_t high;
    std::memcpy(&high, reinterpret_cast<const char *>(&slot) + 4, sizeof high);
    return high;
}

// One call of the command on `units`, checked against its escaper's output on their UTF-8
// form.
void checkCall(int32_t selector, int32_t option, const std::u16string &units) {
    quarn::HostText input(units);
    quarn::HostText output(u"before");
    unsigned char *parameters[3] = {reinterpret_cast<unsigned char *>(input.record()),
                                    reinterpret_cast<unsigned char *>(output.record()),
                                    reinterpret_cast<unsigned char *>(&option)};
    long long slot = kSlotBefore;
    const std::size_t stringsBefore = quarn::liveStringCount();
    QuarnPackex(selector, parameters, nullptr, &slot);
    FUZZ_CHECK(quarn::liveStringCount() == stringsBefore);
    FUZZ_CHECK(input.value() == units);

    const bool isCommand = selector >= korvane::kFirstCommandSelector &&
                           selector < korvane::kFirstCommandSelector + korvane::kCommandCount;
    if (!isCommand || korvane::commandForSelector(selector).escaper == nullptr) {
        FUZZ_CHECK(output.value() == u"before");
        FUZZ_CHECK(slot == kSlotBefore);
        return;
    }

    // The same steps by hand: UTF-8 form, the escaper, the output back as UTF-16.
    std::string utf8;
    korvane::appendUtf8FromUtf16(units.data(), units.size(), utf8);
    mox_buf ob;
    mox_buf_init(&ob, 0);
    const int r =
        korvane::commandForSelector(selector).escaper(&ob, bytesOf(utf8), utf8.size(), option);
    std::u16string expected;
    if (r != 0) korvane::appendUtf16FromUtf8(ob.bytes, ob.length, expected);
    mox_buf_free(&ob);

    FUZZ_CHECK(output.value() == expected);
    FUZZ_CHECK(lowHalf(slot) == r);
    FUZZ_CHECK(highHalf(slot) == highHalf(kSlotBefore));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FUZZ_CHECK(kInitialised);
    const Split s = split(data, size);
    // The control byte picks the selector and the integer parameter (-1, 0 or 1).
    constexpr unsigned kOthers = sizeof kOtherSelectors / sizeof kOtherSelectors[0];
    const int32_t selector =
        s.control < 240 ? 1 + s.control % 10 : kOtherSelectors[(s.control - 240) % kOthers];
    int32_t option = (s.control / 10) % 3 - 1;
    std::u16string units(s.rest.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>(static_cast<uint8_t>(s.rest[2 * i]) |
                                         (static_cast<uint8_t>(s.rest[2 * i + 1]) << 8));
    }

    checkCall(selector, option, units);
    // One input in eight again, repeated past the length a command escapes in one piece, so
    // that the pieces' ends fall inside what the input holds.
    if (!units.empty() && s.rest.size() % 16 == 2) {
        std::u16string repeated;
        while (repeated.size() < (std::size_t{40} << 10))
            repeated += units;
        checkCall(selector, option, repeated);
    }
    return 0;
}
