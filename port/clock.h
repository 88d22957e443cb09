// Time as the daemon and the simulated unit see it. The daemon's waits run
// through the clock, so that a virtual clock can make them instant while
// keeping the time they would have taken.
#pragma once

#include <cstdint>

namespace velk {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock time in nanoseconds since the epoch (gettimeofday resolution
  // on the real clock). The delay calibration's timer reads it.
  virtual uint64_t now_ns() = 0;
  // Run `passes` passes of the calibrated busy loop.
  virtual void spin(uint32_t passes) = 0;

  // Time that never steps, in nanoseconds from an arbitrary origin: what the
  // daemon's waits and the port trace are measured on. A clock without a
  // separate one uses its wall clock.
  virtual uint64_t monotonic_ns() { return now_ns(); }
  // Busy-waits until monotonic_ns() has reached `deadline`.
  virtual void spin_until(uint64_t deadline) {
    while (monotonic_ns() < deadline) spin(64);
  }
  // Gives the processor away until about `deadline`: never earlier, later by
  // however long the system takes to wake the thread.
  virtual void sleep_until(uint64_t deadline) { spin_until(deadline); }
};

// gettimeofday and a volatile-counter loop for the calibration,
// CLOCK_MONOTONIC for the waits: what the daemon uses on hardware.
class RealClock : public Clock {
 public:
  uint64_t now_ns() override;
  void spin(uint32_t passes) override;
  uint64_t monotonic_ns() override;
  void spin_until(uint64_t deadline) override;
  // Also asks the kernel for the finest timer slack on the calling thread
  // (once), so that a sleep ends within microseconds of its deadline
  // instead of the 50 us a thread gets by default.
  void sleep_until(uint64_t deadline) override;
};

// Time that moves only when told: each busy-loop pass costs a fixed number
// of picoseconds, a wait or a sleep moves it straight to its deadline, and
// anyone (the simulated unit's bus model, a test) may advance it.
// Deterministic; no real time passes. Whole nanoseconds and the picoseconds
// below them are kept apart, so that times since the epoch do not overflow.
// Its monotonic time is its wall-clock time.
class VirtualClock : public Clock {
 public:
  explicit VirtualClock(uint64_t start_ns = 1'700'000'000'000'000'000ull, uint64_t ps_per_pass = 1000)
      : t_ns_(start_ns), ps_per_pass_(ps_per_pass) {}
  uint64_t now_ns() override { return t_ns_; }
  void spin(uint32_t passes) override { advance_ps(static_cast<uint64_t>(passes) * ps_per_pass_); }
  uint64_t monotonic_ns() override { return t_ns_; }
  void spin_until(uint64_t deadline) override { move_to(deadline); }
  void sleep_until(uint64_t deadline) override { move_to(deadline); }
  void advance_ns(uint64_t ns) { t_ns_ += ns; }
  void set_ps_per_pass(uint64_t ps) { ps_per_pass_ = ps; }

 private:
  void advance_ps(uint64_t ps) {
    ps += frac_ps_;
    t_ns_ += ps / 1000;
    frac_ps_ = ps % 1000;
  }
  void move_to(uint64_t deadline) {
    if (deadline > t_ns_) {
      t_ns_ = deadline;
      frac_ps_ = 0;
    }
  }

  uint64_t t_ns_;
  uint64_t frac_ps_ = 0;
  uint64_t ps_per_pass_;
};

// Told of every wait of the wire protocols as it ends: when it began
// (monotonic ns of the clock it was measured on), its argument in delay
// units and how long it took. The trace writes these down; the waits
// themselves belong to the daemon's links.
class WaitObserver {
 public:
  virtual ~WaitObserver() = default;
  virtual void waited(uint64_t start_ns, uint16_t n, uint64_t measured_ns) = 0;
};

}  // namespace velk
