#include "scratch.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <new>

namespace korvane {
namespace {

// Every thread's scratch, found through a thread key. A thread_local object with a destructor
// is not used: while any thread has one pending, the C runtime keeps the module loaded, so the
// memory would never be released by unloading it. The key's destructor releases a thread's
// scratch when the thread ends; the registry's own destructor, which runs when the module is
// unloaded (or the process ends), deletes the key and releases what the living threads hold.
//
// The lock is taken when a thread makes its scratch, when a thread ends and at unloading, never
// by a command that has its scratch already.
class Registry {
  public:
    Registry() { keyed_ = pthread_key_create(&key_, threadEnded) == 0; }

    ~Registry() {
        const std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        if (keyed_) pthread_key_delete(key_);
        while (head_ != nullptr) {
            CommandScratch *next = head_->next;
            delete head_;
            head_ = next;
        }
    }

    Registry(const Registry &) = delete;
    Registry &operator=(const Registry &) = delete;

    // The calling thread's scratch, made now if it has none; null when none can be made.
    CommandScratch *forThisThread(bool make) {
        if (!keyed_) return nullptr;
        auto *scratch = static_cast<CommandScratch *>(pthread_getspecific(key_));
        if (scratch != nullptr || !make) return scratch;
        scratch = new (std::nothrow) CommandScratch;
        if (scratch == nullptr) return nullptr;
        const std::lock_guard<std::mutex> lock(mutex_);
        if (closed_ || pthread_setspecific(key_, scratch) != 0) {
            delete scratch;
            return nullptr;
        }
        scratch->next = head_;
        if (head_ != nullptr) head_->previous = scratch;
        head_ = scratch;
        return scratch;
    }

    // Releases the calling thread's scratch.
    void releaseThisThread() {
        CommandScratch *scratch = forThisThread(false);
        if (scratch == nullptr) return;
        pthread_setspecific(key_, nullptr);
        remove(scratch);
    }

    ScratchTotals totals() {
        const std::lock_guard<std::mutex> lock(mutex_);
        ScratchTotals t{0, 0};
        for (const CommandScratch *s = head_; s != nullptr; s = s->next) {
            t.bytes += s->text.capacity() + s->buffer.capacity();
            ++t.threads;
        }
        return t;
    }

  private:
    static void threadEnded(void *scratch);

    void remove(CommandScratch *scratch) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return;  // released with the registry already
        if (scratch->previous != nullptr) scratch->previous->next = scratch->next;
        if (scratch->next != nullptr) scratch->next->previous = scratch->previous;
        if (head_ == scratch) head_ = scratch->next;
        delete scratch;
    }

    std::mutex mutex_;
    CommandScratch *head_ = nullptr;
    pthread_key_t key_{};
    bool keyed_ = false;
    bool closed_ = false;
};

Registry &registry() {
    static Registry r;
    return r;
}

void Registry::threadEnded(void *scratch) {
    registry().remove(static_cast<CommandScratch *>(scratch));
}

// Cuts a thread's scratch to the bound, the largest block first.
void trim(CommandScratch &scratch) {
    const std::size_t bound = scratchBound();
    ReusableBlock *blocks[] = {&scratch.text, &scratch.buffer};
    if (blocks[0]->capacity() < blocks[1]->capacity()) std::swap(blocks[0], blocks[1]);
    if (blocks[0]->capacity() + blocks[1]->capacity() <= bound) return;
    blocks[0]->release();
    if (blocks[1]->capacity() > bound) blocks[1]->release();
}

}  // namespace

std::size_t scratchBound() {
    static const std::size_t bound = [] {
        constexpr std::size_t kLeast = std::size_t{4} << 20;
        constexpr std::size_t kMost = std::size_t{64} << 20;
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long pageSize = sysconf(_SC_PAGESIZE);
        if (pages <= 0 || pageSize <= 0) return kLeast;
        const std::size_t physical =
            static_cast<std::size_t>(pages) * static_cast<std::size_t>(pageSize);
        return std::clamp(physical / 512, kLeast, kMost);
    }();
    return bound;
}

ScratchLease::ScratchLease() : scratch_(registry().forThisThread(true)) {
    if (scratch_ == nullptr || scratch_->inUse) {
        scratch_ = &own_;
        return;
    }
    scratch_->inUse = true;
}

ScratchLease::~ScratchLease() {
    if (scratch_ == &own_) return;  // its blocks go with it
    scratch_->inUse = false;
    trim(*scratch_);
}

void releaseThreadScratch() {
    registry().releaseThisThread();
}

ScratchTotals scratchTotals() {
    return registry().totals();
}

}  // namespace korvane
