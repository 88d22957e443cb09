// The waits that pace the wire protocols, on the real clock, under a load of
// one busy thread per core (as on a host that builds or computes while the
// daemon opens a unit):
//
//   small_delay    measured on the monotonic clock: 1000 calls each of
//                  small_delay(20) and small_delay(1000) after one open's
//                  calibration
//   calibrated     the busy loop counted in passes that the waits used to
//                  be (loop_delay), calibrated nine times under the same
//                  load, 111 calls of each after every calibration
//
// Prints shortest, median, 99th percentile and longest against the
// prescribed 95.36 us and 4768 us. A shortest below the prescribed length
// is a fault on the hardware; the median should lie within +5 %.
//
//   bench_delay [--no-load]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "port/clock.h"
#include "link/delay.h"

namespace {

using Steady = std::chrono::steady_clock;

struct Figures {
  double min, median, p99, max;
};

Figures figures(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return {v.front(), v[n / 2], v[std::min(n - 1, n * 99 / 100)], v.back()};
}

template <typename Wait>
void time_calls(std::vector<double>& out, int calls, Wait wait) {
  for (int i = 0; i < calls; ++i) {
    const auto t0 = Steady::now();
    wait();
    const auto t1 = Steady::now();
    out.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
}

void report(const char* what, uint16_t n, const std::vector<double>& us) {
  const double target = n * velk::kDelayUnitNs / 1000.0;
  const Figures f = figures(us);
  std::printf("%-12s %-18s %5zu calls  shortest %8.1f us (%+6.1f %%)  median %8.1f us (%+6.1f %%)  "
              "p99 %8.1f  longest %8.1f   %s\n",
              what, n == 20 ? "small_delay(20)" : "small_delay(1000)", us.size(), f.min,
              (f.min - target) / target * 100, f.median, (f.median - target) / target * 100, f.p99,
              f.max, f.min < target ? "SHORT" : "never short");
}

// One thread per core that spins until told to stop.
class Load {
 public:
  explicit Load(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i)
      threads_.emplace_back([this] {
        volatile uint64_t x = 0;
        while (!stop_.load(std::memory_order_relaxed)) x = x + 1;
      });
  }
  ~Load() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace

int main(int argc, char** argv) {
  const bool load = !(argc > 1 && std::strcmp(argv[1], "--no-load") == 0);
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::printf("load: %u busy threads (%u cores)\n\n", load ? cores : 0, cores);
  Load busy(load ? cores : 0);
  velk::RealClock clock;

  {
    velk::DelayLoop delay(clock);
    delay.calibrate_small_delay();
    std::vector<double> short_us, long_us;
    time_calls(short_us, 1000, [&] { delay.small_delay(20); });
    time_calls(long_us, 1000, [&] { delay.small_delay(1000); });
    report("small_delay", 20, short_us);
    report("small_delay", 1000, long_us);
  }

  constexpr int kCalibrations = 9;
  std::vector<double> short_us, long_us, calib_ms;
  std::printf("\ncalibrated loop, per calibration:\n%3s %8s %9s %12s %14s %14s\n", "run", "path", "factor",
              "calib ms", "shortest(20)", "shortest(1000)");
  for (int run = 0; run < kCalibrations; ++run) {
    velk::DelayLoop delay(clock);
    const auto t0 = Steady::now();
    delay.calibrate_small_delay();
    calib_ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
    std::vector<double> s, l;
    time_calls(s, 111, [&] { delay.loop_delay(20); });
    time_calls(l, 111, [&] { delay.loop_delay(1000); });
    std::printf("%3d %8s %9u %12.2f %11.1f us %11.1f us\n", run,
                delay.last_calibration().classic ? "classic" : "wide", delay.us_factor(), calib_ms.back(),
                figures(s).min, figures(l).min);
    short_us.insert(short_us.end(), s.begin(), s.end());
    long_us.insert(long_us.end(), l.begin(), l.end());
  }
  std::printf("\n");
  report("calibrated", 20, short_us);
  report("calibrated", 1000, long_us);
  std::printf("calibration  median %.2f ms, longest %.2f ms\n", figures(calib_ms).median,
              figures(calib_ms).max);
  return 0;
}
