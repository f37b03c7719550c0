// The receives the plugin is working on, so that Unload can wait for them:
// the host may free the library once Unload has returned. startReceiving and
// stopReceiving (filters.h) open and end the plugin's receiving.
#pragma once

namespace pellomar {

// Set by Unload: a receive in progress asks no more and passes its text on
// as received; a receive that comes later does so at once.
bool unloading();

// One receive's own work, from its start to the call of the next module:
// Unload waits for it. Every path that runs gpg for a received text is
// inside one.
class ReceiveInProgress {
  public:
    ReceiveInProgress();
    ReceiveInProgress(const ReceiveInProgress&) = delete;
    ReceiveInProgress& operator=(const ReceiveInProgress&) = delete;
    ~ReceiveInProgress();

  private:
    bool entered_;
};

} // namespace pellomar
