// Blob values against the real host: the PA_ operations call through quarnhost's callback, and
// what the host holds (its handles and their bytes) is checked after every transfer.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>

#include "host/quarnhost.h"
#include "hostapi/pa.h"
#include "values/blob.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A null data pointer becomes an empty vector, so the tests can compare whole values with == and
// never build a range from null.
Bytes bytesOf(const C_BLOB &blob) {
    const unsigned char *p = blob.getBytesPtr();
    return p == nullptr ? Bytes() : Bytes(p, p + blob.getBytesLength());
}

// The data() of an empty vector may be null, so an empty value is set through the address of a
// real byte with length 0. The blob then always gets a usable pointer from here.
void setBlob(C_BLOB &blob, const Bytes &bytes) {
    static const unsigned char nothing = 0;
    blob.setBytes(bytes.empty() ? &nothing : bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Keeps the low 8 bits of each draw. The callers seed the generator with constants, so a failing
// run repeats with the same bytes.
Bytes randomBytes(std::mt19937 &rng, std::size_t count) {
    Bytes out(count);
    for (auto &b : out)
        b = static_cast<uint8_t>(rng());
    return out;
}

// A blob parameter's 8-byte storage, deliberately unaligned.
struct Slot {
    // The array starts on an 8-byte boundary, so raw + 1 is always an odd address; 9 bytes leave
    // exactly 8 behind it. Handles therefore go in and out through memcpy, never through a
    // PA_Handle pointer. The zero fill makes a new slot hold handle 0.
    alignas(8) unsigned char raw[9] = {};
    unsigned char *storage() { return raw + 1; }
    PA_Handle handle() {
        PA_Handle h;
        std::memcpy(&h, storage(), sizeof h);
        return h;
    }
    void hold(PA_Handle h) { std::memcpy(storage(), &h, sizeof h); }
};

// Counts host calls, and can make every lock fail or report sizes of its choosing.
int gHostCalls = 0;
int gLocks = 0;
int gCopies = 0;  // blob parameter requests that hand over storage
bool gRefuseLocks = false;
std::optional<int32_t> gHandleSize;  // what PA_GetHandleSize reports instead of the truth
std::optional<int32_t> gBlobLength;  // what PA_GetBlobParameter reports when asked the length
std::optional<int32_t> gCopyLength;  // ... and when it copies (it copies no more than it holds)
int32_t watchingCallback(int32_t operation, void *block) {
    ++gHostCalls;
    // The lock is counted before it may be refused, so gLocks tells how often the blob tried. A
    // refusal returns here without reaching the real host: the block gets error -109 and the
    // result is 0.
    if (operation == PA_OP_LOCK_HANDLE) {
        ++gLocks;
        if (gRefuseLocks) {
            static_cast<PA_HandleBlock *>(block)->error = -109;
            return 0;
        }
    }
    // A request with null storage only asks for the length and is not counted.
    if (operation == PA_OP_GET_BLOB_PARAMETER &&
        static_cast<PA_GetBlobParameterBlock *>(block)->storage != nullptr) {
        ++gCopies;
    }
    // The real host runs first and only the number it reports is replaced afterwards. Any bytes it
    // copied are the true ones, so a test sees a wrong length beside valid data.
    const int32_t r = quarn::hostCallback(operation, block);
    if (operation == PA_OP_GET_HANDLE_SIZE && gHandleSize) {
        static_cast<PA_HandleBlock *>(block)->size = *gHandleSize;
    }
    if (operation == PA_OP_GET_BLOB_PARAMETER) {
        auto *b = static_cast<PA_GetBlobParameterBlock *>(block);
        const auto &lie = b->storage == nullptr ? gBlobLength : gCopyLength;
        if (lie) b->length = *lie;
    }
    return r;
}

// The switches and counters are globals because the host callback is a plain function with no
// context argument. SetUp clears them and notes the number of live handles; TearDown compares
// against that number, so each test must dispose of every handle it still owns.
class BlobHost : public ::testing::Test {
  protected:
    void SetUp() override {
        gHostCalls = 0;
        gLocks = 0;
        gCopies = 0;
        gRefuseLocks = false;
        gHandleSize.reset();
        gBlobLength.reset();
        gCopyLength.reset();
        korvane::setHostCallback(watchingCallback);
        handles_ = quarn::liveHandleCount();
    }
    void TearDown() override {
        // Clears refusals a test did not use up, for instance because an ASSERT ended it early;
        // otherwise they would hit the next test's allocations.
        quarn::refuseHandleAllocations(0);
        korvane::setHostCallback(nullptr);
        EXPECT_EQ(quarn::liveHandleCount(), handles_) << "host handles leaked";
    }
    std::size_t handles_ = 0;
};

TEST_F(BlobHost, ReadsABlobParameterThroughTheBlock) {
    std::mt19937 rng(1);
    const Bytes bytes = randomBytes(rng, 1000);
    const PA_Handle h = quarn::newHandle(bytes);
    const PA_Handle empty = quarn::newHandle({});
    quarn::HostText text(u"not a blob");
    Slot blobSlot, emptySlot;
    blobSlot.hold(h);
    emptySlot.hold(empty);
    // Parameter numbers count from 1: number 2 is parameters[1], the blob, and number 3 is the
    // empty one. The text record in front makes an index that is off by one visible.
    unsigned char *parameters[3] = {reinterpret_cast<unsigned char *>(text.record()),
                                    blobSlot.storage(), emptySlot.storage()};
    long long result = 0;
    PluginBlock block{parameters, &result, nullptr};

    C_BLOB blob;
    blob.fromParamAtIndex(&block, 2);
    EXPECT_EQ(bytesOf(blob), bytes);
    EXPECT_EQ(quarn::handleBytes(h), bytes) << "the host's blob is only read";
    EXPECT_EQ(blobSlot.handle(), h);

    blob.fromParamAtIndex(&block, 3);
    EXPECT_EQ(bytesOf(blob), bytes) << "a blob of length 0 leaves the value";

    gHostCalls = 0;
    // 65538 cut to 16 bits would be 2, a valid blob. The value could not reveal that, since it
    // already holds those very bytes, so the host call counter does.
    blob.fromParamAtIndex(&block, 65536 + 2);
    EXPECT_EQ(gHostCalls, 0) << "not a 16-bit parameter number: not cut down to parameter 2";
    EXPECT_EQ(bytesOf(blob), bytes);

    quarn::disposeHandle(h);
    quarn::disposeHandle(empty);
}

TEST_F(BlobHost, ReadsTheHandleInTheParameterArray) {
    const Bytes bytes = {0, 1, 2, 0xFE, 0xFF};
    const PA_Handle h = quarn::newHandle(bytes);
    const PA_Handle empty = quarn::newHandle({});
    Slot slots[3];
    slots[0].hold(h);
    slots[1].hold(empty);
    unsigned char *parameters[3] = {slots[0].storage(), slots[1].storage(), slots[2].storage()};

    C_BLOB blob;
    // Given the bare parameter array instead of the block, the blob reads the handle out of the
    // slot itself. The two routes differ for empty input: here a handle of size 0 empties the
    // value, while through the block a length of 0 leaves it.
    blob.fromParamAtIndex(parameters, 1);
    EXPECT_EQ(bytesOf(blob), bytes);
    EXPECT_TRUE(quarn::isLiveHandle(h)) << "neither released";
    EXPECT_EQ(quarn::handleBytes(h), bytes) << "nor changed";
    EXPECT_EQ(slots[0].handle(), h);
    // The null handle comes before the empty one, while the value still has bytes to lose; the
    // other way round, an unchanged value and an emptied one would look the same.
    blob.fromParamAtIndex(parameters, 3);
    EXPECT_EQ(bytesOf(blob), bytes) << "a null handle leaves the value";
    blob.fromParamAtIndex(parameters, 2);
    EXPECT_EQ(blob.getBytesLength(), 0u) << "a handle of size 0 empties it";

    quarn::disposeHandle(h);
    quarn::disposeHandle(empty);
}

TEST_F(BlobHost, StoresANewHandleInTheParameter) {
    const Bytes bytes = {'b', 'l', 'o', 'b'};
    const PA_Handle old = quarn::newHandle({1, 2, 3});
    Slot slot;
    slot.hold(old);
    unsigned char *parameters[1] = {slot.storage()};
    C_BLOB blob;
    setBlob(blob, bytes);

    blob.toParamAtIndex(parameters, 1);
    EXPECT_FALSE(quarn::isLiveHandle(old)) << "the old handle is released";
    const PA_Handle made = slot.handle();
    ASSERT_NE(made, 0u);
    EXPECT_EQ(quarn::handleBytes(made), bytes) << "what was stored reaches the host";
    // The baseline was taken before old existed: one added for old, one taken off by its release,
    // one added for made.
    EXPECT_EQ(quarn::liveHandleCount(), handles_ + 1) << "the test's one released, one made";
    EXPECT_EQ(bytesOf(blob), bytes);

    C_BLOB empty;
    empty.toParamAtIndex(parameters, 1);
    EXPECT_FALSE(quarn::isLiveHandle(made));
    ASSERT_NE(slot.handle(), 0u) << "an empty value stores a handle, not 0";
    EXPECT_EQ(quarn::handleBytes(slot.handle()), Bytes()) << "of size 0";

    Slot fresh;
    unsigned char *freshParameters[1] = {fresh.storage()};
    blob.toParamAtIndex(freshParameters, 1);
    EXPECT_EQ(quarn::handleBytes(fresh.handle()), bytes) << "a slot that held no handle";

    // Only the handles now in the two slots are left to dispose of; old and made were already
    // released by the stores that replaced them.
    quarn::disposeHandle(slot.handle());
    quarn::disposeHandle(fresh.handle());
}

TEST_F(BlobHost, FailedAllocationLeavesTheParameterHoldingNoHandle) {
    const PA_Handle old = quarn::newHandle({1, 2, 3});
    Slot slot;
    slot.hold(old);
    unsigned char *parameters[1] = {slot.storage()};
    C_BLOB blob;
    setBlob(blob, {9, 9});
    // Armed only after old has been created, so that the refusal meets the blob's allocation and
    // not the test's own.
    quarn::refuseHandleAllocations(1);
    blob.toParamAtIndex(parameters, 1);
    EXPECT_FALSE(quarn::isLiveHandle(old)) << "released before the new one was asked for";
    EXPECT_EQ(slot.handle(), 0u) << "not left naming the released handle";
    EXPECT_NE(PA_GetLastError(), 0) << "the host's error stays for the caller";
    EXPECT_EQ(quarn::liveHandleCount(), handles_) << "the test's one released, none made";
}

TEST_F(BlobHost, SetReturnStoresANewHandleInTheResultSlot) {
    const Bytes bytes = {0x10, 0x20, 0x30};
    C_BLOB blob;
    setBlob(blob, bytes);
    const PA_Handle previous = quarn::newHandle({7});
    long long result;
    std::memcpy(&result, &previous, sizeof result);
    // Unlike toParamAtIndex, setReturn overwrites the slot without releasing what it held. The
    // handle that was there stays with the test, which disposes of all three at the end.
    blob.setReturn(&result);
    PA_Handle made;
    std::memcpy(&made, &result, sizeof made);
    ASSERT_NE(made, previous);
    EXPECT_EQ(quarn::handleBytes(made), bytes);
    EXPECT_TRUE(quarn::isLiveHandle(previous)) << "what the slot held is not released";

    C_BLOB empty;
    empty.setReturn(&result);
    PA_Handle madeEmpty;
    std::memcpy(&madeEmpty, &result, sizeof madeEmpty);
    ASSERT_NE(madeEmpty, 0u);
    EXPECT_EQ(quarn::handleBytes(madeEmpty), Bytes()) << "an empty value: a handle of size 0";

    // A recognisable pattern instead of a handle, so that even a partial write to the slot would
    // show.
    result = 0x1122334455667788;
    quarn::refuseHandleAllocations(1);
    blob.setReturn(&result);
    EXPECT_EQ(result, 0x1122334455667788) << "a failed allocation leaves the slot";
    EXPECT_NE(PA_GetLastError(), 0);

    quarn::disposeHandle(previous);
    quarn::disposeHandle(made);
    quarn::disposeHandle(madeEmpty);
}

TEST_F(BlobHost, AHandleThatCannotBeOpenedIsNotHandedOver) {
    gRefuseLocks = true;
    C_BLOB blob;
    setBlob(blob, {1, 2, 3});
    const PA_Handle old = quarn::newHandle({4});
    Slot slot;
    slot.hold(old);
    unsigned char *parameters[1] = {slot.storage()};
    // The store releases old, allocates a new handle, fails to lock it and releases that too. The
    // count is back at the baseline and the slot holds 0.
    blob.toParamAtIndex(parameters, 1);
    EXPECT_EQ(slot.handle(), 0u);
    EXPECT_EQ(quarn::liveHandleCount(), handles_) << "the unfilled handle was released";

    long long result = 42;
    blob.setReturn(&result);
    EXPECT_EQ(result, 42);
    EXPECT_EQ(quarn::liveHandleCount(), handles_);

    const PA_Handle held = quarn::newHandle({5, 6});
    // The failed store left 0 in the slot, so a live handle is put in; with 0 the read would stop
    // at the null handle and never try the lock.
    slot.hold(held);
    blob.fromParamAtIndex(parameters, 1);
    EXPECT_EQ(bytesOf(blob), (Bytes{1, 2, 3})) << "a read that cannot open the handle: unchanged";
    quarn::disposeHandle(held);
}

// A size the host reports that is no size (negative, down to INT32_MIN, which taken as unsigned
// would ask for 2 GiB and copy them from a handle of a few bytes) raises the length error
// before the handle is locked or its bytes asked for; the value keeps what it held.
TEST_F(BlobHost, NegativeSizesFromTheHostAreRefusedBeforeAnythingIsRead) {
    const Bytes held = {'h', 'e', 'l', 'd'};
    const PA_Handle h = quarn::newHandle({1, 2, 3, 4, 5, 6, 7, 8});
    Slot slot;
    slot.hold(h);
    unsigned char *parameters[1] = {slot.storage()};
    PluginBlock block{parameters, nullptr, nullptr};
    for (const int32_t size : {-1, -8, INT32_MIN + 1, INT32_MIN}) {
        C_BLOB blob;
        setBlob(blob, held);
        gLocks = 0;
        gCopies = 0;
        // Each false size is armed for a single call and cleared right after it, so the next step,
        // through the other route, sees only its own lie.
        gHandleSize = size;
        EXPECT_THROW(blob.fromParamAtIndex(parameters, 1), std::length_error) << size;
        gHandleSize.reset();
        EXPECT_EQ(gLocks, 0) << size << ": the handle was locked";
        EXPECT_EQ(bytesOf(blob), held) << size;

        gBlobLength = size;
        EXPECT_THROW(blob.fromParamAtIndex(&block, 1), std::length_error) << size;
        gBlobLength.reset();
        EXPECT_EQ(gCopies, 0) << size << ": the bytes were asked for";
        EXPECT_EQ(bytesOf(blob), held) << size;
    }
    // The copy reports another length than the question did: the bytes are not the value's.
    for (const int32_t copied : {7, 0, -1}) {
        C_BLOB blob;
        setBlob(blob, held);
        // The handle holds 8 bytes and the length question is answered truthfully with 8. The copy
        // then claims 7, 0 or -1, none of which matches, and the value must stay as it was.
        gCopyLength = copied;
        EXPECT_THROW(blob.fromParamAtIndex(&block, 1), std::length_error) << copied;
        gCopyLength.reset();
        EXPECT_EQ(bytesOf(blob), held) << copied;
    }
    quarn::disposeHandle(h);
}

TEST_F(BlobHost, BytesRoundTripThroughHostHandles) {
    std::mt19937 rng(2022);
    for (int round = 0; round < 50; ++round) {
        // Lengths run from 0 to 4999. Length 0 also works through the block, which leaves the
        // value alone, because viaBlock is new and already empty.
        const Bytes bytes = randomBytes(rng, rng() % 5000);
        C_BLOB out;
        setBlob(out, bytes);
        Slot slot;
        unsigned char *parameters[1] = {slot.storage()};
        out.toParamAtIndex(parameters, 1);
        PluginBlock block{parameters, nullptr, nullptr};
        C_BLOB viaArray, viaBlock;
        viaArray.fromParamAtIndex(parameters, 1);
        viaBlock.fromParamAtIndex(&block, 1);
        EXPECT_EQ(bytesOf(viaArray), bytes) << bytes.size();
        EXPECT_EQ(bytesOf(viaBlock), bytes) << bytes.size();
        quarn::disposeHandle(slot.handle());
    }
}

}  // namespace
