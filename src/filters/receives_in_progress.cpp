#include "filters/receives_in_progress.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "filters/filters.h"
#include "filters/passphrase_source.h"

namespace pellomar {

namespace {

std::atomic<bool> unloadingNow{false};

// Receives between their start and the call of the next module, by the
// thread they run on. Unload waits for those of other threads. One of
// Unload's own thread (Unload from within the dialog's message loop) is
// below Unload on the stack and cannot be waited for. A table rather than a
// thread-local count: a library's thread-local storage outlives it badly
// once it is unloaded.
class ReceivesInProgress {
  public:
    // False when the table is full: that receive is not waited for.
    bool enter() {
        std::lock_guard<std::mutex> hold(lock_);
        for (std::thread::id& slot : threads_) {
            if (slot == std::thread::id()) {
                slot = std::this_thread::get_id();
                return true;
            }
        }
        return false;
    }
    void leave() {
        std::lock_guard<std::mutex> hold(lock_);
        for (std::thread::id& slot : threads_) {
            if (slot == std::this_thread::get_id()) {
                slot = std::thread::id();
                return;
            }
        }
    }
    bool onOtherThreads() {
        std::lock_guard<std::mutex> hold(lock_);
        for (const std::thread::id& slot : threads_)
            if (slot != std::thread::id() && slot != std::this_thread::get_id())
                return true;
        return false;
    }

  private:
    std::mutex lock_;
    std::thread::id threads_[64];
};
ReceivesInProgress receivesInProgress;

// How long Unload waits for them: long enough for a gpg run to end, short
// enough that the messenger still closes when one hangs (the runner ends
// such a run only after its own time limit).
constexpr auto unloadWait = std::chrono::seconds(5);

} // namespace

bool unloading() {
    return unloadingNow.load();
}

ReceiveInProgress::ReceiveInProgress() : entered_(receivesInProgress.enter()) {}

ReceiveInProgress::~ReceiveInProgress() {
    if (entered_)
        receivesInProgress.leave();
}

void startReceiving() {
    unloadingNow.store(false);
}

void stopReceiving() {
    unloadingNow.store(true);
    // The prompt is cancelled again while waiting: a receive may have been
    // just about to open it when the flag was set.
    const auto deadline = std::chrono::steady_clock::now() + unloadWait;
    for (;;) {
        passphraseSource().cancel();
        if (!receivesInProgress.onOtherThreads())
            return;
        if (std::chrono::steady_clock::now() >= deadline) {
            logEntry("Unload", "a receive is still in progress.");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace pellomar
