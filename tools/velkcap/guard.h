// Keeps the tool from hanging on a daemon that has gone, and turns Ctrl-C
// into a request to stop the capture and keep what was taken.
//
// The library ends a wait when the daemon is gone or restarted, but waits
// for a daemon that is stopped or merely slow. While a library call runs, a
// timer looks every 250 ms at the segment: when nobody but this process is
// attached any more the daemon has ended, and when the call has not
// returned within the limit the daemon has stopped answering. Either ends
// the process with a message, as does a call that the library ended for a
// daemon gone or restarted.
#pragma once

#include <cstdint>

namespace velkcap {

// Installs the SIGINT and SIGTERM handler and the watchdog timer for the
// daemon on `key`, which lets one library command take `limit_s` seconds.
// A second signal ends the process at once.
void install_guards(int32_t key, int limit_s);

// True once Ctrl-C was pressed or SIGTERM came.
bool interrupted();

// 130 after Ctrl-C, 143 after SIGTERM.
int interrupt_exit_code();

// "interrupted" or "terminated", for messages.
const char* interrupt_name();

// Runs `f` (a library call) under the watchdog.
class WatchedCall {
 public:
  WatchedCall();
  ~WatchedCall();
  WatchedCall(const WatchedCall&) = delete;
  WatchedCall& operator=(const WatchedCall&) = delete;
};

// Ends the process with the watchdog's message when the library call just
// made found its daemon gone or replaced (the library says so within about
// a second, usually before the watchdog looks), or the session over for
// another reason the library names: the status in words, exit code 1.
void end_if_daemon_lost();

template <class F>
auto watched(F&& f) {
  struct AfterCall {
    ~AfterCall() { end_if_daemon_lost(); }
  } after;
  WatchedCall guard;
  return f();
}


}  // namespace velkcap
