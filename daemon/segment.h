// The daemon's attachment to the shared segment. The segment is kept to one
// group: a daemon that drives I/O ports as root must not take commands from
// every local user, so the segment is mode 0660 and belongs to the group
// whose members may run clients.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "velk_block.h"

namespace velk {

inline constexpr int kSegmentMode = 0660;

struct SharedMemory {
  int32_t sm = -1;         // segment id from shmget
  Segment* asp = nullptr;  // the attached segment
};

// Creates the segment on `key` exclusively, or finds it, hands it to
// `group` with mode 0660 (also a segment that an older daemon or a client of
// the same user created with other bits, which is said on `out`) and
// attaches it. Returns 0, or prints the message and returns the exit code:
// 1 when the segment cannot be created or found, or when the one found has
// another size or belongs to another user (it is left as it is), 2 when it
// cannot be attached.
int get_shared_memory(int32_t key, gid_t group, SharedMemory& shm, std::FILE* out = stdout);

// The group named by --group; false when the system knows no such group.
bool resolve_group(const std::string& name, gid_t& gid);

}  // namespace velk
