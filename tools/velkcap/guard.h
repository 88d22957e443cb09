// Turns Ctrl-C (and SIGTERM) into a request to stop the capture and keep
// what was taken.
#pragma once

namespace velkcap {

// Installs the SIGINT and SIGTERM handler. A second signal ends the process
// at once.
void install_guards();

// True once Ctrl-C was pressed or SIGTERM came.
bool interrupted();

// 130 after Ctrl-C, 143 after SIGTERM.
int interrupt_exit_code();

// "interrupted" or "terminated", for messages.
const char* interrupt_name();

}  // namespace velkcap
