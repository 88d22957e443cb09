// Software cost of reading a full trace memory back: the readout's own time
// per port access, set against the roughly 1 us that one printer-port access
// takes on the hardware (13 accesses per memory word).
//
// Backends: "null" answers every read at once and drops every write, so the
// figure is the daemon's code alone; "sim" puts the simulated unit behind
// the port, the cost a test run sees.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "port/clock.h"
#include "port/port.h"
#include "daemon/commands/commands.h"
#include "daemon/link/hw_version.h"
#include "daemon/calibration/nvr.h"
#include "sim/sim_backend.h"

namespace {

using namespace velk;

// Grants every access request and counts reads and writes alike in one counter, which run_null
// turns into words and time per access.
class NullBackend : public PortBackend {
 public:
  bool request_access(uint16_t, unsigned) override { return true; }
  void release_access(uint16_t, unsigned) override {}
  void write(uint16_t, uint8_t v) override {
    // The member is volatile, so the compiler must carry out this store on each write and cannot
    // reduce a write to the counter alone.
    last_ = v;
    ++accesses;
  }
  uint8_t read(uint16_t) override {
    ++accesses;
    // The value changes with each access: the first gives 0x9D, the second 0x13A cut to 0x3A. The
    // factor is odd, so 256 accesses in a row give 256 different bytes.
    return static_cast<uint8_t>(accesses * 0x9D);
  }
  uint64_t accesses = 0;

 private:
  volatile uint8_t last_ = 0;
};

constexpr double kHardwareNsPerAccess = 1000.0;
constexpr int kAccessesPerWord = 13;

struct Case {
  const char* legend;
  uint8_t hw;
  // 2 reads A and B, 0 reads A alone; only 2 gives the readout a second array.
  uint8_t channels;
  uint8_t words_per_sample;
  uint16_t oversample;
  uint32_t count;  // samples per channel
};

// Each row comes to 32768 memory words by the formula in run_sim, for example 8192 samples x 4
// averaged, or 16384 x 2 words. A new row needs a version that hw_info and default_nvr cover, and
// room in the segment's buffer for count samples per channel.
const Case kCases[] = {
    {"8-bit, A and B, one word per sample", 7, 2, 1, 1, 32768},
    {"8-bit, A only, averaged over 4", 3, 0, 1, 4, 8192},
    {"12-bit, A and B, two words per sample", 8, 2, 2, 1, 16384},
    {"16-bit, A only, two words per sample", 9, 0, 2, 1, 16384},
};

void run_null() {
  // The driver runs on virtual time while the rounds are timed with steady_clock, so the figures
  // hold real software time only.
  VirtualClock clock;
  NullBackend backend;
  Port port(backend);
  auto seg = std::make_unique<Segment>();
  Driver d(*seg, port, clock);
  ControlBlock& cb = seg->block;
  std::printf("null backend (the daemon's code alone):\n");
  for (const Case& c : kCases) {
    // No open command runs in this function, so the port grant and the block's addresses, version,
    // depth and NVR are set by hand before the first readout.
    port.grant(0x378);
    cb.port_base = 0x378;
    cb.status_port = 0x379;
    cb.control_port = 0x37A;
    cb.hw_version = c.hw;
    cb.memory_depth = hw_info(c.hw).memory_depth;
    std::memcpy(cb.nvr, default_nvr[c.hw], sizeof cb.nvr);
    cb.channels = c.channels;
    cb.words_per_sample = c.words_per_sample;
    cb.oversample = c.oversample;
    cb.mux = 0;
    cb.running = 0;

    const int rounds = 20;
    // Starts above any real round, so the first one replaces it. Keeping the fastest round leaves
    // out those the scheduler interrupted.
    double best_ns = 1e18;
    uint64_t accesses = 0;
    for (int r = 0; r < rounds; ++r) {
      // Reset each round, so the count covers one readout. The fastest time is later divided by
      // the last round's count, which relies on all rounds making equally many accesses.
      backend.accesses = 0;
      const auto t0 = std::chrono::steady_clock::now();
      // B's samples follow A's in the same buffer: with a count of 32768, B starts at element
      // 32768.
      velk_driver_get_values(d, seg->buffer, c.channels == 2 ? seg->buffer + c.count : nullptr,
                             c.count);
      const auto t1 = std::chrono::steady_clock::now();
      const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count();
      if (ns < best_ns) best_ns = ns;
      accesses = backend.accesses;
    }
    const double per_access = best_ns / static_cast<double>(accesses);
    std::printf("  %-40s %6llu words  %8.2f ms  %6.2f ns/access  %5.2f%% of the hardware's time\n",
                c.legend, static_cast<unsigned long long>(accesses / kAccessesPerWord),
                best_ns / 1e6, per_access, 100.0 * per_access / kHardwareNsPerAccess);
  }
}

}  // namespace

// The same readouts through the simulated unit after a real open and a
// full-memory capture: what a test run pays per access.
void run_sim() {
  std::printf("simulated unit:\n");
  for (const Case& c : kCases) {
    VirtualClock clock;
    std::string error;
    std::unique_ptr<PortBackend> backend =
        sim::make_sim_backend("1=" + std::to_string(c.hw), clock, &error);
    if (!backend) {
      std::printf("  not available: %s\n", error.c_str());
      // Leaves the whole function, so the remaining cases are not tried either.
      return;
    }
    Port port(*backend);
    auto seg = std::make_unique<Segment>();
    Driver d(*seg, port, clock);
    ControlBlock& cb = seg->block;
    cb.block_size = kBlockSize;
    cb.port = 1;
    velk_driver_open(d);
    cb.channels = c.channels;
    cb.words_per_sample = c.words_per_sample;
    cb.oversample = c.oversample;
    cb.range[0] = cb.range[1] = 8;
    cb.timebase = 3;
    cb.sample_count = c.count;
    velk_driver_run(d);
    for (int poll = 0; poll < 1000000 && cb.ok == 1; ++poll) {
      velk_driver_ready(d);
      if (cb.ok == 1) break;
      clock.advance_ns(10'000);
    }
    double best_ns = 1e18;
    // The capture is made once and read back five times; only the readout is timed.
    for (int r = 0; r < 5; ++r) {
      const auto t0 = std::chrono::steady_clock::now();
      velk_driver_get_values(d, seg->buffer, c.channels == 2 ? seg->buffer + c.count : nullptr,
                             c.count);
      const auto t1 = std::chrono::steady_clock::now();
      const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count();
      if (ns < best_ns) best_ns = ns;
    }
    // Nothing counts accesses here, so the words are worked out from the settings. With one word
    // per sample, a word serves both channels: 32768 x 1 x 1 = 32768 words, taken as 425984
    // accesses.
    const double words = static_cast<double>(c.count) * c.oversample *
                         (c.channels == 2 && c.words_per_sample == 1 ? 1 : c.words_per_sample);
    const double per_access = best_ns / (words * kAccessesPerWord);
    std::printf("  %-40s %6.0f words  %8.2f ms  %6.2f ns/access  %5.2f%% of the hardware's time\n",
                c.legend, words, best_ns / 1e6, per_access,
                100.0 * per_access / kHardwareNsPerAccess);
  }
}

// The exit status is 0 even when the simulated unit is not available; that shows in the printed
// text alone.
int main() {
  run_null();
  run_sim();
  return 0;
}
