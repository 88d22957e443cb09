// The daemon's liveness token: a semaphore set on the segment's key whose
// first semaphore the daemon holds with SEM_UNDO, so that the kernel lets
// go of it whenever the daemon dies. Clients trust a segment only while the
// token is held, and a second daemon on the key finds it held and refuses.
// The layout of the set is in daemon_token.h.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>

namespace velk {

struct DaemonToken {
  int semid = -1;
};

// Creates the set on `key` exclusively, or takes over the set a dead daemon
// of this user left, gives it to `group` with mode 0660 and takes the token
// (as starting). Returns 0, or prints the message on `out` and returns the
// exit code 1: the token is held by a running daemon (named by its PID), or
// the set belongs to another user or is not of this system's shape.
int take_daemon_token(int32_t key, gid_t group, DaemonToken& token, std::FILE* out = stdout);

// Called once the start-up write of idle is in the command word: counts the
// daemon's generation and marks the token serving.
bool announce_serving(const DaemonToken& token);

}  // namespace velk
