/*
 * Runs a caller's function on a pthread; start puts handle, function and argument in one heap
 * block, which a successful join or the destructor frees once the thread has ended.
 */
#include "platform/thread.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#include "platform/heap_object.h"

namespace pellomar::platform {

struct Thread::State {
    pthread_t thread{};
    void (*work)(void*) = nullptr;
    void* argument = nullptr;
};

namespace {

void* run(void* state) {
    auto* s = static_cast<Thread::State*>(state);
    s->work(s->argument);
    return nullptr;
}

} // namespace

Thread::~Thread() {
    if (state_) {
        pthread_join(state_->thread, nullptr);
        heapDelete(state_);
    }
}

bool Thread::start(void (*work)(void*), void* argument) {
    if (state_ || !work)
        return false;
    State* s = heapNew<State>();
    if (!s)
        return false;
    s->work = work;
    s->argument = argument;
    // The new thread may run before its handle is stored, so run reads only work and argument, set
    // above.
    if (pthread_create(&s->thread, nullptr, run, s) != 0) {
        heapDelete(s);
        return false;
    }
    state_ = s;
    return true;
}

bool Thread::join(unsigned timeoutMs) {
    if (!state_)
        return true;
    timespec until{};
    // The timed join takes an absolute CLOCK_REALTIME deadline, not a duration.
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += static_cast<time_t>(timeoutMs / 1000);
    until.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    // Keeps tv_nsec below one second: 500000000 plus 999 ms gives 1499000000, carried as 1 s and
    // 499000000.
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    if (pthread_timedjoin_np(state_->thread, nullptr, &until) != 0)
        return false;
    heapDelete(state_);
    state_ = nullptr;
    return true;
}

} // namespace pellomar::platform
