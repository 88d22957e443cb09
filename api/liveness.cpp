#include "liveness.h"

#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "daemon_token.h"
#include "velkapi.h"

#ifndef VELK_DEFAULT_DAEMON_USER
#define VELK_DEFAULT_DAEMON_USER "velk"
#endif

namespace velk::api {

namespace {

sembuf op(unsigned short sem, int value, int flags) {
  return sembuf{sem, static_cast<short>(value), static_cast<short>(flags)};
}

// The number or the name of a user; false when it names nobody.
bool uid_of(const char* text, uid_t& uid) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long n = std::strtoul(text, &end, 10);
  if (*end == '\0' && errno == 0 && text[0] != '-') {
    uid = static_cast<uid_t>(n);
    return true;
  }
  passwd pw{};
  passwd* found = nullptr;
  char buffer[1024];
  if (getpwnam_r(text, &pw, buffer, sizeof buffer, &found) != 0 || found == nullptr) return false;
  uid = found->pw_uid;
  return true;
}

// Owner and creator both count: the owner of an object may hand it to any
// user, root included, but its creator stays what it was. `widest` is the
// most the mode may allow.
bool trusted_perm(const ipc_perm& perm, unsigned widest) {
  const unsigned mode = perm.mode & 0777;
  return trusted_owner(perm.uid) && trusted_owner(perm.cuid) && (mode & ~widest) == 0;
}

// A set of the daemon's: trusted owner, mode within `widest`, `sems`
// semaphores. 0, or the status that says why not.
int32_t check_set(int semid, unsigned widest, int sems);

int32_t reach_error(int error) {
  return error == EACCES || error == EPERM ? VELK_STATUS_NOT_PERMITTED : VELK_STATUS_NO_DAEMON;
}

int32_t check_set(int semid, unsigned widest, int sems) {
  semid_ds sds{};
  if (semctl(semid, 0, IPC_STAT, &sds) != 0) return reach_error(errno);
  if (!trusted_perm(sds.sem_perm, widest) || sds.sem_nsems != static_cast<unsigned long>(sems)) {
    return VELK_STATUS_UNTRUSTED;
  }
  return 0;
}

struct Values {
  unsigned short token = 0, generation = 0;
};

bool read_values(int semid, Values& v) {
  unsigned short all[token::kTokenSemCount] = {};
  if (semctl(semid, 0, GETALL, all) != 0) return false;
  v.token = all[token::kToken];
  v.generation = all[token::kGeneration];
  return true;
}

// The token's holder is the process that last changed it: the daemon.
// Only the daemon's user can change the set, so a held token names a
// daemon; this look also catches one whose hold outlived it (a token
// cleared of its undo by that user). A holder this process cannot see (a
// daemon in another PID namespace reads as 0) counts as alive.
bool holder_alive(int semid) {
  const int saved_errno = errno;
  const int pid = semctl(semid, token::kToken, GETPID);
  const bool gone = pid > 0 && kill(pid, 0) != 0 && errno == ESRCH;
  errno = saved_errno;
  return !gone;
}

// The child of a fork holds neither the claim (its undo is the parent's)
// nor the parent's opens: every call of the child says so until it opens
// again.
void mark_child() {
  LibraryState& s = state();
  if (s.asp != nullptr && s.semid >= 0) s.other_process = true;
}

// A daemon is starting, or another one has started since the last look.
bool restarted(const Values& v, const LibraryState& s) {
  return v.token == token::kTokenStarting || v.generation != s.generation;
}

// A daemon between taking its token and serving is microseconds from done;
// a command written meanwhile could be wiped by its start-up write of idle.
constexpr int kStartingLooks = 1000;  // 1 ms apart

}  // namespace

bool trusted_owner(uint32_t uid) {
  if (uid == 0) return true;
  const char* configured = std::getenv("VELK_DAEMON_USER");
  uid_t daemon_uid = 0;
  if (!uid_of(configured ? configured : VELK_DEFAULT_DAEMON_USER, daemon_uid)) return false;
  return uid == daemon_uid;
}

int32_t attach_trusted(LibraryState& s) {
  // Whose the three objects are first, then whether a daemon holds them.
  const int semid = semget(s.key, 0, 0);
  if (semid < 0) return reach_error(errno);
  if (const int32_t why = check_set(semid, token::kTrustedTokenModeMask, token::kTokenSemCount)) {
    return why;
  }
  const int claim_semid = semget(token::claim_key(s.key), 0, 0);
  if (claim_semid < 0) return reach_error(errno);
  if (const int32_t why = check_set(claim_semid, token::kTrustedModeMask, token::kClaimSemCount)) {
    return why;
  }
  const int sm = shmget(s.key, 0, 0);
  if (sm < 0) return reach_error(errno);
  shmid_ds ds{};
  if (shmctl(sm, IPC_STAT, &ds) != 0) return reach_error(errno);
  if (!trusted_perm(ds.shm_perm, token::kTrustedModeMask) || ds.shm_segsz != kSegmentSize) {
    return VELK_STATUS_UNTRUSTED;
  }
  const int token = semctl(semid, token::kToken, GETVAL);
  if (token < 0) return reach_error(errno);
  if (token == token::kTokenFree || !holder_alive(semid)) return VELK_STATUS_NO_DAEMON;

  void* address = shmat(sm, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) return reach_error(errno);
  static const bool watching_forks = pthread_atfork(nullptr, nullptr, mark_child) == 0;
  (void)watching_forks;
  s.sm = sm;
  s.asp = static_cast<Segment*>(address);
  s.semid = semid;
  s.claim_semid = claim_semid;
  s.other_process = false;
  return 0;
}

bool set_removed(const LibraryState& s) {
  if (s.semid < 0) return false;
  return semctl(s.semid, token::kToken, GETVAL) < 0 && (errno == EINVAL || errno == EIDRM);
}

void detach(LibraryState& s) {
  if (s.asp != nullptr) shmdt(s.asp);
  s.asp = nullptr;
  s.sm = -1;
  s.semid = -1;
  s.claim_semid = -1;
  forget_parent(s);  // the claim and the opens went with the sets
}

void forget_parent(LibraryState& s) {
  s.claimed = false;
  s.other_process = false;
  s.open_units = 0;
  for (int& g : s.unit_generation) g = kNotOpened;
  s.has_released_block = false;
  s.looked_ns = 0;
}

bool take_claim(LibraryState& s) {
  if (s.claimed || s.semid < 0) return true;
  // Free (zero) and taken in one step, so two processes never both win.
  sembuf ops[2] = {op(token::kClaim, 0, IPC_NOWAIT), op(token::kClaim, 1, SEM_UNDO | IPC_NOWAIT)};
  if (semop(s.claim_semid, ops, 2) == 0) {
    s.claimed = true;
    return true;
  }
  if (errno == EAGAIN) {
    const int pid = semctl(s.claim_semid, token::kClaim, GETPID);
    s.busy_pid = pid > 0 ? pid : 0;
    s.own_status = VELK_STATUS_BUSY;
  } else {
    s.own_status = errno == EIDRM || errno == EINVAL ? VELK_STATUS_DAEMON_GONE
                                                      : VELK_STATUS_NOT_PERMITTED;
  }
  return false;
}

void release_claim(LibraryState& s) {
  if (!s.claimed || s.semid < 0) return;
  sembuf give_back = op(token::kClaim, -1, SEM_UNDO | IPC_NOWAIT);
  semop(s.claim_semid, &give_back, 1);
  s.claimed = false;
}

int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

int32_t before_command(LibraryState& s) {
  if (s.semid < 0) return 0;
  const int64_t now = monotonic_ns();
  if (s.looked_ns != 0 && now - s.looked_ns < s.liveness_period_ns) return 0;
  Values v;
  for (int look = 0;; ++look) {
    if (!read_values(s.semid, v)) return VELK_STATUS_DAEMON_GONE;
    if (v.token != token::kTokenStarting || look == kStartingLooks) break;
    usleep(1000);
  }
  s.looked_ns = 0;
  if (v.token != token::kTokenServing || !holder_alive(s.semid)) return VELK_STATUS_DAEMON_GONE;
  s.generation = v.generation;
  s.looked_ns = now;
  return 0;
}

int32_t while_waiting(LibraryState& s) {
  if (s.semid < 0) return 0;
  s.looked_ns = 0;
  Values v;
  if (!read_values(s.semid, v)) return VELK_STATUS_DAEMON_GONE;
  if (restarted(v, s)) return VELK_STATUS_DAEMON_RESTARTED;
  if (v.token == token::kTokenFree || !holder_alive(s.semid)) return VELK_STATUS_DAEMON_GONE;
  s.looked_ns = monotonic_ns();
  return 0;
}

int32_t after_idle(LibraryState& s) {
  if (s.semid < 0) return 0;
  s.looked_ns = 0;
  // A starting daemon marks the token before its write of idle and counts
  // its generation after it: whichever moment this look falls on, one of
  // the two shows. A daemon that wrote idle and died since did perform
  // the command.
  Values v;
  if (!read_values(s.semid, v)) return VELK_STATUS_DAEMON_GONE;
  if (restarted(v, s)) return VELK_STATUS_DAEMON_RESTARTED;
  if (v.token == token::kTokenServing) s.looked_ns = monotonic_ns();
  return 0;
}

}  // namespace velk::api
