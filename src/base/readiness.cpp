/*
 * Keeps one pending flag under a mutex and wakes the waiters through a condition variable when it
 * clears.
 */
#include "base/readiness.h"

#include <chrono>

namespace pellomar {

void Readiness::begin() {
    std::lock_guard<std::mutex> hold(lock_);
    pending_ = true;
}

void Readiness::settle() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        pending_ = false;
    }
    changed_.notify_all();
}

bool Readiness::settled() {
    std::lock_guard<std::mutex> hold(lock_);
    return !pending_;
}

bool Readiness::waitFor(unsigned timeoutMs) {
    std::unique_lock<std::mutex> hold(lock_);
    // The flag is tested before sleeping, so a settle that came earlier is not missed.
    return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                             [this] { return !pending_; });
}

} // namespace pellomar
