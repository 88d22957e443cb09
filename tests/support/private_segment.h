// System V segments for tests: a key that no other test or process uses,
// and removal of whatever segment lives on it when the test is done.
//
//   velk::test::PrivateSegment seg;          // fresh key, nothing created yet
//   velk::Segment& s = seg.create();         // zero-filled, mode 0660, attached
//   DaemonProcess d = DaemonProcess::serving(seg.key(), {...});
//   ...                                      // ~PrivateSegment: IPC_RMID
//
// A test may also leave the creation to the daemon or to the library (start
// them with seg.key(); VELK_KEY for the library) and attach afterwards with
// attach(). The destructor removes the segment on the key in every case,
// and the daemon's two semaphore sets too (the token set on the key, the
// claim set on its claim key).
//
// The client library caches its key and attachment per process, so a test
// of the library runs the client calls in a child process of its own (see
// ClientProcess in daemon_process.h); the segment itself is shared by key.
#pragma once

#include <sys/shm.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "velk_block.h"

namespace velk::test {

// A positive key made of this process's pid and a per-process counter, so
// that tests running in parallel processes never meet; a key that already
// carries a segment (a leftover, or another program) is skipped.
int32_t allocate_private_key();

class PrivateSegment {
 public:
  // Takes a fresh private key; creates nothing.
  PrivateSegment();
  // Looks after `key` instead (the default key in a test of the daemon's
  // default): its segment, if any, is removed on destruction.
  explicit PrivateSegment(int32_t key);
  ~PrivateSegment();
  PrivateSegment(const PrivateSegment&) = delete;
  PrivateSegment& operator=(const PrivateSegment&) = delete;

  int32_t key() const { return key_; }

  // Creates the segment (it must not exist yet) with `mode`, zero-filled,
  // and attaches it. Fails the current test (and returns a dummy) on error.
  Segment& create(int mode = 0660);
  // Creates a segment of `size` bytes without attaching it: a segment too
  // small for the control block and the sample buffer, which neither the
  // daemon nor the library can use.
  void create_sized(std::size_t size, int mode = 0660);
  // Attaches the existing segment on the key (once; later calls return the
  // same address). Null when there is none.
  Segment* attach();
  // The attached segment; attach() must have succeeded.
  Segment& segment();
  ControlBlock& block() { return segment().block; }

  // The id of the segment on the key, or -1 when there is none.
  int id() const;
  bool exists() const { return id() >= 0; }
  // IPC_STAT of the segment on the key; the test fails if there is none.
  shmid_ds stat() const;

  // The daemon's semaphore sets, for a test that plays the daemon: the
  // token set created with `mode`, its token set to `token` (1 serving, 0
  // none, 2 starting) without an undo, so it stays as set until the test
  // changes it, and the claim set with `claim_mode`. Fails the test on
  // error.
  void create_token(int mode = 0640, int token = 1, int claim_mode = 0660);
  // Whether either set exists.
  bool has_token_set() const;
  // Values of the token set: the token (0), the generation (1).
  int sem_value(int sem) const;
  void set_sem_value(int sem, int value);
  // The client claim, -1 without a claim set.
  int claim_value() const;

  // Detaches and removes the segment and both semaphore sets now
  // (IPC_RMID), if any.
  void remove();
  // Detaches and lets go of the key: its segment, which belongs to someone
  // else, stays in place.
  void disown();

 private:
  int32_t key_;
  bool owned_ = true;
  Segment* attached_ = nullptr;
};

// The 276 bytes of the control block, for comparing whole blocks.
std::vector<uint8_t> block_bytes(const ControlBlock& cb);

// Writes a pattern into every byte of the block except the command word, so
// that any change shows. `seed` varies it.
void fill_block_pattern(ControlBlock& cb, uint8_t seed);
// The same, and a pattern in the sample buffer.
void fill_pattern(Segment& s, uint8_t seed);

// Polls the command word (every 200 us) until it holds `code`. False on
// timeout, so a test fails instead of hanging.
bool wait_for_command(const ControlBlock& cb, uint16_t code,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace velk::test
