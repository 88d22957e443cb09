#include "clock.h"

#include <sys/time.h>

namespace velk {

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

}  // namespace velk
