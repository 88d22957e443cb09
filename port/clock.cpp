#include "clock.h"

#include <sys/prctl.h>
#include <sys/time.h>
#include <time.h>

#include <cerrno>

namespace velk {

namespace {

timespec to_timespec(uint64_t ns) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000ull);
  ts.tv_nsec = static_cast<long>(ns % 1'000'000'000ull);
  return ts;
}

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

uint64_t RealClock::now_ns() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<uint64_t>(tv.tv_sec) * 1'000'000'000ull +
         static_cast<uint64_t>(tv.tv_usec) * 1000ull;
}

void RealClock::spin(uint32_t passes) {
  // The counter lives in memory that is read and written on every pass, so
  // the loop runs exactly as written and costs what the calibration measured.
  volatile uint32_t counter = 0;
  while (counter < passes) counter = counter + 1;
}

uint64_t RealClock::monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<uint64_t>(ts.tv_nsec);
}

void RealClock::spin_until(uint64_t deadline) {
  // The pause hint lets a sibling hardware thread run while this one waits.
  while (monotonic_ns() < deadline) relax();
}

void RealClock::sleep_until(uint64_t deadline) {
  thread_local bool slack_set = false;
  if (!slack_set) {
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    slack_set = true;
  }
  const timespec ts = to_timespec(deadline);
  // An absolute deadline: a signal that interrupts the sleep does not
  // shorten or lengthen it when the sleep is taken up again.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

}  // namespace velk
