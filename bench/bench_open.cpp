// A whole open command against the simulated unit on a virtual clock: the
// real (software) time it takes, beside the time the unit would take, which
// is almost all the waits the wire protocols prescribe (delay calibration,
// identification, the logic-array load, some 70 EEPROM word reads).
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "port/clock.h"
#include "daemon/link/delay.h"
#include "port/port.h"
#include "daemon/commands/commands.h"
#include "sim/sim_backend.h"

namespace {

using namespace velk;

// Counts the busy-loop passes the daemon spins: with 1 ns per pass, the sum
// of every small_delay of the open (and of the calibration's timings).
class CountingClock : public Clock {
 public:
  explicit CountingClock(VirtualClock& inner) : inner_(inner) {}
  uint64_t now_ns() override { return inner_.now_ns(); }
  void spin(uint32_t passes) override {
    spun_ps += static_cast<uint64_t>(passes) * kPsPerPass;
    inner_.spin(passes);
  }
  static constexpr uint64_t kPsPerPass = 1000;
  uint64_t spun_ps = 0;

 private:
  VirtualClock& inner_;
};

}  // namespace

int main() {
  const char* const units[] = {"1=3", "1=5", "1=7", "1=8", "1=9", "1=10", "1=11", "1=12"};
  // The calibration's own timings, measured apart: the rest of the waits
  // are the ones the protocols prescribe.
  double calibration_ms = 0;
  {
    VirtualClock vclock(1'700'000'000'000'000'000ull, CountingClock::kPsPerPass);
    CountingClock clock(vclock);
    DelayLoop delay(clock);
    delay.calibrate_small_delay();
    calibration_ms = static_cast<double>(clock.spun_ps) / 1e9;
    std::printf("calibration: %.1f ms of virtual busy waiting; small_delay(1000) then lasts "
                "%.2f ms\n",
                calibration_ms, static_cast<double>((uint64_t{delay.us_factor()} * 1000) >> 4) *
                                    CountingClock::kPsPerPass / 1e9);
  }
  std::printf("%-8s %-7s %12s %22s %18s\n", "unit", "status", "real ms",
              "protocol waits (virt) ms", "elapsed (virt) ms");
  for (const char* description : units) {
    VirtualClock vclock(1'700'000'000'000'000'000ull, CountingClock::kPsPerPass);
    CountingClock clock(vclock);
    std::string error;
    std::unique_ptr<PortBackend> backend = sim::make_sim_backend(description, vclock, &error);
    if (!backend) {
      std::printf("simulated unit not available: %s\n", error.c_str());
      return 0;
    }
    Port port(*backend);
    auto seg = std::make_unique<Segment>();
    Driver d(*seg, port, clock);
    seg->block.block_size = kBlockSize;
    seg->block.port = 1;

    const uint64_t v0 = vclock.now_ns();
    const auto t0 = std::chrono::steady_clock::now();
    velk_driver_open(d);
    const auto t1 = std::chrono::steady_clock::now();
    const double real_ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
    std::printf("%-8s %-7d %12.2f %22.1f %18.1f\n", description, seg->block.status, real_ms,
                static_cast<double>(clock.spun_ps) / 1e9 - calibration_ms,
                static_cast<double>(vclock.now_ns() - v0) / 1e6);
  }
  return 0;
}
