// Shared pieces of the end-to-end tests that drive the real velklnx on
// simulated units through the client library, as a client program would:
// a fixture that starts the daemon for one hardware version, client helpers
// that take a capture with library calls only, and measurements of the
// samples that come back.
//
// Header only: the helpers call the client library, which only the
// integration tests link.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "daemon_process.h"
#include "private_segment.h"
#include "trace_measure.h"
#include "sim/models.h"
#include "sim/records.h"
#include "velkapi.h"

namespace velk::test::e2e {

using test::amplitude;
using test::crossing_from;
using test::cycles_per_sample;
using test::frequency_hz;
using test::mean;

inline constexpr unsigned kFirstVersion = 3;
inline constexpr unsigned kLastVersion = 12;
inline constexpr unsigned kQuadVersion = 10;
// Version 12's front end is not set by the system: both channels rest on
// the 5 V range, DC coupled.
inline constexpr unsigned kFixedFrontEndVersion = 12;
inline constexpr int32_t kFixedRange = 8;

inline std::vector<unsigned> all_versions() {
  std::vector<unsigned> v;
  for (unsigned hw = kFirstVersion; hw <= kLastVersion; ++hw) v.push_back(hw);
  return v;
}

inline std::string version_name(const testing::TestParamInfo<unsigned>& info) {
  // Appended: GCC 12 at -O3 takes "V" + std::string for an overlapping copy.
  return std::string("V").append(std::to_string(info.param));
}

// What the simulated unit of a version is, as its own calibration record
// states it.
inline bool is_wide(unsigned hw) { return sim::unit_resolution(hw) > 8; }  // 12-, 16-bit, quad
inline double full_scale(unsigned hw) { return sim::unit_resolution(hw) == 16 ? 32767.0 : 2048.0; }
// The counts a voltage reads as on a range of `range_mv` full scale.
inline double counts(unsigned hw, double volts, double range_mv) {
  return volts / (range_mv / 1000.0) * full_scale(hw);
}
inline unsigned lowest_range(unsigned hw) { return sim::unit_model(hw).lowest_range; }
// Whether get_values delivers samples: the quad unit's readout converts none.
inline bool delivers_samples(unsigned hw) { return hw != kQuadVersion; }
inline bool has_fixed_front_end(unsigned hw) { return hw == kFixedFrontEndVersion; }
inline uint32_t memory_words(unsigned hw) { return sim::unit_memory_kwords(hw) * 1024; }
inline uint32_t delay_step(unsigned hw) { return memory_words(hw) == 8192 ? 256 : 512; }

// How many steps the logic array's timebase index lies above the client's:
// the units whose converters run at 10 or 20 ns start one step up.
inline unsigned timebase_offset(unsigned hw) {
  const unsigned p = sim::unit_min_period_ns(hw);
  if (hw == 7 || hw == 12) return 1;
  if ((hw == 5 || hw == 6) && (p == 10 || p == 20)) return 1;
  return 0;
}
// Memory words per sample instant for a capture of `channels` (0 A, 1 B,
// 2 both) triggered on the recorded channel or not at all.
inline unsigned words_per_sample(unsigned hw, int channels) {
  if (hw == kQuadVersion) return 4;
  return is_wide(hw) && channels == 2 ? 2 : 1;
}
// Whether one channel is sampled by both converters in turn.
inline bool interleaved(unsigned hw, int channels) {
  return sim::unit_interleaves(hw) && channels != 2;
}
// The sample interval in ns that the unit's own record gives for a client
// timebase, as the unit really samples: its minimum period doubled per
// step, times the averaging factor and the words each sample takes, halved
// when the two converters take turns. Like the library's, the product
// wraps at 32 bits for the slowest settings.
inline uint32_t expected_interval(unsigned hw, unsigned timebase, int channels,
                                  unsigned oversample) {
  const uint32_t word_ns = sim::unit_min_period_ns(hw) << (timebase + timebase_offset(hw));
  const uint32_t per_sample =
      word_ns * static_cast<uint32_t>(oversample * words_per_sample(hw, channels));
  return interleaved(hw, channels) ? per_sample >> 1 : per_sample;
}
// The highest client timebase accepted: the logic array's index runs to 18
// (19 interleaved), on version 9 to 14, and version 8's image ends at 17.
inline unsigned highest_timebase(unsigned hw, int channels) {
  unsigned limit = interleaved(hw, channels) ? 19 : 18;
  if (hw == 9) limit = 14;
  if (hw == 8) limit = 17;
  return limit - timebase_offset(hw);
}

// velklnx on the instant clock and a key of the test's own, serving a
// simulated unit description, and client code run as a program of its own.
class DaemonAndClient {
 protected:
  // `sim_arg` is the whole option, e.g. "--sim=1=7,a=sine/1/1000".
  void start_description(const std::string& sim_arg) {
    daemon_ = std::make_unique<DaemonProcess>(
        DaemonProcess::serving(seg_.key(), {sim_arg, "--clock=instant"}));
    ASSERT_TRUE(daemon_->serving()) << daemon_->output();
  }

  // Runs `body` as a client program in a process of its own.
  void client(const std::function<void()>& body) {
    const ProcessResult r = run_client(seg_.key(), body);
    EXPECT_TRUE(r.passed()) << r.describe();
  }

  PrivateSegment seg_;
  std::unique_ptr<DaemonProcess> daemon_;
};

// A fixture over hardware versions: one simulated unit of the version on
// printer port 1.
class VersionTest : public testing::TestWithParam<unsigned>, protected DaemonAndClient {
 protected:
  unsigned hw() const { return GetParam(); }

  // Starts the daemon; `options` are the unit's options of the simulated
  // unit description (signals, EEPROM content), e.g. "a=sine/1/1000".
  void start(const std::string& options = {}) {
    std::string description = "--sim=1=" + std::to_string(hw());
    if (!options.empty()) description += "," + options;
    start_description(description);
  }
};

// ---------------------------------------------------------------------------
// Client side: library calls only.

// Opens unit `port` and fails the test unless it opened with its own record.
inline bool open_unit(int32_t port, unsigned expected_hw) {
  const int32_t opened = velk_open_unit(port);
  EXPECT_EQ(opened, 1) << "status " << velk_get_status();
  EXPECT_EQ(velk_get_status(), 0);
  EXPECT_EQ(velk_get_hw_version(), static_cast<int32_t>(expected_hw));
  return opened == 1 && velk_get_hw_version() == static_cast<int32_t>(expected_hw);
}

// The smallest timebase whose sample interval is at least `at_least_ns`
// under the settings made so far; the interval in *interval. -1 when every
// timebase is refused before that.
inline int32_t timebase_for(double at_least_ns, uint32_t* interval) {
  for (int32_t tb = 0; tb < 20; ++tb) {
    uint8_t second = 0xAA;
    uint32_t ns = 0;
    if (velk_set_timebase(&ns, &second, tb) != 1) return -1;
    if (ns >= at_least_ns) {
      *interval = ns;
      return tb;
    }
  }
  return -1;
}

// Runs a capture of `n` samples per channel, polls ready (a bounded number
// of times) and fetches the values. False when it did not start or never
// became ready.
inline bool capture(uint32_t n, int16_t* a, int16_t* b) {
  if (velk_run(n) != 1) return false;
  int polls = 0;
  while (velk_ready() == 0) {
    if (++polls > 200) return false;
  }
  velk_get_values(a, b, n);
  return true;
}

}  // namespace velk::test::e2e
