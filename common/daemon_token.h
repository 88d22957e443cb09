// The two System V semaphore sets that stand beside the shared segment: how
// a client tells the daemon's segment from a squatter's, a live daemon from
// a dead one or a new one, and how client processes take turns.
//
// The token set, on the segment's own key, mode 0640: only the daemon's
// user may change it, the group may only look. The daemon creates it (or
// takes over the leftover set of a dead daemon of its own user) with the
// segment's owner and group.
//
//   sem 0, token:      0 no daemon; 2 a daemon is starting (it holds the
//                      set but has not yet marked the block idle and
//                      counted its start); 1 a daemon serves. GETPID names
//                      the daemon; a client also checks that it lives.
//   sem 1, generation: counted up by each daemon once it serves, after its
//                      start-up write of idle. A client keeps the value it
//                      saw at each open: a changed value means a new daemon,
//                      which knows nothing of that open.
//
// The claim set, on claim_key(key), mode 0660: group members take and give
// back the claim, which is theirs to change.
//
//   sem 0, claim:      1 while a client process holds the daemon, from its
//                      first open to its last close. GETPID names it.
//
// Every hold is taken with SEM_UNDO, so the kernel gives it back when the
// holder dies, however it dies. A member of the group cannot take, clear or
// fake the token: SETVAL and semop on the token set need write permission.
//
// Whatever removes the segment removes both sets (ipcrm -M KEY -S KEY
// -S CLAIM_KEY).
#pragma once

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <cstdint>

namespace velk::token {

inline constexpr int kTokenSemCount = 2;
inline constexpr unsigned short kToken = 0;
inline constexpr unsigned short kGeneration = 1;

inline constexpr int kClaimSemCount = 1;
inline constexpr unsigned short kClaim = 0;

inline constexpr int kTokenFree = 0;
inline constexpr int kTokenServing = 1;
inline constexpr int kTokenStarting = 2;

// A semaphore's value stops at 32767 (SEMVMX); the generation wraps to 0
// before that.
inline constexpr int kGenerationLimit = 32767;

// The modes of the two sets, and the widest a client trusts: the token
// writable by its owner alone, the claim by the group too.
inline constexpr unsigned kTokenMode = 0640;
inline constexpr unsigned kClaimMode = 0660;
inline constexpr unsigned kTrustedTokenModeMask = kTokenMode;
inline constexpr unsigned kTrustedModeMask = 0660;

// The claim set's key: the segment's key with its top bit set (0x80002310
// for 8976). A daemon's key is greater than 0, so this key is never another
// daemon's segment or token key.
inline constexpr int32_t claim_key(int32_t key) {
  return static_cast<int32_t>(static_cast<uint32_t>(key) | 0x80000000u);
}

// Removes the segment and both sets on `key`, whichever exist: for the
// tools and tests that clean up after a daemon. The daemon itself never
// removes them.
inline void remove_daemon_objects(int32_t key) {
  const int sm = shmget(key, 0, 0);
  if (sm >= 0) shmctl(sm, IPC_RMID, nullptr);
  for (const int32_t k : {key, claim_key(key)}) {
    const int semid = semget(k, 0, 0);
    if (semid >= 0) semctl(semid, 0, IPC_RMID);
  }
}

}  // namespace velk::token
