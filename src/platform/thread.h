// A thread of the plugin's own, which may be waited for with a bound: the
// start-up's gpg runs go on one while the host's thread goes on. One
// implementation file per platform: thread_win32.cpp and thread_posix.cpp.
#pragma once

namespace pellomar::platform {

class Thread {
  public:
    Thread() = default;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    // A thread still running is waited for, without a bound.
    ~Thread();

    // Runs work(argument) on a new thread. False when none could be made
    // (nothing runs then). Once per Thread until it was joined.
    bool start(void (*work)(void*), void* argument);
    // Waits until the thread has ended, at most timeoutMs: true when it has
    // (or none was started). A thread that has not ended stays joinable.
    bool join(unsigned timeoutMs);
    bool running() const { return state_ != nullptr; }

    struct State; // each platform's own, from the C heap

  private:
    State* state_ = nullptr;
};

} // namespace pellomar::platform
