#include <gtest/gtest.h>

#include "commands/geometry.h"

namespace velk {
namespace {

struct GeometryCase {
  const char* legend;
  CaptureSettings in;
  uint32_t words;
  uint32_t trigger_address;
  uint8_t delay_count;
  int32_t read_offset;
};

// sample_count, oversample, mux, words_per_sample, memory size, depth,
// delay step, lag, timebase, trigger, delay
constexpr CaptureSettings Big(uint32_t n, uint8_t trig, int16_t delay, uint8_t mux = 0,
                              uint8_t timebase = 0) {
  return {n, 1, mux, 1, 32, 32768, 512, 1500, timebase, trig, delay};
}
constexpr CaptureSettings Small(uint32_t n, uint8_t trig, int16_t delay) {
  return {n, 1, 0, 1, 8, 8192, 256, 0, 0, trig, delay};
}

const GeometryCase kCases[] = {
    {"32K: 1000, free running", Big(1000, 0, 0), 1000, 13849, 0, -1024},
    {"32K: 1000, trigger at -50%", Big(1000, 1, -50), 1000, 15874, 1, -1017},
    {"32K: 1000, trigger at 0", Big(1000, 1, 0), 1000, 16374, 2, -1029},
    {"32K: 1000, data starts a capture after the trigger", Big(1000, 1, 100), 1000, 16374, 4,
     -1053},
    {"32K: full memory, trigger at 0: no margins, no block covers it", Big(32768, 1, 0), 32768,
     16384, 64, 0},
    {"32K: full memory, free running", Big(32768, 0, 0), 32768, 14884, 0, -32767},
    {"32K: interleaved, timebase 3 halves the lag three times", Big(1001, 0, 0, 1, 3), 501, 15661,
     0, -525},
    {"32K: more than the memory is limited to it", Big(50000, 0, 0), 32768, 14884, 0, -32767},
    {"8K: 1000, free running", Small(1000, 0, 0), 1000, 3061, 0, -1024},
    {"8K: 1000, trigger at -50%", Small(1000, 1, -50), 1000, 3586, 2, -1017},
    {"8K: 8000 still has margins (8000 < 8157)", Small(8000, 1, 0), 8000, 4086, 32, 0},
};

TEST(DriverCaptureGeometry, KnownCaptures) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.legend);
    const CaptureGeometry g = capture_geometry(c.in);
    EXPECT_EQ(g.words, c.words);
    EXPECT_EQ(g.trigger_address, c.trigger_address);
    EXPECT_EQ(g.delay_count, c.delay_count);
    EXPECT_EQ(g.read_offset, c.read_offset);
  }
}

// Oversampling and two words per sample multiply the words before the
// memory limit applies.
TEST(DriverCaptureGeometry, WordsCountOversampleAndWordsPerSample) {
  CaptureSettings s = Big(1000, 0, 0);
  s.oversample = 4;
  s.words_per_sample = 2;
  EXPECT_EQ(capture_geometry(s).words, 8000u);
  s.sample_count = 10000;
  EXPECT_EQ(capture_geometry(s).words, 32768u);
}

// Values a hostile block may hold: no division fault, no endless search,
// addresses still inside the memory where the geometry reduces them.
TEST(DriverCaptureGeometry, HostileSettingsStayDefined) {
  CaptureSettings s = Big(1000, 1, 0);
  s.delay_step = 0;  // no delay blocks at all
  CaptureGeometry g = capture_geometry(s);
  EXPECT_EQ(g.delay_count, 0);

  s = Big(0xFFFFFFFFu, 0, 0);
  s.oversample = 0xFFFF;
  s.memory_depth = 0;
  s.timebase = 200;
  g = capture_geometry(s);
  EXPECT_EQ(g.lag, 0);

  s = Big(1000, 1, -32768);
  s.delay_step = 1;  // 32767 steps searched
  g = capture_geometry(s);
  EXPECT_LT(g.trigger_address, 32768u);
}

}  // namespace
}  // namespace velk
