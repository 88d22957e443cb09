// The driver commands end to end, in-process, against the simulated unit on
// a virtual clock: every hardware version opens, captures known signals and
// reads them back through its calibration.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "port/clock.h"
#include "port/port.h"
#include "sim/sim_backend.h"
#include "trace_measure.h"
#include "commands/commands.h"
#include "link/hw_version.h"

namespace velk {
namespace {

class DriverSim : public ::testing::Test {
 protected:
  VirtualClock clock;
  std::unique_ptr<PortBackend> backend;
  std::unique_ptr<Port> port;
  std::unique_ptr<Segment> seg;
  std::unique_ptr<Driver> d;
  std::string error;

  ControlBlock& cb() { return seg->block; }

  // Puts the described units behind the port; false when the description
  // is refused (reported in `error`).
  bool attach(const std::string& description) {
    d.reset();
    port.reset();
    backend = sim::make_sim_backend(description, clock, &error);
    if (!backend) return false;
    port = std::make_unique<Port>(*backend);
    seg = std::make_unique<Segment>();
    d = std::make_unique<Driver>(*seg, *port, clock);
    return true;
  }

  void open(uint16_t port_number = 1) {
    cb().block_size = kBlockSize;
    cb().port = port_number;
    velk_driver_open(*d);
  }

  int32_t min_period() const {
    return static_cast<int16_t>(get_u16(&seg->block.nvr[nvr::kMinPeriod]));
  }

  // The settings a client would make, with words_per_sample as the
  // timebase call derives it. Returns the sample interval in ns.
  double settings(uint8_t channels, uint8_t range_a, uint8_t range_b, uint8_t timebase,
                  uint16_t oversample, uint8_t trigger = 0, uint8_t trigger_channel = 0,
                  int16_t delay = 0, int16_t threshold = 0, uint8_t mux = 0) {
    ControlBlock& b = cb();
    b.channels = channels;
    b.range[0] = range_a;
    b.range[1] = range_b;
    b.dc[0] = b.dc[1] = 1;
    b.oversample = oversample;
    b.trigger_enabled = trigger;
    b.trigger_channel = trigger_channel;
    b.trigger_direction = 0;
    b.trigger_delay = delay;
    b.trigger_threshold = threshold;
    b.timebase = timebase;
    b.mux = mux;
    const uint8_t hw = b.hw_version;
    uint8_t wps = 1;
    if (hw == 8 || hw == 9 || hw == 11)
      wps = (channels == 2 || (trigger && trigger_channel != 2 && trigger_channel != channels)) ? 2
                                                                                             : 1;
    if (hw == 10) wps = 4;
    b.words_per_sample = wps;
    const double per_word = static_cast<double>(min_period()) * (1u << timebase);
    const bool wide = hw_info(hw).family != Family::kEightBit;
    return wide ? per_word * oversample * wps : per_word * oversample / (mux ? 2.0 : 1.0);
  }

  // Run, wait for the done bit (bounded), read back. Returns false when the
  // capture did not start or never finished.
  bool capture(uint32_t n) {
    ControlBlock& b = cb();
    b.sample_count = n;
    velk_driver_run(*d);
    if (b.ok != 1) return false;
    bool done = false;
    for (int poll = 0; poll < 100000 && !done; ++poll) {
      velk_driver_ready(*d);
      done = b.ok != 0;
      if (!done) clock.advance_ns(10'000);
    }
    if (!done) return false;
    const uint8_t ch = b.channels;
    int16_t* a = ch == 1 ? nullptr : seg->buffer;
    int16_t* bb = ch == 0 ? nullptr : ch == 1 ? seg->buffer : seg->buffer + n;
    velk_driver_get_values(*d, a, bb, n);
    return true;
  }

  std::vector<int16_t> values(std::size_t from, std::size_t n) const {
    return {seg->buffer + from, seg->buffer + from + n};
  }
};

// A description the simulated unit refuses is a fault of the test: it
// fails there, instead of skipping the rest of a table.
#define ATTACH(description) ASSERT_TRUE(attach(description)) << "simulated unit: " << error

using test::amplitude;
using test::cycles_per_sample;
using test::mean;

// Full-scale counts of the calibrated samples: 2048 on the 8- and 12-bit
// units, 32767 on the 16-bit unit.
double full_scale(uint8_t hw) { return hw == 9 ? 32767.0 : 2048.0; }

// ---- open ----

// What an open of each version leaves: the product code of its group and
// the geometry of its trace memory (8192 words counted in steps of 256
// without a trigger lag on the first generation, 32768 in steps of 512
// with a lag of 1500 on the others).
TEST_F(DriverSim, OpenEveryVersion) {
  struct Expected {
    unsigned hw;
    uint8_t product;
    uint32_t depth;
    uint16_t step;
    uint16_t lag;
  } const cases[] = {
      {3, kProductBase, 8192, 256, 0},          {4, kProductBase, 8192, 256, 0},
      {5, kProductBase, 8192, 256, 0},          {6, kProductBase, 32768, 512, 1500},
      {7, kProductBase, 32768, 512, 1500},      {8, kProductTwelveBit, 32768, 512, 1500},
      {9, kProductSixteenBit, 32768, 512, 1500}, {10, kProductFourChannel, 32768, 512, 1500},
      {11, kProductTwelveBit, 32768, 512, 1500}, {12, kProductBase, 32768, 512, 1500},
  };
  for (const Expected& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.hw);
    ATTACH("1=" + std::to_string(c.hw));
    cb().range[1] = 3;
    cb().lca_timebase = 7;
    open();
    EXPECT_EQ(cb().ok, 1);
    EXPECT_EQ(cb().status, kStatusOpened);
    EXPECT_EQ(cb().hw_version, c.hw);
    EXPECT_EQ(cb().product, c.product);
    EXPECT_EQ(cb().memory_depth, c.depth);
    EXPECT_EQ(cb().delay_step, c.step);
    EXPECT_EQ(cb().trigger_lag, c.lag);
    EXPECT_EQ(cb().range[1], 8);
    EXPECT_EQ(cb().lca_timebase, 255);
    EXPECT_EQ(cb().port_base, 0x378);
  }
}

TEST_F(DriverSim, OpenFailuresOfTheUnit) {
  struct Case {
    const char* description;
    uint16_t port;
    Status status;
    int16_t ok;
  } const cases[] = {
      {"1=7,fw=0x3a", 1, kStatusBadPicVersion, 0},
      {"1=7,fw=0x3f", 1, kStatusBadPicVersion, 0},
      {"1=7,fw=0x3e", 1, kStatusOpened, 1},
      {"1=7,eeprom=badsum", 1, kStatusBadRecord, 1},
      {"1=7,eeprom=erased", 1, kStatusBadRecord, 1},
      {"1=8,eeprom=old", 1, kStatusOpened, 1},
      {"1=empty", 1, kStatusNoAnswer, 0},
      {"1=7", 2, kStatusNoAnswer, 0},  // nothing on port 2
      {"1=7,refuse=3", 1, kStatusLcaNotLoaded, 0},
      {"1=7,fail=3", 1, kStatusLcaNotLoaded, 0},
      {"1=7,refuse=1,fail=1", 1, kStatusOpened, 1},  // the third attempt takes
      {"1=7,mute", 1, kStatusNoAnswer, 0},
      {"1=7,deny", 1, kStatusNoPortAccess, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    ATTACH(c.description);
    open(c.port);
    EXPECT_EQ(cb().status, c.status);
    EXPECT_EQ(cb().ok, c.ok);
  }
}

// A logic array that loads but whose serial answer line is stuck low: the
// trace address reads back as 0 and the open reports the failed loopback.
class StuckAnswerLine : public PortBackend {
 public:
  explicit StuckAnswerLine(PortBackend& inner) : inner_(inner) {}
  bool request_access(uint16_t base, unsigned count) override {
    return inner_.request_access(base, count);
  }
  void release_access(uint16_t base, unsigned count) override {
    inner_.release_access(base, count);
  }
  void write(uint16_t address, uint8_t value) override { inner_.write(address, value); }
  uint8_t read(uint16_t address) override { return inner_.read(address) & 0x7F; }

 private:
  PortBackend& inner_;
};

TEST_F(DriverSim, OpenReportsAFailedLoopback) {
  ATTACH("1=9");
  StuckAnswerLine stuck(*backend);
  Port stuck_port(stuck);
  Driver drv(*seg, stuck_port, clock);
  cb().block_size = kBlockSize;
  cb().port = 1;
  velk_driver_open(drv);
  EXPECT_EQ(cb().ok, 0);
  EXPECT_EQ(cb().status, kStatusLoopbackFailed);
  EXPECT_EQ(cb().lca_timebase, 255);
  EXPECT_EQ(cb().product, kProductSixteenBit);
  // The record was not read: the defaults put in place first remain.
  EXPECT_EQ(cb().nvr[nvr::kMinPeriod], 50);
}

// ---- captures ----

// A 1 kHz sine of half the range's full scale on channel A, free running,
// on every version that reads its samples back.
TEST_F(DriverSim, SineAmplitudeAndFrequencyEveryVersion) {
  for (unsigned v = kLowestHwVersion; v <= kHighestHwVersion; ++v) {
    if (v == 10) continue;
    SCOPED_TRACE(testing::Message() << "version " << v);
    // The 5 V range: version 12's front end is set by raw bytes that the
    // system only forwards, and its unit powers up there.
    ATTACH("1=" + std::to_string(v) + ",a=sine/2.5/1000,b=dc/1.25");
    open();
    ASSERT_EQ(cb().ok, 1);
    uint8_t tb = 0;
    while (static_cast<double>(min_period()) * (1u << tb) < 2000.0) ++tb;
    const double interval = settings(2, 8, 8, tb, 1);
    const uint32_t n = 2000;
    ASSERT_TRUE(capture(n));
    const std::vector<int16_t> a = values(0, n);
    const std::vector<int16_t> b = values(n, n);
    const double fs = full_scale(static_cast<uint8_t>(v));
    EXPECT_NEAR(amplitude(a), fs / 2, fs * 0.04);
    EXPECT_NEAR(mean(a), 0, fs * 0.03);
    EXPECT_NEAR(cycles_per_sample(a) / (interval * 1e-9), 1000.0, 30.0);
    EXPECT_NEAR(mean(b), fs / 4, fs * 0.03);
    EXPECT_EQ(cb().overflow, 0);
  }
}

uint8_t slow_timebase(int32_t min_period, double at_least_ns) {
  uint8_t tb = 0;
  while (static_cast<double>(min_period) * (1u << tb) < at_least_ns) ++tb;
  return tb;
}

// The rising crossing of 0 nearest to `around`, or -1.
long rising_crossing_near(const std::vector<int16_t>& v, long around) {
  long best = -1;
  for (std::size_t i = 1; i < v.size(); ++i)
    if (v[i - 1] < 0 && v[i] >= 0 &&
        (best < 0 || std::labs(static_cast<long>(i) - around) < std::labs(best - around)))
      best = static_cast<long>(i);
  return best;
}

// A rising edge through 0 on channel A lands where the trigger delay puts
// it: in the middle for -50 %, at the first sample for 0, and half a capture
// before the first sample for +50 %.
TEST_F(DriverSim, TriggerPositionFollowsTheDelay) {
  for (const unsigned v : {3u, 7u, 8u, 9u}) {
    for (const int16_t delay : {-50, 0, 50}) {
      SCOPED_TRACE(testing::Message() << "version " << v << " delay " << delay);
      ATTACH("1=" + std::to_string(v) + ",a=sine/1/1000");
      open();
      ASSERT_EQ(cb().ok, 1);
      const double interval =
          settings(0, 7, 7, slow_timebase(min_period(), 2000.0), 1, 1, 0, delay, 0);
      const uint32_t n = 1000;
      ASSERT_TRUE(capture(n));
      const std::vector<int16_t> a = values(0, n);
      const double period = 1e9 / 1000.0 / interval;  // samples per cycle
      const double trigger_at = -static_cast<double>(delay) / 100.0 * n;  // may be negative
      // A rising crossing after sample 0 where the trigger puts it; one at
      // sample 0 itself has no sample before it, so the next one is sought.
      double expected = trigger_at;
      while (expected < 5) expected += period;
      const long found = rising_crossing_near(a, std::lround(expected));
      ASSERT_GE(found, 0);
      EXPECT_NEAR(static_cast<double>(found), expected, 3.0);
    }
  }
}

// Averaging keeps the signal and stretches the interval; interleaving
// halves it, with both converters agreeing on the level.
TEST_F(DriverSim, OversampledAndInterleavedCaptures) {
  struct Case {
    const char* legend;
    unsigned hw;
    uint16_t os;
    uint8_t mux;
  } const cases[] = {
      {"8-bit averaged over 4", 7, 4, 0},
      {"12-bit averaged over 3", 8, 3, 0},
      {"16-bit averaged over 2", 9, 2, 0},
      {"8-bit interleaved", 6, 1, 1},
      {"8-bit interleaved and averaged over 2", 6, 2, 1},
      {"8-bit interleaved and averaged over 3", 6, 3, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    ATTACH("1=" + std::to_string(c.hw) + ",a=sine/1/1000");
    open();
    ASSERT_EQ(cb().ok, 1);
    const double interval =
        settings(0, 7, 7, slow_timebase(min_period(), 2000.0 / c.os), c.os, 0, 0, 0, 0, c.mux);
    const uint32_t n = 2000;
    ASSERT_TRUE(capture(n));
    const std::vector<int16_t> a = values(0, n);
    const double fs = full_scale(static_cast<uint8_t>(c.hw));
    EXPECT_NEAR(amplitude(a), fs / 2, fs * 0.05);
    EXPECT_NEAR(cycles_per_sample(a) / (interval * 1e-9), 1000.0, 30.0);
    // Neighbouring samples come from the two converters: no sawtooth
    // between even and odd ones. With an odd averaging factor the blended
    // offsets give the pair's earlier sum the share of the later converter
    // (the averaged path numbers the low byte first), which leaves about
    // skew / os between them; only the other factors are held to this.
    if (c.mux && (c.os == 1 || c.os % 2 == 0)) {
      double even = 0, odd = 0;
      for (uint32_t i = 0; i + 1 < n; i += 2) {
        even += a[i];
        odd += a[i + 1];
      }
      EXPECT_NEAR(even / (n / 2), odd / (n / 2), 2.0);  // the unit skews by 5
    }
  }
}

TEST_F(DriverSim, OverflowFlagsPerChannel) {
  for (const unsigned v : {5u, 7u, 11u, 9u}) {
    SCOPED_TRACE(testing::Message() << "version " << v);
    ATTACH("1=" + std::to_string(v) + ",a=sine/3/1000,b=dc/0.5");
    open();
    settings(2, 7, 7, slow_timebase(min_period(), 2000.0), 1);
    ASSERT_TRUE(capture(1000));
    EXPECT_EQ(cb().overflow, 1);
    ATTACH("1=" + std::to_string(v) + ",a=dc/0.1,b=dc/-5");
    open();
    settings(2, 7, 7, slow_timebase(min_period(), 2000.0), 1);
    ASSERT_TRUE(capture(1000));
    EXPECT_EQ(cb().overflow, 2);
  }
}

// Armed rapid mode keeps the front end at the range of the arming run; the
// readout still corrects with the range the block names.
TEST_F(DriverSim, RapidModeHoldsTheFrontEnd) {
  ATTACH("1=8,a=sine/1/1000");
  open();
  const uint8_t tb = slow_timebase(min_period(), 2000.0);
  settings(0, 7, 7, tb, 1);
  cb().rapid = 1;
  ASSERT_TRUE(capture(1000));
  EXPECT_EQ(cb().rapid, 2);
  EXPECT_NEAR(amplitude(values(0, 1000)), 1024, 60);

  settings(0, 8, 7, tb, 1);  // 5 V range: the unit does not hear of it
  ASSERT_TRUE(capture(1000));
  EXPECT_NEAR(amplitude(values(0, 1000)), 1024, 80);

  cb().rapid = 1;  // asked again: the next run programs the new range
  ASSERT_TRUE(capture(1000));
  EXPECT_NEAR(amplitude(values(0, 1000)), 1024 * 2 / 5, 40);
}

TEST_F(DriverSim, SingleReadingOfDcInputs) {
  for (unsigned v = kLowestHwVersion; v <= kHighestHwVersion; ++v) {
    SCOPED_TRACE(testing::Message() << "version " << v);
    ATTACH("1=" + std::to_string(v) + ",a=dc/1.25,b=dc/-0.625");
    open();
    ASSERT_EQ(cb().ok, 1);
    cb().range[0] = 8;  // 5 V, where version 12's front end rests
    cb().range[1] = 8;
    cb().dc[0] = cb().dc[1] = 1;
    cb().mux = 0;
    velk_driver_get_single(*d);
    EXPECT_EQ(cb().ok, 1);
    EXPECT_EQ(cb().running, 0);
    const double fs = full_scale(static_cast<uint8_t>(v));
    if (v == 10) {
      EXPECT_EQ(cb().single_values[0], 0);
      EXPECT_EQ(cb().single_values[1], 0);
    } else {
      EXPECT_NEAR(cb().single_values[0], fs / 4, fs * 0.03);
      EXPECT_NEAR(cb().single_values[1], -fs / 8, fs * 0.03);
    }
  }
}

}  // namespace
}  // namespace velk
