// Pieces shared by the fuzz targets and the seed generator: a segment with
// guard pages on both sides, a port backend that aborts on any access the
// daemon was not granted, a client that writes into the block while a
// command runs, and the table of simulated units an input chooses from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "daemon.h"
#include "port/clock.h"
#include "port/port.h"
#include "sim/sim_backend.h"
#include "velk_block.h"

namespace velk::fuzz {

// Prints the reason and aborts, so that libFuzzer keeps the input.
[[noreturn]] void die(const char* what, unsigned long a = 0, unsigned long b = 0);

// A Segment that ends exactly at a page that may not be touched and starts
// right after bytes that AddressSanitizer treats as poisoned (and a guard
// page before them): a write past either end of the segment faults at once.
class GuardedSegment {
 public:
  GuardedSegment();
  ~GuardedSegment();
  GuardedSegment(const GuardedSegment&) = delete;
  GuardedSegment& operator=(const GuardedSegment&) = delete;

  Segment& segment() { return *seg_; }
  void clear();

 private:
  uint8_t* map_ = nullptr;
  std::size_t map_size_ = 0;
  Segment* seg_ = nullptr;
};

// A write of one block byte by a client process while the daemon performs
// a command, at the moment the daemon makes its `at`-th port access.
struct Interference {
  uint64_t at;
  uint16_t offset;  // within the control block
  uint8_t value;
};

// Wraps the simulated unit. Tracks the grants the Port layer asked for and
// aborts when any access reaches the backend outside them, when a grant is
// asked for anything but the three registers of a printer port, or when a
// grant is asked for twice or given back without being held. Applies the
// scheduled interference.
//
// A register read more than 64 times in a row with no write between
// (a microcontroller acknowledge that never comes, a done bit that never
// rises) is answered from the last value, and passed on to the unit only
// every kPassOnEvery-th time, with the clock moved on by the bus cycles the
// skipped reads would have taken. The daemon sees the same values, at most
// that many reads late; the simulated unit is spared computing a capture's
// words at every one of them, which under the sanitizers turns a bounded
// wait of a million polls into minutes.
class CheckingBackend : public PortBackend {
 public:
  static constexpr uint64_t kRepeatsBeforeCaching = 64;
  static constexpr uint64_t kPassOnEvery = 65536;

  CheckingBackend(PortBackend& inner, ControlBlock& cb, VirtualClock* clock = nullptr)
      : inner_(inner), cb_(cb), clock_(clock) {}

  bool request_access(uint16_t base, unsigned count) override;
  void release_access(uint16_t base, unsigned count) override;
  void write(uint16_t address, uint8_t value) override;
  uint8_t read(uint16_t address) override;

  // Interference for the next command; accesses are counted from now.
  void schedule(const std::vector<Interference>& pokes);
  // Offsets of the block that interference wrote during the last command.
  const std::vector<uint16_t>& poked() const { return poked_; }

  bool holds(uint16_t base) const;
  uint64_t accesses() const { return total_; }
  uint64_t command_accesses() const { return count_; }

 private:
  void check(uint16_t address, const char* what);
  void catch_up();
  void interfere();

  PortBackend& inner_;
  ControlBlock& cb_;
  VirtualClock* clock_;
  std::vector<uint16_t> bases_;
  uint16_t repeat_address_ = 0;
  uint8_t repeat_value_ = 0;
  uint64_t repeats_ = 0;
  uint64_t cached_ = 0;
  uint64_t total_ = 0;
  uint64_t count_ = 0;
  std::vector<Interference> pending_;
  std::size_t next_ = 0;
  std::vector<uint16_t> poked_;
};

// The simulated setups an input picks from: every hardware version on
// port 1, the EEPROM and logic-array faults, a dead microcontroller, empty
// ports and a refused port.
const std::vector<std::string>& sim_table();
// The same table parsed, once.
const std::vector<sim::SimDescription>& sim_descriptions();

// One input's world: a fresh simulated setup behind the checking backend,
// and a started daemon on `seg`, all on one virtual clock.
struct Rig {
  Rig(Segment& seg, const sim::SimDescription& description)
      : sim(description, clock), checking(sim, seg.block, &clock), daemon(seg, checking, clock) {
    daemon.start();
  }
  VirtualClock clock;
  sim::SimBackend sim;
  CheckingBackend checking;
  Daemon daemon;
};

// Sets up the block as the library does before an open and performs it.
void honest_open(ControlBlock& cb, uint16_t port);

// Byte ranges of the block that no command of the daemon ever writes.
struct Range {
  uint16_t begin, end;
};
const std::vector<Range>& daemon_never_writes();

// Reads input bytes front to back; past the end every read gives 0.
class Reader {
 public:
  Reader(const uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
  bool empty() const { return p_ >= end_; }
  std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }
  uint8_t u8() { return p_ < end_ ? *p_++ : 0; }
  uint16_t u16() {
    const uint16_t lo = u8();
    return static_cast<uint16_t>(lo | (u8() << 8));
  }
  uint32_t u24() {
    const uint32_t lo = u16();
    return lo | (static_cast<uint32_t>(u8()) << 16);
  }
  uint32_t u32() {
    const uint32_t lo = u16();
    return lo | (static_cast<uint32_t>(u16()) << 16);
  }
  // Up to n bytes; returns how many were copied.
  std::size_t bytes(uint8_t* out, std::size_t n);

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

}  // namespace velk::fuzz
