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
#include "velkdrv/commands.h"
#include "velkdrv/hw_table.h"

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
  bool attach(const std::string& spec) {
    d.reset();
    port.reset();
    backend = sim::make_sim_backend(spec, clock, &error);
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

#define ATTACH_OR_SKIP(spec)                                             \
  do {                                                                   \
    if (!attach(spec)) GTEST_SKIP() << "simulated unit: " << error;      \
  } while (0)

double amplitude(const std::vector<int16_t>& v) {
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  return (static_cast<double>(*hi) - *lo) / 2.0;
}

double mean(const std::vector<int16_t>& v) {
  double s = 0;
  for (int16_t x : v) s += x;
  return s / static_cast<double>(v.size());
}

// Rising crossings of the mean per sample (with a little hysteresis).
double cycles_per_sample(const std::vector<int16_t>& v) {
  const double m = mean(v);
  const double h = amplitude(v) / 4;
  int crossings = 0;
  std::size_t first = 0, last = 0;
  bool low = v[0] < m - h;
  for (std::size_t i = 1; i < v.size(); ++i) {
    if (low && v[i] > m + h) {
      if (crossings == 0) first = i;
      last = i;
      ++crossings;
      low = false;
    } else if (v[i] < m - h) {
      low = true;
    }
  }
  if (crossings < 2) return 0;
  return (crossings - 1) / static_cast<double>(last - first);
}

// Full-scale counts of the calibrated samples: 2048 on the 8- and 12-bit
// units, 32767 on the 16-bit unit.
double full_scale(uint8_t hw) { return hw == 9 ? 32767.0 : 2048.0; }

// ---- open ----

TEST_F(DriverSim, OpenEveryVersion) {
  for (unsigned v = kLowestHwVersion; v <= kHighestHwVersion; ++v) {
    SCOPED_TRACE(testing::Message() << "version " << v);
    ATTACH_OR_SKIP("1=" + std::to_string(v));
    cb().range[1] = 3;
    cb().lca_timebase = 7;
    open();
    const HwVersionInfo& row = hw_info(v);
    EXPECT_EQ(cb().ok, 1);
    EXPECT_EQ(cb().status, kStatusOpened);
    EXPECT_EQ(cb().hw_version, v);
    EXPECT_EQ(cb().product, row.product);
    EXPECT_EQ(cb().memory_depth, row.memory_depth);
    EXPECT_EQ(cb().delay_step, row.delay_step);
    EXPECT_EQ(cb().trigger_lag, row.trigger_lag);
    EXPECT_EQ(cb().range[1], 8);
    EXPECT_EQ(cb().lca_timebase, 255);
    EXPECT_EQ(cb().port_base, 0x378);
    if (row.correct_value) {
      EXPECT_EQ(d->correct_value, row.correct_value);
    }
  }
}

TEST_F(DriverSim, OpenFailuresOfTheUnit) {
  struct Case {
    const char* spec;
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
      {"1=7,refuse=2", 1, kStatusOpened, 1},  // the third attempt takes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    ATTACH_OR_SKIP(c.spec);
    open(c.port);
    EXPECT_EQ(cb().status, c.status);
    EXPECT_EQ(cb().ok, c.ok);
  }
}

// ---- captures ----

// A 1 kHz sine of half the range's full scale on channel A, free running,
// on every version that reads its samples back.
TEST_F(DriverSim, SineAmplitudeAndFrequencyEveryVersion) {
  for (unsigned v = kLowestHwVersion; v <= kHighestHwVersion; ++v) {
    if (v == 10) continue;
    SCOPED_TRACE(testing::Message() << "version " << v);
    ATTACH_OR_SKIP("1=" + std::to_string(v) + ",a=sine/1/1000,b=dc/0.5");
    open();
    ASSERT_EQ(cb().ok, 1);
    uint8_t tb = 0;
    while (static_cast<double>(min_period()) * (1u << tb) < 2000.0) ++tb;
    const double interval = settings(2, 7, 7, tb, 1);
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

}  // namespace
}  // namespace velk
