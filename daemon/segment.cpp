#include "segment.h"

#include <grp.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdint>

namespace velk {

namespace {

// Only the owner, the creator or a privileged process may change a
// segment's permissions; for anyone else IPC_SET fails and nothing changes.
bool restrict_access(int sm, gid_t group) {
  shmid_ds ds{};
  if (shmctl(sm, IPC_STAT, &ds) != 0) return false;
  if (ds.shm_perm.gid == group && (ds.shm_perm.mode & 0777) == kSegmentMode) return true;
  ds.shm_perm.gid = group;
  ds.shm_perm.mode = kSegmentMode;
  return shmctl(sm, IPC_SET, &ds) == 0;
}

}  // namespace

int get_shared_memory(int32_t key, gid_t group, SharedMemory& shm, std::FILE* out) {
  shm.sm = shmget(key, kSegmentSize, IPC_CREAT | kSegmentMode);
  if (shm.sm < 0) {
    std::fputs("velklnx: Unable to allocate shared memory\n", out);
    return 1;
  }
  if (!restrict_access(shm.sm, group)) {
    std::fprintf(out, "velklnx: Unable to give shared memory to group %u with mode 0660\n",
                 static_cast<unsigned>(group));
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
