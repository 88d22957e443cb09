// Turns Ctrl-C into a request to stop the capture and keep what was taken,
// and keeps the tool from hanging on a daemon that stops answering.
//
// The library ends a wait when the daemon is gone or restarted, but waits
// for a daemon that is stopped or merely slow. While a library call runs, a
// timer counts: when the call has not returned within the limit, the
// daemon has stopped answering, and the process ends with a message.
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

}  // namespace velkcap
