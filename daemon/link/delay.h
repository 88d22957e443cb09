// The waits that pace the microcontroller and EEPROM links. small_delay(n)
// lasts n units of 4.768 us measured on the clock's monotonic time from the
// moment it is called: never less, and more only by what the system takes
// to hand the processor back. Short waits spin on the clock; waits from
// kSleepFromNs on sleep until kSpinTailNs before their end and spin the
// rest, so that the daemon gives the processor away during the long waits
// of an open (the EEPROM's half-periods, the configuration load's 0.19 s).
//
// The calibrated busy loop that used to count out every wait stays: the
// open still calibrates it against the wall clock, and that calibration is
// the check of the clock. A monotonic clock that did not move while the
// loop was timed cannot measure a wait, and the waits then fall back to the
// calibrated loop (loop_delay).
//
// us_factor counts sixteenths of a loop pass per unit of small_delay. The
// classic two-point fit over small_delay(1000) at the factors 1 and 100
// only resolves that on hosts where a loop pass costs tens of nanoseconds;
// on a current CPU both timings last a few microseconds, the fit sees a
// handful of 2.384 us units and its 16-bit result wraps or quantises. So
// the classic fit is kept where it is well conditioned, and elsewhere the
// same loop is timed over a few milliseconds and the factor, up to 20 bits
// wide, is derived from its cost per pass.
#pragma once

#include <cstdint>

#include "port/clock.h"

namespace velk {

// One unit of small_delay: twice 2.384 us.
inline constexpr uint32_t kDelayUnitNs = 4768;
// Waits of at least this length sleep for all but their last kSpinTailNs;
// shorter ones (small_delay(20) and (40) of the microcontroller link) spin
// throughout, since a sleep can end tens of microseconds late.
inline constexpr uint64_t kSleepFromNs = 400'000;
// About the time a sleeping thread takes to run again on an idle host with
// the finest timer slack. A later wake makes that wait longer, never
// shorter; a larger tail buys accuracy with processor time.
inline constexpr uint64_t kSpinTailNs = 20'000;
// Ceiling of the factor: a loop pass of 73 ps. It keeps the pass count of
// any small_delay within 32 bits.
inline constexpr uint32_t kMaxUsFactor = 1u << 20;
// The classic fit is used when its two timings lie at least this many
// 2.384 us units apart; each timing is truncated to whole units, so the
// fitted factor is then good to about 3 %.
inline constexpr int32_t kMinFitSpan = 64;

// The classic fit from a = duration of small_delay(1000) at factor 1 and
// b = the same at factor 100, both in 2.384 us units: the factor at which
// small_delay(1000) lasts 1000 units, doubled, each step kept in 16 bits
// as the classic loop stores it (a = 10, b = 109 give 1982; a = 0, b = 4
// give 49502; a = 0, b = 3 wrap to 466). When b is not above a the
// difference is taken as 1.
uint16_t fit_us_factor(int32_t a, int32_t b);

// Whether fit_us_factor(a, b) is trustworthy: 0 <= a < 1000 and
// b - a >= kMinFitSpan (its result then needs no more than 12 bits).
bool fit_is_well_conditioned(int32_t a, int32_t b);

// The factor that makes one unit last kDelayUnitNs on a loop that ran
// `passes` passes in `ns` nanoseconds, rounded, within [1, kMaxUsFactor].
// 0 when ns is 0 (nothing measured).
uint32_t wide_us_factor(uint64_t passes, uint64_t ns);

class DelayLoop {
 public:
  explicit DelayLoop(Clock& clock) : clock_(clock) {}

  // Waits n * kDelayUnitNs on the clock's monotonic time (see above); with
  // a clock that failed the calibration's check, loop_delay(n).
  void small_delay(uint16_t n);
  // The calibrated busy loop: (us_factor * n) >> 4 passes of the clock's
  // loop; 0 passes until the first calibration.
  void loop_delay(uint16_t n);
  // The wall clock's microseconds modulo 65536 ((s mod 3600) * 1e6 + us).
  uint16_t get_timer();
  // Sets the factor and returns the shortest of ten loop_delay(1000) calls
  // in units of 2.384 us.
  int32_t time_small_delay(uint32_t factor);
  // Sets us_factor from the classic fit when it is well conditioned, else
  // from the loop timed over a few milliseconds, and checks that the
  // monotonic clock moved meanwhile. Finishes in bounded time whatever the
  // clock does; a clock that shows no progress leaves the classic fit's
  // value without its 16-bit wrap.
  void calibrate_small_delay();

  // Whether small_delay measures its waits on the clock: true until a
  // calibration finds the monotonic clock standing still.
  bool clock_checked() const { return clock_ok_; }
  // `observer` (may be null) hears of every small_delay from now on.
  void set_observer(WaitObserver* observer) { observer_ = observer; }

  uint32_t us_factor() const { return us_factor_; }
  void set_us_factor(uint32_t f) { us_factor_ = f; }
  Clock& clock() { return clock_; }

  // How the last calibration went, for diagnostics and benchmarks.
  struct Calibration {
    int32_t a = 0;             // classic timings, 2.384 us units
    int32_t b = 0;
    bool classic = false;      // the classic fit was used
    uint64_t fit_passes = 0;   // passes between the long and short timing
    uint64_t fit_ns = 0;       // and the time they took (0: no measurement)
    uint64_t monotonic_ns = 0; // how far the monotonic clock moved meanwhile
  };
  const Calibration& last_calibration() const { return last_; }

 private:
  // Elapsed ns of one run of `passes` passes, or UINT64_MAX when the clock
  // went backwards.
  uint64_t time_passes(uint32_t passes);
  // The long-timing fit; 0 when the clock gave nothing usable.
  uint32_t measure_wide_factor();

  Clock& clock_;
  uint32_t us_factor_ = 0;
  bool clock_ok_ = true;
  WaitObserver* observer_ = nullptr;
  Calibration last_;
};

}  // namespace velk
