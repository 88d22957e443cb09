/*
 * Gives a test its own System V key and creates, attaches, inspects and removes the shared memory
 * and semaphore sets under it. Lookups go by key at each call, so they notice what a daemon has
 * created or removed in the meantime, while the mapping stays cached in attached_ until remove()
 * or disown(). Errors go through ADD_FAILURE, which marks the test failed but lets it run on, so
 * the methods still return a usable value. The helpers at the end fill, copy and poll a control
 * block.
 */
#include "private_segment.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "daemon_token.h"

namespace velk::test {

int32_t allocate_private_key() {
  static std::atomic<uint32_t> counter{0};
  const auto pid = static_cast<uint32_t>(getpid());
  for (int tries = 0; tries < 256; ++tries) {
    const uint32_t n = counter.fetch_add(1);
    // Bit 30 is set and bit 31 stays clear, so the key is positive; the pid fills bits 8 to 29 and
    // the counter bits 0 to 7. Pid 1234 (0x4D2) with n = 3 gives 0x4004D203.
    const auto key = static_cast<int32_t>(0x40000000u | ((pid & 0x3FFFFFu) << 8) | (n & 0xFFu));
    // Without IPC_CREAT these are pure lookups and reserve nothing. Only ENOENT counts as free: an
    // object this process may not access fails with another errno, and its key is skipped.
    if (shmget(key, 0, 0) < 0 && errno == ENOENT && semget(key, 0, 0) < 0 && errno == ENOENT &&
        semget(token::claim_key(key), 0, 0) < 0 && errno == ENOENT) {
      return key;
    }
  }
  ADD_FAILURE() << "no free shared-memory key for process " << pid;
  return static_cast<int32_t>(0x40000000u | ((pid & 0x3FFFFFu) << 8));
}

PrivateSegment::PrivateSegment() : key_(allocate_private_key()) {}

PrivateSegment::PrivateSegment(int32_t key) : key_(key) {}

PrivateSegment::~PrivateSegment() { remove(); }

Segment& PrivateSegment::create(int mode) {
  // Returned on failure because a reference needs an object; being static, it keeps whatever
  // earlier callers wrote to it.
  static Segment dummy;
  const int sm = shmget(key_, kSegmentSize, IPC_CREAT | IPC_EXCL | mode);
  if (sm < 0) {
    ADD_FAILURE() << "shmget(" << key_ << "): " << std::strerror(errno);
    return dummy;
  }
  Segment* s = attach();
  if (s == nullptr) return dummy;
  return *s;
}

void PrivateSegment::create_sized(std::size_t size, int mode) {
  if (shmget(key_, size, IPC_CREAT | IPC_EXCL | mode) < 0) {
    ADD_FAILURE() << "shmget(" << key_ << ", " << size << "): " << std::strerror(errno);
  }
}

Segment* PrivateSegment::attach() {
  if (attached_ != nullptr) return attached_;
  const int sm = id();
  // A missing segment does not fail the test, unlike a refused shmat() below.
  if (sm < 0) return nullptr;
  void* address = shmat(sm, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    ADD_FAILURE() << "shmat(" << sm << "): " << std::strerror(errno);
    return nullptr;
  }
  attached_ = static_cast<Segment*>(address);
  return attached_;
}

Segment& PrivateSegment::segment() {
  static Segment dummy;
  if (attached_ == nullptr) {
    ADD_FAILURE() << "segment on key " << key_ << " is not attached";
    return dummy;
  }
  return *attached_;
}

int PrivateSegment::id() const { return shmget(key_, 0, 0); }

shmid_ds PrivateSegment::stat() const {
  shmid_ds ds{};
  const int sm = id();
  if (sm < 0 || shmctl(sm, IPC_STAT, &ds) != 0) {
    ADD_FAILURE() << "no segment on key " << key_;
  }
  return ds;
}

void PrivateSegment::create_token(int mode, int token, int claim_mode) {
  const int semid = semget(key_, token::kTokenSemCount, IPC_CREAT | IPC_EXCL | mode);
  const int claim = semget(token::claim_key(key_), token::kClaimSemCount,
                           IPC_CREAT | IPC_EXCL | claim_mode);
  if (semid < 0 || claim < 0) {
    ADD_FAILURE() << "semget(" << key_ << "): " << std::strerror(errno);
    return;
  }
  set_sem_value(token::kToken, token);
}

bool PrivateSegment::has_token_set() const {
  return semget(key_, 0, 0) >= 0 || semget(token::claim_key(key_), 0, 0) >= 0;
}

int PrivateSegment::claim_value() const {
  const int semid = semget(token::claim_key(key_), 0, 0);
  // semctl() returns -1 on error too, so -1 can also mean a set that could not be read.
  return semid < 0 ? -1 : semctl(semid, token::kClaim, GETVAL);
}

int PrivateSegment::sem_value(int sem) const {
  const int semid = semget(key_, 0, 0);
  return semid < 0 ? -1 : semctl(semid, sem, GETVAL);
}

void PrivateSegment::set_sem_value(int sem, int value) {
  const int semid = semget(key_, 0, 0);
  if (semid < 0 || semctl(semid, sem, SETVAL, value) != 0) {
    ADD_FAILURE() << "SETVAL " << sem << " on key " << key_ << ": " << std::strerror(errno);
  }
}

void PrivateSegment::remove() {
  if (attached_ != nullptr) {
    shmdt(attached_);
    attached_ = nullptr;
  }
  // After disown() the destructor gets no further than this, and the objects on the key stay.
  if (!owned_) return;
  token::remove_daemon_objects(key_);
}

void PrivateSegment::disown() {
  if (attached_ != nullptr) {
    shmdt(attached_);
    attached_ = nullptr;
  }
  owned_ = false;
}

std::vector<uint8_t> block_bytes(const ControlBlock& cb) {
  const auto* p = reinterpret_cast<const uint8_t*>(&cb);
  return std::vector<uint8_t>(p, p + kBlockSize);
}

void fill_block_pattern(ControlBlock& cb, uint8_t seed) {
  auto* bytes = reinterpret_cast<uint8_t*>(&cb);
  for (std::size_t i = 0; i < kBlockSize; ++i) {
    // Leaves out both bytes of the 16-bit command word, so that the pattern cannot be taken for a
    // command.
    if (i == offsetof(ControlBlock, command) || i == offsetof(ControlBlock, command) + 1) continue;
    // Wraps modulo 256: with seed 1, byte 40 gets 281 - 256 = 25.
    bytes[i] = static_cast<uint8_t>(i * 7 + seed);
  }
}

void fill_pattern(Segment& s, uint8_t seed) {
  fill_block_pattern(s.block, seed);
  for (std::size_t i = 0; i < kBufferValues; ++i) {
    s.buffer[i] = static_cast<int16_t>(i * 13 + seed);
  }
}

bool wait_for_command(const ControlBlock& cb, uint16_t code, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The word is read before the deadline is tested, so even a zero timeout looks once.
  while (load_command(cb) != code) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

}  // namespace velk::test
