// Time as the daemon and the simulated unit see it. The daemon's busy-wait
// delay runs its passes through the clock, so that a virtual clock can make
// them instant while keeping the time they would have taken.
#pragma once

#include <cstdint>

namespace velk {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock time in nanoseconds since the epoch (gettimeofday resolution
  // on the real clock).
  virtual uint64_t now_ns() = 0;
  // Run `passes` passes of the calibrated busy loop.
  virtual void spin(uint32_t passes) = 0;
};

// gettimeofday and a volatile-counter loop: what the daemon uses on hardware.
class RealClock : public Clock {
 public:
  uint64_t now_ns() override;
  void spin(uint32_t passes) override;
};

// Time that moves only when told: each busy-loop pass costs a fixed number
// of picoseconds, and anyone (the simulated unit's bus model, a test) may
// advance it. Deterministic; no real time passes. Whole nanoseconds and the
// picoseconds below them are kept apart, so that times since the epoch do
// not overflow.
class VirtualClock : public Clock {
 public:
  explicit VirtualClock(uint64_t start_ns = 1'700'000'000'000'000'000ull, uint64_t ps_per_pass = 1000)
      : t_ns_(start_ns), ps_per_pass_(ps_per_pass) {}
  uint64_t now_ns() override { return t_ns_; }
  void spin(uint32_t passes) override { advance_ps(static_cast<uint64_t>(passes) * ps_per_pass_); }
  void advance_ns(uint64_t ns) { t_ns_ += ns; }
  void set_ps_per_pass(uint64_t ps) { ps_per_pass_ = ps; }

 private:
  void advance_ps(uint64_t ps) {
    ps += frac_ps_;
    t_ns_ += ps / 1000;
    frac_ps_ = ps % 1000;
  }

  uint64_t t_ns_;
  uint64_t frac_ps_ = 0;
  uint64_t ps_per_pass_;
};

}  // namespace velk
