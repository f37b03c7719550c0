// A kernel handle that is closed when its owner goes (Windows only).
#pragma once

#include <windows.h>

namespace pellomar::platform {

class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE h) { reset(h); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }

    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    // INVALID_HANDLE_VALUE, which some calls give for none, is held as none.
    void reset(HANDLE h = nullptr) {
        if (h_)
            CloseHandle(h_);
        h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
    }

  private:
    HANDLE h_ = nullptr;
};

} // namespace pellomar::platform
