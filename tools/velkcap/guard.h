// Keeps the tool from hanging on a daemon that has gone, and turns Ctrl-C
// into a request to stop the capture and keep what was taken.
//
// The library waits without limit for the daemon to finish a command. While
// a library call runs, a timer looks every 250 ms at the segment: when
// nobody but this process is attached any more the daemon has ended, and
// when the call has not returned within the limit the daemon has stopped
// answering. Either ends the process with a message, since the library
// call cannot be abandoned any other way.
#pragma once

#include <cstdint>

namespace velkcap {

// Installs the SIGINT and SIGTERM handler and the watchdog timer for the
// daemon on `key`. A second signal ends the process at once.
void install_guards(int32_t key);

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

template <class F>
auto watched(F&& f) {
  WatchedCall guard;
  return f();
}

// Seconds a single library command may take.
inline constexpr int kCommandLimitSeconds = 60;

}  // namespace velkcap
