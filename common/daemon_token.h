// The System V semaphore set that stands beside the shared segment, on the
// same key: how a client tells the daemon's segment from a squatter's, a
// live daemon from a dead one, and how client processes take turns.
//
// The daemon creates the set (exclusively, or takes over the leftover set of
// a dead daemon of its own user) with the segment's owner, group and mode.
// Every hold is taken with SEM_UNDO, so the kernel gives it back when the
// holder dies, however it dies.
//
//   sem 0, token:      0 no daemon; 2 a daemon is starting (it holds the
//                      set but has not yet marked the block idle and
//                      counted its start); 1 a daemon serves. GETPID names
//                      the daemon.
//   sem 1, claim:      1 while a client process holds the daemon, from its
//                      first open to its last close. GETPID names it.
//   sem 2, generation: counted up by each daemon once it serves, after its
//                      start-up write of idle. A client that finds it changed
//                      across a wait knows a new daemon ended that wait, not
//                      the command.
#pragma once

namespace velk::token {

inline constexpr int kSemCount = 3;
inline constexpr unsigned short kToken = 0;
inline constexpr unsigned short kClaim = 1;
inline constexpr unsigned short kGeneration = 2;

inline constexpr int kTokenFree = 0;
inline constexpr int kTokenServing = 1;
inline constexpr int kTokenStarting = 2;

// A semaphore's value stops at 32767 (SEMVMX); the generation wraps to 0
// before that.
inline constexpr int kGenerationLimit = 32767;

// The widest permissions a trusted segment or set may have: owner and group.
inline constexpr unsigned kTrustedModeMask = 0660;

}  // namespace velk::token
