// Calibrates the delay loop on the real clock several times and prints the
// median lengths of small_delay(1000) and small_delay(20) beside what the
// links expect of them: 4768 us within 5 % and 95 us within 10 %.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "port/clock.h"
#include "link/delay.h"

namespace {

using Steady = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Median length of `reps` calls of small_delay(n), in microseconds.
double measure_us(velk::DelayLoop& delay, uint16_t n, int reps) {
  std::vector<double> t;
  t.reserve(static_cast<std::size_t>(reps));
  for (int i = 0; i < reps; ++i) {
    const auto t0 = Steady::now();
    delay.small_delay(n);
    const auto t1 = Steady::now();
    t.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  return median(t);
}

void report(const char* what, double measured, double target, double tolerance) {
  const double error = (measured - target) / target;
  std::printf("%-18s median %9.1f us   target %7.1f us +-%2.0f %%   error %+6.2f %%   %s\n", what,
              measured, target, tolerance * 100, error * 100,
              (error < -tolerance || error > tolerance) ? "OUTSIDE" : "ok");
}

}  // namespace

int main() {
  constexpr int kCalibrations = 9;
  velk::RealClock clock;
  std::vector<double> long_us, short_us, calib_ms;
  std::printf("%3s %6s %6s %8s %9s %12s %10s %10s\n", "run", "a", "b", "path", "factor", "calib ms",
              "d(1000) us", "d(20) us");
  for (int run = 0; run < kCalibrations; ++run) {
    velk::DelayLoop delay(clock);
    const auto t0 = Steady::now();
    delay.calibrate_small_delay();
    const auto t1 = Steady::now();
    const double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
    const double d1000 = measure_us(delay, 1000, 7);
    const double d20 = measure_us(delay, 20, 201);
    const auto& c = delay.last_calibration();
    std::printf("%3d %6d %6d %8s %9u %12.2f %10.1f %10.2f\n", run, c.a, c.b,
                c.classic ? "classic" : "wide", delay.us_factor(), ms, d1000, d20);
    long_us.push_back(d1000);
    short_us.push_back(d20);
    calib_ms.push_back(ms);
  }
  std::printf("\nover %d calibrations:\n", kCalibrations);
  report("small_delay(1000)", median(long_us), 4768.0, 0.05);
  report("small_delay(20)", median(short_us), 95.36, 0.10);
  std::printf("calibration        median %9.2f ms   longest %.2f ms\n", median(calib_ms),
              *std::max_element(calib_ms.begin(), calib_ms.end()));
  return 0;
}
