#include "token.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "daemon_token.h"

namespace velk {

namespace {

sembuf op(unsigned short sem, int value, int flags) {
  return sembuf{sem, static_cast<short>(value), static_cast<short>(flags)};
}

bool give_to_group(int semid, gid_t group, unsigned mode) {
  semid_ds ds{};
  if (semctl(semid, 0, IPC_STAT, &ds) != 0) return false;
  ds.sem_perm.gid = group;
  ds.sem_perm.mode = static_cast<unsigned short>(mode);
  return semctl(semid, 0, IPC_SET, &ds) == 0;
}

// One of the two sets, as the messages name it: the token set by its key
// in decimal (the segment's key), the claim set by its key in hex, as
// ipcs(1) lists it.
struct SetKind {
  const char* name;
  int32_t key;
  int sems;
  unsigned mode;
};

std::string key_text(const SetKind& k) {
  char text[32];
  if (k.key < 0) {
    std::snprintf(text, sizeof text, "%#x", static_cast<unsigned>(k.key));
  } else {
    std::snprintf(text, sizeof text, "%d", k.key);
  }
  return text;
}

// A set that was already on the key: left by a daemon that died, or made by
// someone else. Only a set of this user (owner and creator) and of this
// system's shape is taken over; its owner could otherwise take the token
// away or hand it to anyone at any time.
int check_found(const SetKind& k, int semid, std::FILE* out) {
  const std::string key = key_text(k);
  semid_ds ds{};
  if (semctl(semid, 0, IPC_STAT, &ds) != 0) {
    std::fprintf(out, "velklnx: Unable to read the %s set on key %s\n", k.name, key.c_str());
    return 1;
  }
  const uid_t me = geteuid();
  if (ds.sem_perm.uid != me || ds.sem_perm.cuid != me) {
    std::fprintf(out,
                 "velklnx: Semaphore set (%s) on key %s belongs to user %u; remove it (ipcrm -S %s) "
                 "and start velklnx again\n",
                 k.name, key.c_str(),
                 static_cast<unsigned>(ds.sem_perm.cuid != me ? ds.sem_perm.cuid : ds.sem_perm.uid),
                 key.c_str());
    return 1;
  }
  if (ds.sem_nsems != static_cast<unsigned long>(k.sems)) {
    std::fprintf(out,
                 "velklnx: Semaphore set (%s) on key %s has %lu semaphores, not %d; remove it "
                 "(ipcrm -S %s) and start velklnx again\n",
                 k.name, key.c_str(), static_cast<unsigned long>(ds.sem_nsems), k.sems, key.c_str());
    return 1;
  }
  return 0;
}

// Makes the set exclusively, or finds the one a daemon of this user left.
// -1 with the message printed when neither works.
int make_or_find(const SetKind& k, bool& made, std::FILE* out) {
  made = false;
  int semid = semget(k.key, k.sems, IPC_CREAT | IPC_EXCL | static_cast<int>(k.mode));
  if (semid >= 0) {
    made = true;
    return semid;
  }
  const std::string key = key_text(k);
  if (errno != EEXIST) {
    std::fprintf(out, "velklnx: Unable to create the %s set on key %s\n", k.name, key.c_str());
    return -1;
  }
  semid = semget(k.key, 0, 0);
  if (semid < 0) {
    std::fprintf(out, "velklnx: Semaphore set (%s) on key %s cannot be used by this user\n", k.name,
                 key.c_str());
    return -1;
  }
  return check_found(k, semid, out) == 0 ? semid : -1;
}

}  // namespace

int take_daemon_token(int32_t key, gid_t group, DaemonToken& t, std::FILE* out) {
  const SetKind token_set{"liveness token", key, token::kTokenSemCount, token::kTokenMode};
  const SetKind claim_set{"client claim", token::claim_key(key), token::kClaimSemCount,
                          token::kClaimMode};
  t.semid = make_or_find(token_set, t.made_token_set, out);
  if (t.semid < 0) return 1;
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
    remove_made_sets(t);
    return 1;
  }
  if (!give_to_group(t.semid, group, token::kTokenMode)) {
    std::fprintf(out, "velklnx: Unable to give the token set to group %u with mode 0640\n",
                 static_cast<unsigned>(group));
    remove_made_sets(t);
    return 1;
  }
  // A claim left held by a client of the daemon before stays held: that
  // client still has the segment and may come back to it.
  t.claim_semid = make_or_find(claim_set, t.made_claim_set, out);
  if (t.claim_semid < 0) {
    remove_made_sets(t);
    return 1;
  }
  if (!give_to_group(t.claim_semid, group, token::kClaimMode)) {
    std::fprintf(out, "velklnx: Unable to give the claim set to group %u with mode 0660\n",
                 static_cast<unsigned>(group));
    remove_made_sets(t);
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

void remove_made_sets(DaemonToken& t) {
  if (t.made_claim_set && t.claim_semid >= 0) semctl(t.claim_semid, 0, IPC_RMID);
  if (t.made_token_set && t.semid >= 0) semctl(t.semid, 0, IPC_RMID);
  t.made_claim_set = t.made_token_set = false;
}

}  // namespace velk
