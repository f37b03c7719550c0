/*
 * Runs one function on a Win32 thread, with a heap-held State that outlives start and is freed
 * after a wait in join or the destructor.
 */
#include "platform/thread.h"

#include <windows.h>

#include "platform/handle_win32.h"
#include "platform/heap_object.h"

namespace pellomar::platform {

struct Thread::State {
    Handle thread;
    void (*work)(void*) = nullptr;
    void* argument = nullptr;
};

namespace {

DWORD WINAPI run(LPVOID state) {
    auto* s = static_cast<Thread::State*>(state);
    s->work(s->argument);
    return 0;
}

} // namespace

// Blocks for as long as the work still runs.
Thread::~Thread() {
    if (state_) {
        WaitForSingleObject(state_->thread.get(), INFINITE);
        heapDelete(state_);
    }
}

bool Thread::start(void (*work)(void*), void* argument) {
    // A finished thread still counts as started until join returns true.
    if (state_ || !work)
        return false;
    State* s = heapNew<State>();
    if (!s)
        return false;
    // Set before CreateThread, as run may read both at once.
    s->work = work;
    s->argument = argument;
    s->thread.reset(CreateThread(nullptr, 0, run, s, 0, nullptr));
    if (!s->thread) {
        heapDelete(s);
        return false;
    }
    state_ = s;
    return true;
}

bool Thread::join(unsigned timeoutMs) {
    if (!state_)
        return true;
    // On a timeout the state stays, so join can be repeated; 0 just polls.
    if (WaitForSingleObject(state_->thread.get(), timeoutMs) != WAIT_OBJECT_0)
        return false;
    heapDelete(state_);
    state_ = nullptr;
    return true;
}

} // namespace pellomar::platform
