// What building and sending a logic-array configuration costs the daemon.
// On the hardware each of the load's 29665 data-register writes takes about
// 1 us of port access; the software's own share per write should be a small
// fraction of that. The waits of the handshake run on a virtual clock here,
// so the figures are pure software time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "port/clock.h"
#include "port/port.h"
#include "recording.h"
#include "sim/sim_backend.h"
#include "velk_block.h"
#include "link/driver.h"
#include "images/builders.h"
#include "images/loader.h"

namespace {

using Steady = std::chrono::steady_clock;
// The data register; Rig derives the status port as base + 1 (0x379) and the control port as base
// + 2 (0x37A).
constexpr uint16_t kBase = 0x378;

// Takes writes and forgets them; the microcontroller's line reads high,
// which acknowledges every byte at once.
class NullBackend : public velk::PortBackend {
 public:
  bool request_access(uint16_t, unsigned) override { return true; }
  void release_access(uint16_t, unsigned) override {}
  // Counts a write to whichever port it goes, so the handshake's control writes are in the total
  // as well as the data bytes.
  void write(uint16_t, uint8_t v) override {
    ++writes;
    sink ^= v;
  }
  uint8_t read(uint16_t) override { return 0x08; }
  uint64_t writes = 0;
  uint8_t sink = 0;
};

// Works on its own copy, so the caller's order is kept. `v` must not be empty; 201 values give
// index 100, the exact middle, and an even count gives the upper of the two middle ones.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Each call is timed on its own, and the clock is read before push_back, so growth of the vector
// stays out of the figure. The median keeps a few preempted calls from shifting the result.
template <typename F>
double median_ns(int reps, F&& f) {
  std::vector<double> t;
  for (int i = 0; i < reps; ++i) {
    const auto t0 = Steady::now();
    f();
    t.push_back(std::chrono::duration<double, std::nano>(Steady::now() - t0).count());
  }
  return median(t);
}

// Members are initialised in the order they are declared: `cb` refers into `*seg`, and `d` is
// built from the segment, port and clock, so `seg` must stay first and `d` last.
struct Rig {
  explicit Rig(velk::PortBackend& backend, uint8_t hw) : port(backend) {
    cb.hw_version = hw;
    cb.port_base = kBase;
    cb.status_port = kBase + 1;
    cb.control_port = kBase + 2;
    port.grant(kBase);
    d.delay.set_us_factor(160);
  }
  std::unique_ptr<velk::Segment> seg = std::make_unique<velk::Segment>();
  velk::ControlBlock& cb = seg->block;
  velk::Port port;
  velk::VirtualClock clock;
  velk::Driver d{*seg, port, clock};
};

}  // namespace

int main() {
  std::printf("build: make_lca_program, median of 2001 builds\n");
  struct Build {
    const char* what;
    uint8_t hw, mux, timebase;
  };
  // The v3 pair differs only in mux and the v7 pair only in timebase (2 against 10), so each pair
  // shows the cost of that one setting.
  const Build builds[] = {{"NOMUX   (v3)", 3, 0, 6},  {"WITHMUX (v3)", 3, 1, 6},
                          {"FAST    (v7)", 7, 0, 2},  {"SLOW    (v7)", 7, 0, 10},
                          {"PELK    (v8)", 8, 0, 6},  {"TARN    (v9)", 9, 0, 6},
                          {"QUAD    (v10)", 10, 0, 6}, {"PELKHS  (v11)", 11, 0, 6}};
  for (const Build& b : builds) {
    NullBackend null;
    Rig rig(null, b.hw);
    rig.cb.mux = b.mux;
    rig.cb.lca_timebase = b.timebase;
    rig.cb.lca_delay_count = 17;
    rig.cb.words_per_sample = 2;
    uint8_t stream[velk::kLcaStreamBytes];
    const double ns = median_ns(2001, [&] { velk::make_lca_program(rig.d, stream); });
    std::printf("  %-14s %8.2f us\n", b.what, ns / 1000);
  }

  std::printf("\nload: one lca_write_config attempt (handshake + stream), median of 201\n");
  {
    NullBackend null;
    Rig rig(null, 7);
    uint8_t stream[velk::kLcaStreamBytes];
    velk::make_lca_program(rig.d, stream);
    null.writes = 0;
    velk::lca_write_config(rig.d, stream);
    // Taken from one untimed load, before the 201 timed ones push the counter further up.
    const uint64_t writes = null.writes;
    const double ns = median_ns(201, [&] { velk::lca_write_config(rig.d, stream); });
    std::printf("  discarding port   %8.1f us per load, %llu writes, %6.2f ns per write\n", ns / 1000,
                static_cast<unsigned long long>(writes), ns / static_cast<double>(writes));
  }
  {
    velk::RecordingBackend rec;
    rec.set_fixed_read(0x08);
    Rig rig(rec, 7);
    uint8_t stream[velk::kLcaStreamBytes];
    velk::make_lca_program(rig.d, stream);
    rec.clear();
    velk::lca_write_config(rig.d, stream);
    // Only writes to the data register count here, whereas the discarding port counts all of them,
    // so the two per-write figures have different divisors.
    const std::size_t writes = rec.writes_to(kBase).size();
    // Clearing inside the timed call keeps the record to one load's length; its cost is part of
    // the figure.
    const double ns = median_ns(201, [&] {
      rec.clear();
      velk::lca_write_config(rig.d, stream);
    });
    std::printf("  recording port    %8.1f us per load, %zu writes, %6.2f ns per write\n", ns / 1000,
                writes, ns / static_cast<double>(writes));
  }
  {
    velk::VirtualClock clock;
    std::string error;
    // A null result ends the program with status 1, after the earlier figures have been printed.
    auto sim = velk::sim::make_sim("1=7", clock, &error);
    if (!sim) {
      std::printf("simulated unit: %s\n", error.c_str());
      return 1;
    }
    Rig rig(*sim, 7);
    uint8_t stream[velk::kLcaStreamBytes];
    velk::make_lca_program(rig.d, stream);
    // The counter is not reset, so one load's accesses are the difference across it.
    const uint64_t a0 = sim->accesses();
    // The "loaded" answer comes from this counted attempt alone; the results of the timed ones are
    // dropped.
    const int ok = velk::lca_write_config(rig.d, stream);
    const uint64_t accesses = sim->accesses() - a0;
    const double ns = median_ns(201, [&] { velk::lca_write_config(rig.d, stream); });
    std::printf("  simulated unit    %8.1f us per load, %llu accesses, %6.2f ns per access (loaded: %s)\n",
                ns / 1000, static_cast<unsigned long long>(accesses),
                ns / static_cast<double>(accesses), ok ? "yes" : "no");
  }
  // Fixed text, not measured: 29665 writes x 1 us = 29.665 ms.
  std::printf("\nhardware: about 1 us per port write, so about 29.7 ms per stream\n");
  return 0;
}
