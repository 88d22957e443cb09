// Faults of the unit while the daemon's command loop serves it, in-process
// on a virtual clock: a microcontroller that falls silent part-way through a
// transfer or never acknowledges, an EEPROM that reads all ones or garbage,
// a logic array that refuses every load or forgets its configuration, a
// unit pulled out during a capture, a capture whose done line never rises.
// In each the command ends with the block idle, the results follow the
// block's rules, and the unit works again once the fault is gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "daemon.h"
#include "port/clock.h"
#include "port/port.h"
#include "sim/sim_backend.h"
#include "commands/geometry.h"
#include "calibration/nvr.h"

namespace velk {
namespace {

// The unit's wire with two faults of its own: an action taken at a chosen
// port access (a fault switched on part-way through a command), and the
// logic array's done line (status bit 7) held low.
class FaultyWire : public PortBackend {
 public:
  explicit FaultyWire(PortBackend& inner) : inner_(inner) {}
  bool request_access(uint16_t base, unsigned count) override {
    return inner_.request_access(base, count);
  }
  void release_access(uint16_t base, unsigned count) override { inner_.release_access(base, count); }
  void write(uint16_t address, uint8_t value) override {
    tick();
    inner_.write(address, value);
  }
  uint8_t read(uint16_t address) override {
    tick();
    uint8_t v = inner_.read(address);
    if (done_stuck_low && address == status_port) v &= 0x7F;
    return v;
  }

  void at_access(uint64_t k, std::function<void()> action) {
    trigger_at_ = accesses + k;
    action_ = std::move(action);
  }
  void cancel() { action_ = nullptr; }

  uint64_t accesses = 0;
  bool done_stuck_low = false;
  uint16_t status_port = 0x379;

 private:
  void tick() {
    ++accesses;
    if (action_ && accesses >= trigger_at_) {
      auto action = std::move(action_);
      action_ = nullptr;
      action();
    }
  }

  PortBackend& inner_;
  uint64_t trigger_at_ = 0;
  std::function<void()> action_;
};

// A microcontroller that never acknowledges is polled a million times per
// byte; no command of the daemon sends more than a few dozen bytes.
constexpr uint64_t kAccessBound = 80'000'000;

class FaultsSim : public ::testing::Test {
 protected:
  VirtualClock clock;
  std::unique_ptr<sim::SimBackend> sim;
  std::unique_ptr<FaultyWire> wire;
  std::unique_ptr<Segment> seg;
  std::unique_ptr<Daemon> daemon;

  void attach(const std::string& description) {
    daemon.reset();
    std::string error;
    sim = sim::make_sim(description, clock, &error);
    ASSERT_NE(sim, nullptr) << error;
    wire = std::make_unique<FaultyWire>(*sim);
    seg = std::make_unique<Segment>();
    daemon = std::make_unique<Daemon>(*seg, *wire, clock);
    daemon->start();
  }

  ControlBlock& cb() { return seg->block; }
  sim::Unit& unit() { return *sim->unit(1); }

  // Issues `code` as a client would and serves it as the loop does. The
  // command must end with the word idle, in bounded port traffic; returns
  // the accesses it took.
  uint64_t command(uint16_t code) {
    const uint64_t before = wire->accesses;
    store_command(cb(), code);
    EXPECT_TRUE(daemon->serve_one());
    EXPECT_EQ(load_command(cb()), kCmdIdle) << "command " << code;
    const uint64_t took = wire->accesses - before;
    EXPECT_LT(took, kAccessBound) << "command " << code;
    return took;
  }

  void open(uint16_t port = 1) {
    cb().block_size = kBlockSize;
    cb().port = port;
    command(kCmdOpen);
  }

  // Both channels, 5 V ranges, no trigger, as the settings calls leave the
  // block for the unit's version.
  void both_channels(uint8_t timebase = 3) {
    ControlBlock& b = cb();
    b.channels = 2;
    b.range[0] = b.range[1] = 8;
    b.dc[0] = b.dc[1] = 1;
    b.oversample = 1;
    b.trigger_enabled = 0;
    b.timebase = timebase;
    b.mux = 0;
    const uint8_t hw = b.hw_version;
    b.words_per_sample = (hw == 8 || hw == 9 || hw == 11) ? 2 : hw == 10 ? 4 : 1;
  }

  // Run, poll ready a bounded number of times, read back. Returns whether
  // the capture started and completed.
  bool capture(uint32_t n) {
    cb().sample_count = n;
    command(kCmdRun);
    if (cb().ok != 1) return false;
    bool done = false;
    for (int poll = 0; poll < 1000 && !done; ++poll) {
      command(kCmdReady);
      done = cb().ok == 1;
    }
    command(kCmdGetValues);
    return done;
  }

  double mean_a(uint32_t n) const {
    double s = 0;
    for (uint32_t i = 0; i < n; ++i) s += seg->buffer[i];
    return s / n;
  }

  static bool ok_matches_status(const ControlBlock& b) {
    const bool opened = b.status == kStatusOpened || b.status == kStatusBadRecord;
    return b.ok == (opened ? 1 : 0);
  }
};

// The accesses of a fault-free open of `description`'s unit on port 1.
uint64_t open_length(const std::string& description) {
  VirtualClock clock;
  auto sim = sim::make_sim(description, clock, nullptr);
  Segment* seg = new Segment();
  Daemon d(*seg, *sim, clock);
  seg->block.block_size = kBlockSize;
  seg->block.port = 1;
  store_command(seg->block, kCmdOpen);
  d.serve_one();
  delete seg;
  return sim->accesses();
}

// The microcontroller dies (its line floats high, every answer 255) at a
// point spread over the whole open. Whatever the open was doing, it ends,
// reports a status whose ok follows the block's table, and a later open of
// the recovered unit succeeds. Dying before the first query is "no answer";
// dying after the last transfer changes nothing.
TEST_F(FaultsSim, MicrocontrollerFallsSilentAnywhereInAnOpen) {
  for (const char* description : {"1=7", "1=9", "1=3"}) {
    const uint64_t length = open_length(description);
    std::vector<uint64_t> points;
    for (uint64_t k = 1; k < length; k = k * 3 / 2 + 1) points.push_back(k);  // dense early: the queries
    points.push_back(length + 1);
    std::vector<int16_t> statuses;
    for (uint64_t k : points) {
      attach(description);
      wire->at_access(k, [this] { unit().faults().mute = sim::Mute::kFloating; });
      open();
      wire->cancel();
      statuses.push_back(cb().status);
      EXPECT_TRUE(ok_matches_status(cb())) << description << " at access " << k << ": ok " << cb().ok
                                           << " status " << cb().status;
      const std::vector<int16_t> possible = {kStatusOpened, kStatusBadHwVersion, kStatusBadPicVersion,
                                             kStatusLcaNotLoaded, kStatusLoopbackFailed,
                                             kStatusBadRecord, kStatusNoAnswer};
      EXPECT_NE(std::find(possible.begin(), possible.end(), cb().status), possible.end())
          << description << " at access " << k << ": status " << cb().status;

      unit().faults().mute = sim::Mute::kNone;
      open();
      EXPECT_EQ(cb().status, kStatusOpened) << description << " recovered after access " << k;
    }
    // The later the microcontroller dies, the later the step of the open
    // that reports it: identification, firmware, load, loopback, record.
    auto step = [](int16_t st) {
      switch (st) {
        case kStatusNoAnswer: return 0;
        case kStatusBadHwVersion: return 1;
        case kStatusBadPicVersion: return 2;
        case kStatusLcaNotLoaded: return 3;
        case kStatusLoopbackFailed: return 4;
        default: return 5;
      }
    };
    for (std::size_t i = 1; i < statuses.size(); ++i)
      EXPECT_LE(step(statuses[i - 1]), step(statuses[i])) << description << " at access " << points[i];
    EXPECT_EQ(statuses.front(), kStatusNoAnswer) << description;
    EXPECT_EQ(statuses.back(), kStatusOpened) << description;
  }
}

// A microcontroller that holds its line low never acknowledges a byte and
// answers 0. Each byte's wait is bounded, so the open ends ("hardware
// version 0" is outside 3 to 12), and a run whose logic array still holds
// its configuration starts and captures: only the front end went
// unprogrammed. Once the line is back, a run programs the front end again.
TEST_F(FaultsSim, AcknowledgeThatNeverComes) {
  attach("1=7,mute=low");
  open();
  EXPECT_EQ(cb().status, kStatusBadHwVersion);
  EXPECT_EQ(cb().ok, 0);

  attach("1=7,a=dc/1");
  open();
  ASSERT_EQ(cb().status, kStatusOpened);
  both_channels();
  ASSERT_TRUE(capture(1000));
  const double before = mean_a(1000);

  unit().faults().mute = sim::Mute::kLow;
  cb().range[0] = 7;  // a change only the front end would carry
  EXPECT_TRUE(capture(1000));
  EXPECT_EQ(cb().ok, 1);

  unit().faults().mute = sim::Mute::kNone;
  cb().range[0] = 8;
  ASSERT_TRUE(capture(1000));
  EXPECT_NEAR(mean_a(1000), before, 4.0);
  EXPECT_EQ(unit().front_end().range[0], 8);
}

struct EepromFault {
  const char* legend;
  std::function<void(std::vector<uint16_t>&)> spoil;
  bool defaults;  // the record afterwards is the version's default record
};

// An EEPROM that reads all ones, random garbage, or a record whose mark or
// checksum is wrong: the open succeeds with status 6, the record in the
// block is the version's defaults (an older-layout record with a bad sum is
// left as it was read), and captures work on it.
TEST_F(FaultsSim, CalibrationEepromFaults) {
  const EepromFault cases[] = {
      {"all ones", [](std::vector<uint16_t>& w) { std::fill(w.begin(), w.end(), 0xFFFF); }, true},
      {"garbage",
       [](std::vector<uint16_t>& w) {
         std::mt19937 rng(7);
         for (uint16_t& x : w) x = static_cast<uint16_t>(rng());
         w[2] = static_cast<uint16_t>((w[2] & 0xFF00) | 0x07);  // no layout the daemon knows
       },
       true},
      {"current layout, bad sum", [](std::vector<uint16_t>& w) { w[0] ^= 0x1234; }, true},
      {"older layout, bad sum",
       [](std::vector<uint16_t>& w) {
         w[2] = static_cast<uint16_t>((w[2] & 0xFF00) | 0x01);
         w[0] ^= 0x0101;
       },
       false},
  };
  for (unsigned v : {4u, 7u, 8u, 9u, 11u}) {
    for (const EepromFault& c : cases) {
      const std::string description = "1=" + std::to_string(v) + ",a=dc/0.5,b=dc/-0.5";
      attach(description);
      c.spoil(unit().eeprom_words());
      open();
      EXPECT_EQ(cb().status, kStatusBadRecord) << description << ": " << c.legend;
      EXPECT_EQ(cb().ok, 1) << description << ": " << c.legend;
      if (c.defaults) {
        EXPECT_EQ(std::memcmp(cb().nvr, default_nvr[v], kNvrSize), 0) << description << ": " << c.legend;
      }
      both_channels();
      EXPECT_TRUE(capture(500)) << description << ": " << c.legend;
    }
  }
}

// A logic array that refuses or rejects every load: the open reports 4, a
// run that needs a load reports 0 and starts nothing, and every other
// command still ends. With the fault gone the unit opens and captures.
TEST_F(FaultsSim, LogicArrayThatNeverLoads) {
  for (const char* fault : {"refuse=1000", "fail=1000"}) {
    attach(std::string("1=7,a=dc/0.5,") + fault);
    open();
    EXPECT_EQ(cb().status, kStatusLcaNotLoaded) << fault;
    EXPECT_EQ(cb().ok, 0) << fault;
    both_channels();
    cb().sample_count = 100;
    command(kCmdRun);
    EXPECT_EQ(cb().ok, 0) << fault;
    EXPECT_EQ(cb().running, 0) << fault;
    EXPECT_EQ(unit().logic_array().captures_started(), 0u) << fault;
    for (uint16_t code : {kCmdReady, kCmdGetValues, kCmdGetSingle, kCmdStop, kCmdTest, kCmdClose}) command(code);

    unit().faults().refuse = 0;
    unit().faults().fail = 0;
    open();
    EXPECT_EQ(cb().status, kStatusOpened) << fault;
    both_channels();
    EXPECT_TRUE(capture(100)) << fault;
  }
}

// After a good capture the array refuses every load; a run with a changed
// timebase needs one and reports 0 without starting. The run after the
// fault clears loads and captures.
TEST_F(FaultsSim, RunWhoseReloadIsRefused) {
  attach("1=7,a=dc/0.5");
  open();
  both_channels();
  ASSERT_TRUE(capture(100));
  const uint32_t started = unit().logic_array().captures_started();

  unit().faults().refuse = 1000;
  cb().timebase = 5;
  command(kCmdRun);
  EXPECT_EQ(cb().ok, 0);
  EXPECT_EQ(cb().running, 0);
  EXPECT_EQ(unit().logic_array().captures_started(), started);

  unit().faults().refuse = 0;
  EXPECT_TRUE(capture(100));
  EXPECT_EQ(unit().lca_settings()->timebase, 5);
}

// The unit loses its configuration between two runs (power glitch: a fresh
// unit in its power-on state on the port). The next run with unchanged
// settings finds the array by its loopback, loads it and captures the same
// input as before.
TEST_F(FaultsSim, LogicArrayForgetsItsConfigurationBetweenRuns) {
  for (unsigned v : {3u, 6u, 8u, 9u, 12u}) {
    const std::string description = "1=" + std::to_string(v) + ",a=dc/0.7";
    attach(description);
    open();
    ASSERT_EQ(cb().status, kStatusOpened) << description;
    both_channels();
    ASSERT_TRUE(capture(400)) << description;
    const double before = mean_a(400);

    sim::Unit& fresh = sim->install(1, unit().config());
    ASSERT_FALSE(fresh.logic_array().configured());
    ASSERT_TRUE(capture(400)) << description;
    EXPECT_EQ(fresh.load_counters().accepted, 1u) << description;
    EXPECT_NEAR(mean_a(400), before, 4.0) << description;
  }
}

// The unit is pulled out while a capture runs: its status lines float high,
// so ready reads "done", and the readout streams words of all ones; every
// command ends, the readout writes no more than its count, and plugged back
// in, the unit opens and captures again.
TEST_F(FaultsSim, UnitPulledOutDuringACapture) {
  attach("1=8,a=sine/1/1000");
  open();
  both_channels();
  cb().trigger_enabled = 1;  // on a sine: completes only once it has run
  cb().sample_count = 2000;
  command(kCmdRun);
  ASSERT_EQ(cb().ok, 1);
  const sim::UnitConfig config = unit().config();
  sim->remove(1);

  command(kCmdReady);
  EXPECT_EQ(cb().ok, 1);
  std::fill(seg->buffer, seg->buffer + kBufferValues, int16_t{0x1357});
  command(kCmdGetValues);
  for (std::size_t i = 4000; i < kBufferValues; ++i) ASSERT_EQ(seg->buffer[i], 0x1357) << i;
  for (uint16_t code : {kCmdGetSingle, kCmdTest, kCmdStop, kCmdClose}) command(code);

  sim->install(1, config);
  open();
  EXPECT_EQ(cb().status, kStatusOpened);
  both_channels();
  EXPECT_TRUE(capture(2000));
}

// A capture whose done line never rises (the converter clock has stopped;
// modelled by holding status bit 7 low): ready keeps answering 0, the
// readout still returns, and the single reading gives up within its bound
// in clock time with ok 0 and zero values.
TEST_F(FaultsSim, DoneThatNeverComes) {
  attach("1=7,a=dc/0.5");
  open();
  both_channels();
  cb().sample_count = 1000;
  command(kCmdRun);
  ASSERT_EQ(cb().ok, 1);
  wire->done_stuck_low = true;
  for (int i = 0; i < 50; ++i) {
    command(kCmdReady);
    ASSERT_EQ(cb().ok, 0);
  }
  command(kCmdGetValues);
  EXPECT_EQ(cb().running, 0);

  cb().single_values[0] = cb().single_values[1] = 99;
  const SingleWaitBound bound = single_wait_bound(
      static_cast<int16_t>(get_u16(&cb().nvr[nvr::kMinPeriod])), cb().memory_depth);
  const uint64_t start = clock.now_ns();
  command(kCmdGetSingle);
  const uint64_t waited = clock.now_ns() - start;
  EXPECT_EQ(cb().ok, 0);
  EXPECT_EQ(cb().single_values[0], 0);
  EXPECT_EQ(cb().single_values[1], 0);
  // The reload for the reading's own settings clears the array first
  // (about 0.19 s) before the capture is started and waited for.
  EXPECT_GE(waited, bound.ns / 2);
  EXPECT_LE(waited, bound.ns + 400'000'000u);

  wire->done_stuck_low = false;
  command(kCmdGetSingle);
  EXPECT_EQ(cb().ok, 1);
  EXPECT_GT(cb().single_values[0], 0);
}

}  // namespace
}  // namespace velk
