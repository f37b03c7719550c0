// A fact that one thread establishes and others wait for, with a bound: the
// start-up's worker checks gpg's version and fills the key lists while the
// host goes on; what needs them waits until they are there.
#pragma once

#include <condition_variable>
#include <mutex>

namespace pellomar {

class Readiness {
  public:
    // Ready from the start: nothing is being established.
    Readiness() = default;
    Readiness(const Readiness&) = delete;
    Readiness& operator=(const Readiness&) = delete;

    // The fact is being established: waits from now on wait.
    void begin();
    // It is there (or will not be): every wait ends.
    void settle();
    bool settled();
    // Waits until it is there, at most timeoutMs; true when it is.
    bool waitFor(unsigned timeoutMs);

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool pending_ = false;
};

} // namespace pellomar
