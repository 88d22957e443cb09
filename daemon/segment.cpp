#include "segment.h"

#include <grp.h>
#include <pwd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace velk {

namespace {

bool give_to_group(int sm, shmid_ds& ds, gid_t group) {
  ds.shm_perm.gid = group;
  ds.shm_perm.mode = kSegmentMode;
  return shmctl(sm, IPC_SET, &ds) == 0;
}

// Who a segment belongs to, in the words of a refusal: "user 65534
// (nobody)".
std::string owner_text(const shmid_ds& ds) {
  char text[96];
  const passwd* pw = getpwuid(ds.shm_perm.uid);
  std::snprintf(text, sizeof text, "user %u (%s)", static_cast<unsigned>(ds.shm_perm.uid),
                pw ? pw->pw_name : "no such user");
  return text;
}

// A segment that was already on the key was made by someone else: a client
// that came first, an older daemon, or another program that uses the same
// key. It is taken only when it has the size of this system's segment and
// belongs to the daemon's own user: its owner may change its permissions or
// remove it at any time, so a segment of another user would undo the group
// restriction whenever that user liked. Its group and mode are then made
// ours. Returns 0 or the exit code, with the message printed.
int adopt(int32_t key, int sm, gid_t group, std::FILE* out) {
  shmid_ds ds{};
  if (shmctl(sm, IPC_STAT, &ds) != 0) {
    std::fprintf(out,
                 "velklnx: Unable to allocate shared memory: the segment on key %d cannot be "
                 "read by this user (%s); remove it (ipcrm -M %d) and start velklnx again\n",
                 key, std::strerror(errno), key);
    return 1;
  }
  if (ds.shm_segsz != kSegmentSize) {
    std::fprintf(out,
                 "velklnx: Shared memory on key %d has %zu bytes, not %zu: another program's "
                 "(owner %s, mode %04o); remove it (ipcrm -M %d) and start velklnx again\n",
                 key, static_cast<std::size_t>(ds.shm_segsz), kSegmentSize, owner_text(ds).c_str(),
                 static_cast<unsigned>(ds.shm_perm.mode & 0777), key);
    return 1;
  }
  if (ds.shm_perm.uid != geteuid()) {
    std::fprintf(out,
                 "velklnx: Shared memory on key %d belongs to %s, mode %04o, %zu bytes; remove "
                 "it (ipcrm -M %d) and start velklnx again\n",
                 key, owner_text(ds).c_str(), static_cast<unsigned>(ds.shm_perm.mode & 0777),
                 static_cast<std::size_t>(ds.shm_segsz), key);
    return 1;
  }
  const unsigned old_gid = static_cast<unsigned>(ds.shm_perm.gid);
  const unsigned old_mode = ds.shm_perm.mode & 0777;
  if (old_gid == group && old_mode == static_cast<unsigned>(kSegmentMode)) return 0;
  if (!give_to_group(sm, ds, group)) {
    std::fprintf(out, "velklnx: Unable to give shared memory to group %u with mode 0660\n",
                 static_cast<unsigned>(group));
    return 1;
  }
  std::fprintf(out,
               "velklnx: Shared memory on key %d had group %u and mode %03o; now group %u, "
               "mode 0660\n",
               key, old_gid, old_mode, static_cast<unsigned>(group));
  return 0;
}

}  // namespace

int get_shared_memory(int32_t key, gid_t group, SharedMemory& shm, std::FILE* out) {
  // Created exclusively, the segment is the daemon's own from the start.
  shm.sm = shmget(key, kSegmentSize, IPC_CREAT | IPC_EXCL | kSegmentMode);
  if (shm.sm >= 0) {
    shmid_ds ds{};
    if (shmctl(shm.sm, IPC_STAT, &ds) != 0 || !give_to_group(shm.sm, ds, group)) {
      std::fprintf(out, "velklnx: Unable to give shared memory to group %u with mode 0660\n",
                   static_cast<unsigned>(group));
    }
  } else if (errno == EEXIST) {
    // Found at any size, so that a segment too small for block and buffer
    // is named, not merely refused.
    shm.sm = shmget(key, 0, 0);
    if (shm.sm < 0) {
      std::fprintf(out,
                   "velklnx: Unable to allocate shared memory: the segment on key %d cannot be "
                   "used by this user (%s); remove it (ipcrm -M %d) and start velklnx again\n",
                   key, std::strerror(errno), key);
      return 1;
    }
    const int refused = adopt(key, shm.sm, group, out);
    if (refused != 0) return refused;
  } else {
    std::fputs("velklnx: Unable to allocate shared memory\n", out);
    return 1;
  }
  void* address = shmat(shm.sm, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    std::fprintf(out, "Unable to attach shared memory %d %X\n", shm.sm,
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(address)));
    return 2;
  }
  shm.asp = static_cast<Segment*>(address);
  return 0;
}

bool resolve_group(const std::string& name, gid_t& gid) {
  const group* g = getgrnam(name.c_str());
  if (g == nullptr) return false;
  gid = g->gr_gid;
  return true;
}

}  // namespace velk
