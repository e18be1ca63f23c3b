// Blob values when memory or the host fails: every allocation of a blob operation fails in
// turn (the operation then raises the standard allocation failure and leaves its target as it
// was), nothing leaks, and a host that refuses a handle leaves no handle behind and no slot
// naming a released one.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/quarnhost.h"
#include "hostapi/pa.h"
#include "tests/alloc/failing_allocator.h"
#include "tests/alloc/plugin_setup.h"
#include "values/blob.h"

namespace {

namespace fa = failing_allocator;

bool gRefuseLocks = false;
bool gNegativeSizes = false;  // handle sizes and blob lengths reported as INT32_MIN

int32_t hostSide(int32_t operation, void *block) {
    fa::Suspend suspend;
    if (operation == PA_OP_LOCK_HANDLE && gRefuseLocks) {
        static_cast<PA_HandleBlock *>(block)->error = quarn::kErrorBadHandle;
        return 0;
    }
    const int32_t r = quarn::hostCallback(operation, block);
    if (gNegativeSizes && operation == PA_OP_GET_HANDLE_SIZE) {
        static_cast<PA_HandleBlock *>(block)->size = INT32_MIN;
    }
    if (gNegativeSizes && operation == PA_OP_GET_BLOB_PARAMETER) {
        static_cast<PA_GetBlobParameterBlock *>(block)->length = INT32_MIN;
    }
    return r;
}

void initialise() {
    alloc_test::initialisePlugin(hostSide);
}

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const C_BLOB &blob) {
    const unsigned char *p = blob.getBytesPtr();
    return p == nullptr ? Bytes() : Bytes(p, p + blob.getBytesLength());
}

std::string utf8Of(const C_TEXT &text) {
    CUTF8String s;
    text.copyUTF8String(&s);
    return s;
}

Bytes sampleBytes() {
    Bytes b;
    for (int i = 0; i < 700; ++i)
        b.push_back(static_cast<uint8_t>(i * 37));
    return b;
}

const Bytes kHeld = {'h', 'e', 'l', 'd'};

// One blob operation, made whole inside the armed region: `make` builds its objects, `op` is
// the operation that may fail, `check` sees whether it raised and judges the objects after.
struct Scenario {
    const char *name;
    std::function<void(C_BLOB &, C_TEXT &)> make;
    std::function<void(C_BLOB &, C_TEXT &)> op;
    std::function<void(const C_BLOB &, const C_TEXT &, bool raised)> check;
};

// Runs the scenario once with failures from the k-th allocation of `op` (0: none); returns the
// number of allocations `op` asked for.
long runScenario(const Scenario &s, long k, bool persistent) {
    fa::arm(0, false);
    long asked = 0;
    {
        C_BLOB blob;
        C_TEXT text;
        s.make(blob, text);
        const long before = fa::attempts();
        fa::failNext(k, persistent);
        bool raised = false;
        try {
            s.op(blob, text);
        } catch (const std::bad_alloc &) {
            raised = true;
        }
        fa::stopFailing();
        asked = fa::attempts() - before;
        if (k == 0) {
            EXPECT_FALSE(raised) << s.name;
        }
        s.check(blob, text, raised);
    }
    const fa::Report report = fa::disarm();
    EXPECT_EQ(report.live, 0) << s.name << ", allocation " << k << ": leaked";
    return asked;
}

TEST(BlobAllocationFailure, EveryAllocationOfEveryBlobOperation) {
    initialise();
    const Bytes sample = sampleBytes();
    C_BLOB sampleBlob;
    sampleBlob.setBytes(sample.data(), static_cast<uint32_t>(sample.size()));
    C_TEXT hexText, b64Text;
    sampleBlob.toHexText(&hexText);
    sampleBlob.toB64Text(&b64Text, kB64WithLineBreaks);
    const std::string hex = utf8Of(hexText), b64 = utf8Of(b64Text);
    Bytes heldThenSample = kHeld;
    heldThenSample.insert(heldThenSample.end(), sample.begin(), sample.end());
    auto setText = [](C_TEXT &t, const std::string &s) {
        t.setUTF8String(reinterpret_cast<const uint8_t *>(s.data()),
                        static_cast<uint32_t>(s.size()));
    };
    auto hold = [](C_BLOB &b, const Bytes &v) {
        b.setBytes(v.data(), static_cast<uint32_t>(v.size()));
    };
    // The host's copy of the sample, read by the two parameter readers.
    const PA_Handle handle = quarn::newHandle(sample);
    unsigned char slot[8];
    std::memcpy(slot, &handle, sizeof handle);
    unsigned char *parameters[1] = {slot};
    PluginBlock block{parameters, nullptr, nullptr};

    const Scenario scenarios[] = {
        {"setBytes", [&](C_BLOB &b, C_TEXT &) { hold(b, kHeld); },
         [&](C_BLOB &b, C_TEXT &) { hold(b, sample); },
         [&](const C_BLOB &b, const C_TEXT &, bool raised) {
             EXPECT_EQ(bytesOf(b), raised ? kHeld : sample);
         }},
        {"addBytes", [&](C_BLOB &b, C_TEXT &) { hold(b, kHeld); },
         [&](C_BLOB &b, C_TEXT &) {
             b.addBytes(sample.data(), static_cast<uint32_t>(sample.size()));
         },
         [&](const C_BLOB &b, const C_TEXT &, bool raised) {
             EXPECT_EQ(bytesOf(b), raised ? kHeld : heldThenSample);
         }},
        {"toHexText", [&](C_BLOB &b, C_TEXT &t) { hold(b, sample), setText(t, "old"); },
         [&](C_BLOB &b, C_TEXT &t) { b.toHexText(&t); },
         [&](const C_BLOB &, const C_TEXT &t, bool raised) {
             EXPECT_EQ(utf8Of(t), raised ? "old" : hex);
         }},
        {"fromHexText", [&](C_BLOB &b, C_TEXT &t) { hold(b, kHeld), setText(t, hex); },
         [&](C_BLOB &b, C_TEXT &t) { b.fromHexText(&t); },
         [&](const C_BLOB &b, const C_TEXT &, bool raised) {
             EXPECT_EQ(bytesOf(b), raised ? kHeld : sample);
         }},
        {"toB64Text", [&](C_BLOB &b, C_TEXT &t) { hold(b, sample), setText(t, "old"); },
         [&](C_BLOB &b, C_TEXT &t) { b.toB64Text(&t, kB64WithLineBreaks); },
         [&](const C_BLOB &, const C_TEXT &t, bool raised) {
             EXPECT_EQ(utf8Of(t), raised ? "old" : b64);
         }},
        {"fromB64Text", [&](C_BLOB &b, C_TEXT &t) { hold(b, kHeld), setText(t, b64); },
         [&](C_BLOB &b, C_TEXT &t) { b.fromB64Text(&t); },
         [&](const C_BLOB &b, const C_TEXT &, bool raised) {
             EXPECT_EQ(bytesOf(b), raised ? kHeld : heldThenSample);
         }},
        {"fromParamAtIndex (array)", [&](C_BLOB &b, C_TEXT &) { hold(b, kHeld); },
         [&](C_BLOB &b, C_TEXT &) { b.fromParamAtIndex(parameters, 1); },
         [&](const C_BLOB &b, const C_TEXT &, bool raised) {
             EXPECT_EQ(bytesOf(b), raised ? kHeld : sample);
         }},
        {"fromParamAtIndex (block)", [&](C_BLOB &b, C_TEXT &) { hold(b, kHeld); },
         [&](C_BLOB &b, C_TEXT &) { b.fromParamAtIndex(&block, 1); },
         [&](const C_BLOB &b, const C_TEXT &, bool raised) {
             EXPECT_EQ(bytesOf(b), raised ? kHeld : sample);
         }},
    };
    long points = 0;
    for (const Scenario &s : scenarios) {
        const long asked = runScenario(s, 0, false);
        EXPECT_GT(asked, 0) << s.name;
        for (bool persistent : {false, true}) {
            for (long k = 1; k <= asked; ++k) {
                runScenario(s, k, persistent);
                ++points;
            }
        }
    }
    EXPECT_EQ(quarn::handleBytes(handle), sample);  // the readers leave the host's handle alone
    quarn::disposeHandle(handle);
    RecordProperty("allocation_points", static_cast<int>(points));
    std::printf("blob operations: %ld failed allocation points\n", points);
}

TEST(BlobAllocationFailure, RefusingHostLeavesNoHandleBehind) {
    initialise();
    for (const Bytes &value : {sampleBytes(), Bytes()}) {
        C_BLOB blob;
        blob.setBytes(value.data(), static_cast<uint32_t>(value.size()));

        // Parameter: the old handle is released, the new one refused; the slot names neither.
        const PA_Handle old = quarn::newHandle({1, 2, 3});
        unsigned char slot[8];
        std::memcpy(slot, &old, sizeof old);
        unsigned char *parameters[1] = {slot};
        const std::size_t handles = quarn::liveHandleCount();
        quarn::refuseHandleAllocations(1);
        blob.toParamAtIndex(parameters, 1);
        quarn::refuseHandleAllocations(0);
        PA_Handle stored;
        std::memcpy(&stored, slot, sizeof stored);
        EXPECT_EQ(stored, 0u) << value.size() << " bytes";
        EXPECT_FALSE(quarn::isLiveHandle(old));
        EXPECT_EQ(quarn::liveHandleCount(), handles - 1);
        EXPECT_NE(PA_GetLastError(), 0);

        // Result: the slot keeps what it held, no handle is made.
        long long result = 0x1234;
        quarn::refuseHandleAllocations(1);
        blob.setReturn(&result);
        quarn::refuseHandleAllocations(0);
        EXPECT_EQ(result, 0x1234);
        EXPECT_EQ(quarn::liveHandleCount(), handles - 1);
        EXPECT_NE(PA_GetLastError(), 0);

        // The host serves again: both work, and the bytes arrive whole.
        blob.toParamAtIndex(parameters, 1);
        std::memcpy(&stored, slot, sizeof stored);
        EXPECT_EQ(quarn::handleBytes(stored), value);
        blob.setReturn(&result);
        EXPECT_EQ(quarn::handleBytes(static_cast<PA_Handle>(result)), value);
        quarn::disposeHandle(stored);
        quarn::disposeHandle(static_cast<PA_Handle>(result));
    }
}

// A reader sizes no block for a host size that is no size, nor for a handle it cannot lock.
TEST(BlobAllocationFailure, NoBlockIsSizedForARefusedLockOrANegativeSize) {
    initialise();
    const PA_Handle h = quarn::newHandle(sampleBytes());
    unsigned char slot[8];
    std::memcpy(slot, &h, sizeof h);
    unsigned char *parameters[1] = {slot};
    PluginBlock block{parameters, nullptr, nullptr};
    struct Case {
        bool refuseLocks;
        bool negativeSizes;
        bool throughBlock;
        bool raises;
        const char *why;
    } cases[] = {
        {true, false, false, false, "a lock refused: the value stays, nothing sized"},
        {false, true, false, true, "a negative handle size: length error before the lock"},
        {false, true, true, true, "a negative blob length: length error before the copy"},
    };
    for (const Case &c : cases) {
        C_BLOB blob;
        blob.setBytes(kHeld.data(), static_cast<uint32_t>(kHeld.size()));
        gRefuseLocks = c.refuseLocks;
        gNegativeSizes = c.negativeSizes;
        fa::arm(0, false);
        bool raised = false;
        try {
            if (c.throughBlock) {
                blob.fromParamAtIndex(&block, 1);
            } else {
                blob.fromParamAtIndex(parameters, 1);
            }
        } catch (const std::length_error &) {
            raised = true;
        }
        const fa::Report report = fa::disarm();
        gRefuseLocks = false;
        gNegativeSizes = false;
        EXPECT_EQ(raised, c.raises) << c.why;
        // The length error's message is the one allocation a raising read may make.
        EXPECT_LE(report.attempts, c.raises ? 1 : 0) << c.why;
        EXPECT_LT(report.largest, std::size_t{256}) << c.why;
        EXPECT_EQ(bytesOf(blob), kHeld) << c.why;
    }
    quarn::disposeHandle(h);
}

}  // namespace
