// A whole open command against the simulated unit.
//
// On a virtual clock, for every hardware version: the real (software) time
// it takes, beside the time the unit would take, which is almost all the
// waits the wire protocols prescribe (identification, the logic-array load,
// some 70 EEPROM word reads).
//
// On the real clock (version 7): the open's wall time and the processor
// time the daemon's thread spent in it, with the waits measured on the
// clock (sleeping through the long ones) beside the calibrated busy loop
// the waits used to be.
//
//   bench_open [--virtual-only]
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "port/clock.h"
#include "daemon/link/delay.h"
#include "port/port.h"
#include "daemon/commands/commands.h"
#include "sim/sim_backend.h"

namespace {

using namespace velk;

// Adds up the waits of small_delay as the trace would show them.
struct WaitSum : WaitObserver {
  void waited(uint64_t, uint16_t, uint64_t measured_ns) override { ns += measured_ns; }
  uint64_t ns = 0;
};

// The real clock whose monotonic time stands still: the calibration's check
// of the clock fails and every wait falls back to the calibrated busy loop,
// as all waits were before they were measured on the clock.
class CountedLoopClock : public RealClock {
 public:
  uint64_t monotonic_ns() override { return 0; }
};

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct Opened {
  int status = -1;
  double wall_ms = 0, cpu_ms = 0, waits_ms = 0;
  uint64_t clock_ns = 0;  // on the clock the daemon used
};

Opened open_once(const char* description, Clock& daemon_clock, Clock& unit_clock) {
  std::string error;
  std::unique_ptr<PortBackend> backend = sim::make_sim_backend(description, unit_clock, &error);
  if (!backend) {
    std::printf("simulated unit not available: %s\n", error.c_str());
    return {};
  }
  Port port(*backend);
  auto seg = std::make_unique<Segment>();
  Driver d(*seg, port, daemon_clock);
  WaitSum waits;
  d.delay.set_observer(&waits);
  seg->block.block_size = kBlockSize;
  seg->block.port = 1;

  Opened r;
  const uint64_t c0 = daemon_clock.now_ns();
  const double cpu0 = thread_cpu_ms();
  const auto t0 = std::chrono::steady_clock::now();
  velk_driver_open(d);
  const auto t1 = std::chrono::steady_clock::now();
  r.cpu_ms = thread_cpu_ms() - cpu0;
  r.wall_ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
  r.clock_ns = daemon_clock.now_ns() - c0;
  r.waits_ms = static_cast<double>(waits.ns) / 1e6;
  r.status = seg->block.status;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const bool virtual_only = argc > 1 && std::strcmp(argv[1], "--virtual-only") == 0;
  const char* const units[] = {"1=3", "1=5", "1=7", "1=8", "1=9", "1=10", "1=11", "1=12"};
  std::printf("virtual clock\n%-8s %-7s %12s %18s %18s\n", "unit", "status", "real ms", "waits (virt) ms",
              "elapsed (virt) ms");
  for (const char* description : units) {
    VirtualClock clock;
    const Opened r = open_once(description, clock, clock);
    std::printf("%-8s %-7d %12.2f %18.1f %18.1f\n", description, r.status, r.wall_ms, r.waits_ms,
                static_cast<double>(r.clock_ns) / 1e6);
  }
  if (virtual_only) return 0;

  std::printf("\nreal clock, unit 1=7\n%-26s %10s %10s %10s %10s\n", "waits", "wall ms", "waits ms", "cpu ms",
              "cpu share");
  for (int run = 0; run < 2; ++run) {
    RealClock clock;
    const Opened r = open_once("1=7", clock, clock);
    std::printf("%-26s %10.1f %10.1f %10.1f %9.1f %%\n", "measured on the clock", r.wall_ms, r.waits_ms,
                r.cpu_ms, 100 * r.cpu_ms / r.wall_ms);
  }
  {
    CountedLoopClock clock;
    RealClock unit_clock;
    const Opened r = open_once("1=7", clock, unit_clock);
    std::printf("%-26s %10.1f %10s %10.1f %9.1f %%\n", "calibrated busy loop", r.wall_ms, "-", r.cpu_ms,
                100 * r.cpu_ms / r.wall_ms);
  }
  return 0;
}
