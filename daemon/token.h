// The daemon's liveness token and the clients' claim: two semaphore sets
// beside the segment (their layout is in daemon_token.h). The daemon holds
// the token with SEM_UNDO, so that the kernel lets go of it whenever the
// daemon dies. Clients trust a segment only while the token is held, and a
// second daemon on the key finds it held and refuses.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>

namespace velk {

struct DaemonToken {
  int semid = -1;        // the token set, on the key
  int claim_semid = -1;  // the claim set, on token::claim_key(key)
  // Made by this daemon rather than taken over from a dead one: what a
  // daemon that is refused later on removes again.
  bool made_token_set = false;
  bool made_claim_set = false;
};

// Creates the token set on `key` exclusively, or takes over the set a dead
// daemon of this user left, takes the token (as starting) and gives the
// set to `group` with mode 0640; then the same for the claim set, mode
// 0660. Returns 0, or prints the message on `out` and returns the exit
// code 1: the token is held by a running daemon (named by its PID), or a
// set belongs to another user or is not of this system's shape. A set made
// here is removed again before such a return.
int take_daemon_token(int32_t key, gid_t group, DaemonToken& token, std::FILE* out = stdout);

// Called once the start-up write of idle is in the command word: counts the
// daemon's generation and marks the token serving.
bool announce_serving(const DaemonToken& token);

// For a daemon that ends before it serves: removes the sets it made, and
// leaves one it took over as it is (the kernel gives the token back).
void remove_made_sets(DaemonToken& token);

}  // namespace velk
