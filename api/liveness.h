// Who is behind the segment: the library attaches only to a segment that the
// daemon made and still holds, takes the one client claim on it, and tells
// across each command wait whether the daemon died or was replaced.
#pragma once

#include <cstdint>

#include "core.h"

namespace velk::api {

// Finds the token set, the claim set and the segment of `s.key`, checks
// that all three are the daemon's (owner and creator root or the daemon's
// user; modes within 0640 for the token, 0660 for the others; the token
// held by a process that lives) and attaches the segment. Returns 0, or the
// library status that says why not; nothing is attached then.
int32_t attach_trusted(LibraryState& s);

// Whether the set this process attached with was removed (ipcrm, or a
// daemon's cleanup); a new daemon then serves new objects on the key.
bool set_removed(const LibraryState& s);
// Lets go of the segment and everything that came with it, so that the
// next open attaches afresh.
void detach(LibraryState& s);
// In the child of a fork, at its first open: the parent's claim and opens
// are not the child's. The attachment stays; nothing is sent.
void forget_parent(LibraryState& s);

// The claim: true when this process holds it (or the segment has no set, as
// in a program that put its own block in place). False with status BUSY and
// the holder's PID in `s.busy_pid` when another process holds it.
bool take_claim(LibraryState& s);
void release_claim(LibraryState& s);

int64_t monotonic_ns();

// Before the command word is written: 0 when a daemon serves, or
// DAEMON_GONE. Records the daemon's generation for the checks below. A look
// younger than the liveness period (50 ms) stands in for a new one, so that
// a run of commands costs one look each (after_idle's). A restart within
// that time is then reported by the next command even if it ran.
int32_t before_command(LibraryState& s);
// During a wait, at a bounded rate: 0 while the same daemon holds its token
// and lives, DAEMON_GONE or DAEMON_RESTARTED otherwise.
int32_t while_waiting(LibraryState& s);
// Once the command word reads idle: 0 when the daemon that took the command
// wrote it, DAEMON_RESTARTED when a new daemon's start-up write did.
int32_t after_idle(LibraryState& s);

// The daemon's user as the library trusts it: VELK_DAEMON_USER (a name or a
// number) when set, else the build's default. Root is always trusted.
bool trusted_owner(uint32_t uid);

}  // namespace velk::api
