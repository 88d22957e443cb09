#include "token.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cerrno>

#include "daemon_token.h"
#include "segment.h"

namespace velk {

namespace {

sembuf op(unsigned short sem, int value, int flags) {
  return sembuf{sem, static_cast<short>(value), static_cast<short>(flags)};
}

bool give_to_group(int semid, gid_t group) {
  semid_ds ds{};
  if (semctl(semid, 0, IPC_STAT, &ds) != 0) return false;
  ds.sem_perm.gid = group;
  ds.sem_perm.mode = kSegmentMode;
  return semctl(semid, 0, IPC_SET, &ds) == 0;
}

// A set that was already on the key: left by a daemon that died, or made by
// someone else. Only a set of this user (owner and creator) and of three
// semaphores is taken over; its owner could otherwise take the token away
// or hand it to anyone at any time.
int check_found(int32_t key, int semid, std::FILE* out) {
  semid_ds ds{};
  if (semctl(semid, 0, IPC_STAT, &ds) != 0) {
    std::fprintf(out, "velklnx: Unable to read the semaphore set on key %d\n", key);
    return 1;
  }
  const uid_t me = geteuid();
  if (ds.sem_perm.uid != me || ds.sem_perm.cuid != me) {
    std::fprintf(out,
                 "velklnx: Semaphore set on key %d belongs to user %u; remove it (ipcrm -S %d) "
                 "and start velklnx again\n",
                 key, static_cast<unsigned>(ds.sem_perm.cuid != me ? ds.sem_perm.cuid
                                                                   : ds.sem_perm.uid),
                 key);
    return 1;
  }
  if (ds.sem_nsems != static_cast<unsigned long>(token::kSemCount)) {
    std::fprintf(out, "velklnx: Semaphore set on key %d has %lu semaphores, not %d\n", key,
                 static_cast<unsigned long>(ds.sem_nsems), token::kSemCount);
    return 1;
  }
  return 0;
}

}  // namespace

int take_daemon_token(int32_t key, gid_t group, DaemonToken& t, std::FILE* out) {
  t.semid = semget(key, token::kSemCount, IPC_CREAT | IPC_EXCL | kSegmentMode);
  if (t.semid < 0 && errno == EEXIST) {
    t.semid = semget(key, 0, 0);
    if (t.semid < 0) {
      std::fprintf(out, "velklnx: Semaphore set on key %d cannot be used by this user\n", key);
      return 1;
    }
    if (const int refused = check_found(key, t.semid, out)) return refused;
  } else if (t.semid < 0) {
    std::fprintf(out, "velklnx: Unable to create the semaphore set on key %d\n", key);
    return 1;
  }
  // Free and taken in one step: of two daemons starting at once, one wins.
  // Nothing about the set changes before: a running daemon's stays as it is.
  sembuf take[2] = {op(token::kToken, 0, IPC_NOWAIT),
                    op(token::kToken, token::kTokenStarting, SEM_UNDO | IPC_NOWAIT)};
  if (semop(t.semid, take, 2) != 0) {
    if (errno == EAGAIN) {
      const int pid = semctl(t.semid, token::kToken, GETPID);
      std::fprintf(out, "velklnx: Another velklnx (PID %d) serves key %d\n", pid, key);
    } else {
      std::fprintf(out, "velklnx: Unable to take the token on key %d\n", key);
    }
    return 1;
  }
  if (!give_to_group(t.semid, group)) {
    std::fprintf(out, "velklnx: Unable to give the semaphore set to group %u with mode 0660\n",
                 static_cast<unsigned>(group));
    return 1;
  }
  return 0;
}

bool announce_serving(const DaemonToken& t) {
  const int generation = semctl(t.semid, token::kGeneration, GETVAL);
  if (generation < 0) return false;
  const int next = generation + 1 >= token::kGenerationLimit ? 0 : generation + 1;
  if (semctl(t.semid, token::kGeneration, SETVAL, next) != 0) return false;
  sembuf serve = op(token::kToken, token::kTokenServing - token::kTokenStarting,
                    SEM_UNDO | IPC_NOWAIT);
  return semop(t.semid, &serve, 1) == 0;
}

}  // namespace velk
