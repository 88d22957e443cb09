// The simulated unit's capture engine: word layouts through the readout's
// corrections, clipping, coupling, interleave, and the capture geometry that
// the daemon's run and readout rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sim/capture.h"

namespace velk::sim {
namespace {

using Shape = Signal::Shape;

constexpr uint64_t kT0 = 5'000'000'000ull;  // first start: the signals' phase origin

enum class Family { kOther, kBrisk, kTwelve, kSixteen };

Family family_of(unsigned hw) {
  if (hw == 6 || hw == 7 || hw == 12) return Family::kBrisk;
  if (hw == 8 || hw == 10 || hw == 11) return Family::kTwelve;
  if (hw == 9) return Family::kSixteen;
  return Family::kOther;
}
bool eight_bit(unsigned hw) { return family_of(hw) == Family::kOther || family_of(hw) == Family::kBrisk; }
uint32_t depth_of(unsigned hw) { return hw >= 6 && hw <= 12 ? 32768 : 8192; }
uint32_t step_of(unsigned hw) { return hw >= 6 && hw <= 12 ? 512 : 256; }
uint32_t lag_of(unsigned hw) { return hw >= 6 && hw <= 12 ? 1500 : 0; }
uint32_t min_period_of(unsigned hw) {
  switch (hw) {
    case 3: case 4: case 5: return 50;
    case 8: return 800;
    case 9: return 3000;
    case 10: case 11: return 333;
    default: return 10;
  }
}
double full_counts(unsigned hw) { return hw == 9 ? 32767.0 : 2048.0; }

// A record with different offsets and gains for A and B, so that a channel
// mix-up shows.
struct Cal {
  int offset[2];
  int gain[2];
};
Cal cal_of(unsigned hw) {
  switch (family_of(hw)) {
    case Family::kOther: return {{2032, 2056}, {18000, 17400}};
    case Family::kBrisk: return {{2064, 2030}, {18300, 17100}};
    case Family::kTwelve: return {{12, -20}, {17825, 17600}};
    case Family::kSixteen: return {{40, -35}, {17842, 18776}};
  }
  return {};
}

std::array<uint8_t, 128> make_record(unsigned hw, int skew = 0) {
  std::array<uint8_t, 128> r{};
  r[2] = 'K';
  r[3] = 'X';
  r[4] = 3;
  const Cal cal = cal_of(hw);
  for (unsigned ch = 0; ch < 2; ++ch) {
    for (unsigned range = 0; range < 11; ++range) {
      const auto off = static_cast<uint16_t>(cal.offset[ch]);
      const auto gain = static_cast<uint16_t>(cal.gain[ch]);
      r[12 + 22 * ch + 2 * range] = off & 0xFF;
      r[13 + 22 * ch + 2 * range] = off >> 8;
      r[56 + 22 * ch + 2 * range] = gain & 0xFF;
      r[57 + 22 * ch + 2 * range] = gain >> 8;
    }
  }
  r[111] = static_cast<uint8_t>(static_cast<int8_t>(skew));
  r[114] = min_period_of(hw) & 0xFF;
  r[115] = min_period_of(hw) >> 8;
  return r;
}

// The readout's corrections, before their clamp.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if (a % b != 0 && ((a < 0) != (b < 0))) --q;
  return q;
}
int correct(unsigned hw, int raw, int offset, int gain) {
  switch (family_of(hw)) {
    case Family::kOther:
      return static_cast<int>(floor_div((16 * raw - static_cast<uint16_t>(offset)) * int64_t{gain}, 16384));
    case Family::kBrisk:
      return static_cast<int>(
          floor_div((4095 - static_cast<uint16_t>(offset) - 16 * raw) * int64_t{gain}, 16384));
    case Family::kTwelve:
      return static_cast<int>(floor_div((raw - offset) * int64_t{gain}, 16384));
    case Family::kSixteen:
      return static_cast<int>((raw - offset) * int64_t{gain} / 16384);
  }
  return 0;
}
int clamp_readout(unsigned hw, int v) {
  return hw == 9 ? std::clamp(v, -32767, 32767) : std::clamp(v, -2047, 2048);
}
// A 12-bit word as get_data_value delivers it: bits 0..11, bit 11 extended.
int sample_of(unsigned hw, uint16_t word) {
  if (family_of(hw) == Family::kTwelve) {
    const int v = word & 0x0FFF;
    return (v & 0x800) ? v - 4096 : v;
  }
  return static_cast<int16_t>(word);
}
// How close a correction can come to a value: half a raw step, plus the
// rounding of the shift.
double tolerance(unsigned hw, int gain) { return eight_bit(hw) ? 8.0 * gain / 16384 + 1.5 : 1.5; }

// The threshold bits as the daemon sends them for a calibrated threshold.
uint8_t threshold7(unsigned hw, int threshold, int offset, int gain) {
  const auto v = static_cast<uint32_t>(static_cast<int32_t>(int64_t{threshold} * 16384 / gain) + offset);
  uint32_t x = hw == 9 ? v >> 8 : v >> 4;
  if (hw == 6 || hw == 7 || hw == 12) x = ~x;
  return static_cast<uint8_t>((x >> 1) & 0x7F);
}

LcaImage image_of(unsigned hw, unsigned timebase, bool mux) {
  switch (hw) {
    case 6: case 7: case 12: return timebase <= 4 ? LcaImage::kFast : LcaImage::kSlow;
    case 8: return LcaImage::kPelk;
    case 9: return LcaImage::kTarn;
    case 10: return LcaImage::kQuad;
    case 11: return LcaImage::kPelkhs;
    default: return mux ? LcaImage::kWithmux : LcaImage::kNomux;
  }
}

// One unit with its engine. The engine keeps a reference to `unit`.
struct Rig {
  explicit Rig(unsigned hw, int skew = 0) : engine(unit) {
    unit.hw_version = hw;
    unit.memory_depth = depth_of(hw);
    unit.min_period_ns = min_period_of(hw);
    unit.record = make_record(hw, skew);
    fe.programmed = true;
    fe.range = {6, 8};  // 1 V and 5 V full scale
    fe.dc = {true, true};
    lca.image = image_of(hw, 0, false);
    lca.channel_setting = eight_bit(hw) ? -1 : 2;
  }
  double fs(unsigned ch) const { return kRangeMillivolts[fe.range[ch & 1]] / 1000.0; }
  uint64_t tw() const { return uint64_t{min_period_of(unit.hw_version)} << lca.timebase; }
  void start(uint32_t address, uint8_t t7 = 0, uint64_t at = kT0) { engine.start(address, t7, lca, fe, at); }

  UnitAnalog unit;
  CaptureEngine engine;
  FrontEnd fe;
  LcaSettings lca;
};

// ---------------------------------------------------------------------------
// Word layouts: every word of a capture, corrected as the readout corrects it,
// gives the input in calibrated units at the word's sample instant.

struct LayoutCase {
  const char* legend;
  unsigned hw;
  unsigned timebase;
  int channel_setting;        // 12/16-bit images
  std::vector<int> channels;  // the input channel of each word of an instant
};

class SimCaptureLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(SimCaptureLayout, WordsCorrectBackToTheInputs) {
  const LayoutCase& c = GetParam();
  Rig rig(c.hw);
  rig.lca.timebase = c.timebase;
  rig.lca.image = image_of(c.hw, c.timebase, false);
  rig.lca.channel_setting = c.channel_setting;
  const unsigned wps = eight_bit(c.hw) ? 1 : static_cast<unsigned>(c.channels.size());
  const uint64_t instant_ns = rig.tw() * wps;
  // A sine on A with about 64 instants per period shows any error of one
  // instant in time as ~10 % of its amplitude; DC levels on the others.
  rig.unit.inputs[0] = Signal{Shape::kSine, 0.6 * rig.fs(0), 0.1 * rig.fs(0), 1e9 / (64.0 * instant_ns)};
  rig.unit.inputs[1] = Signal{Shape::kDc, 0.0, -0.45 * rig.fs(1), 0.0};
  rig.unit.inputs[2] = Signal{Shape::kDc, 0.0, 0.3 * rig.fs(0), 0.0};
  rig.unit.inputs[3] = Signal{Shape::kDc, 0.0, -0.2 * rig.fs(1), 0.0};

  const uint32_t depth = depth_of(c.hw);
  const uint32_t start = depth / 2 - 3000 - (lag_of(c.hw) >> c.timebase);
  rig.start(start);
  const uint64_t end = rig.engine.done_at(kT0);
  ASSERT_NE(end, UINT64_MAX);
  ASSERT_TRUE(rig.engine.done(end));
  const uint64_t words = (end - kT0) / rig.tw() + 1;
  ASSERT_LT(words, depth);

  const Cal cal = cal_of(c.hw);
  for (uint64_t k = 0; k < words; ++k) {
    const uint16_t w = rig.engine.memory()[(start + k) % depth];
    if (eight_bit(c.hw)) {
      const uint64_t t = k * rig.tw();
      const double want_a = signal_voltage(rig.unit.inputs[0], t, 0) / rig.fs(0) * 2048;
      const double want_b = rig.unit.inputs[1].offset_v / rig.fs(1) * 2048;
      ASSERT_NEAR(correct(c.hw, w & 0xFF, cal.offset[0], cal.gain[0]), want_a, tolerance(c.hw, cal.gain[0]))
          << "word " << k;
      ASSERT_NEAR(correct(c.hw, w >> 8, cal.offset[1], cal.gain[1]), want_b, tolerance(c.hw, cal.gain[1]))
          << "word " << k;
    } else {
      const int ch = c.channels[k % wps];
      const uint64_t t = (k / wps) * instant_ns;
      const double want = signal_voltage(rig.unit.inputs[static_cast<unsigned>(ch)], t, 0) / rig.fs(ch) *
                          full_counts(c.hw);
      ASSERT_NEAR(correct(c.hw, sample_of(c.hw, w), cal.offset[ch & 1], cal.gain[ch & 1]), want, 1.5)
          << "word " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Families, SimCaptureLayout,
    ::testing::Values(LayoutCase{"v3_old", 3, 0, -1, {}}, LayoutCase{"v5_relay_tb4", 5, 4, -1, {}},
                      LayoutCase{"v6_brisk", 6, 0, -1, {}}, LayoutCase{"v7_slow_image", 7, 5, -1, {}},
                      LayoutCase{"v12_unified", 12, 1, -1, {}},
                      LayoutCase{"v8_both_A_then_B", 8, 0, 2, {0, 1}},
                      LayoutCase{"v8_B_only", 8, 2, 1, {1}},
                      LayoutCase{"v11_both_setting3", 11, 0, 3, {0, 1}},
                      LayoutCase{"v11_A_only", 11, 0, 0, {0}},
                      LayoutCase{"v9_both", 9, 0, 2, {0, 1}}, LayoutCase{"v9_A_only", 9, 3, 0, {0}},
                      LayoutCase{"v10_four_words", 10, 0, -1, {0, 1, 2, 3}}),
    [](const auto& test_info) { return std::string(test_info.param.legend); });

// ---------------------------------------------------------------------------
// Inputs beyond the range clip at the converter, and the readout's clamp then
// flags them.

TEST(SimCaptureClip, InputsBeyondTheRangeClipAtTheConverter) {
  struct Case {
    unsigned hw;
    double times_full_scale;
    int raw;      // the converter's limit
    int clamped;  // what the readout reports
  } const cases[] = {
      {3, 3.0, 255, 2048},     {3, -3.0, 0, -2047},     {6, 3.0, 0, 2048},  // brisk: inverted scale
      {6, -3.0, 255, -2047},   {8, 3.0, 2047, 2048},    {8, -3.0, -2048, -2047},
      {9, 3.0, 32767, 32767},  {9, -3.0, -32768, -32767},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "hw " << c.hw << " x" << c.times_full_scale);
    Rig rig(c.hw);
    rig.lca.channel_setting = 0;
    rig.unit.inputs[0] = Signal{Shape::kDc, 0.0, c.times_full_scale * rig.fs(0), 0.0};
    rig.start(100);
    rig.engine.advance(kT0);
    const uint16_t w = rig.engine.memory()[100];
    const int raw = eight_bit(c.hw) ? (w & 0xFF) : sample_of(c.hw, w);
    EXPECT_EQ(raw, c.raw);
    const Cal cal = cal_of(c.hw);
    EXPECT_EQ(clamp_readout(c.hw, correct(c.hw, raw, cal.offset[0], cal.gain[0])), c.clamped);
  }
}

// ---------------------------------------------------------------------------
// AC coupling takes the mean away; DC coupling keeps it.

TEST(SimCaptureCoupling, AcRemovesTheMean) {
  for (unsigned hw : {3u, 6u, 8u, 9u}) {
    SCOPED_TRACE(testing::Message() << "hw " << hw);
    Rig rig(hw);
    rig.fe.dc = {false, true};  // A AC coupled, B DC coupled
    const uint64_t instant_ns = rig.tw() * (eight_bit(hw) ? 1 : 2);
    const Signal sine{Shape::kSine, 0.3 * rig.fs(0), 0.4 * rig.fs(0), 1e9 / (100.0 * instant_ns)};
    rig.unit.inputs[0] = sine;
    rig.unit.inputs[1] = Signal{Shape::kSine, 0.3 * rig.fs(1), 0.4 * rig.fs(1), sine.frequency_hz};
    rig.start(0);
    rig.engine.advance(kT0 + 1000 * instant_ns);  // ten whole periods
    const Cal cal = cal_of(hw);
    double sum[2] = {0, 0};
    int peak = -100000;
    for (unsigned i = 0; i < 1000; ++i) {
      for (unsigned ch = 0; ch < 2; ++ch) {
        int v;
        if (eight_bit(hw)) {
          const uint16_t w = rig.engine.memory()[i];
          v = correct(hw, ch ? w >> 8 : w & 0xFF, cal.offset[ch], cal.gain[ch]);
        } else {
          v = correct(hw, sample_of(hw, rig.engine.memory()[2 * i + ch]), cal.offset[ch], cal.gain[ch]);
        }
        sum[ch] += v;
        if (ch == 0) peak = std::max(peak, v);
      }
    }
    const double full = full_counts(hw);
    EXPECT_NEAR(sum[0] / 1000, 0.0, full * 0.01);
    EXPECT_NEAR(peak, 0.3 * full, full * 0.01);
    EXPECT_NEAR(sum[1] / 1000, 0.4 * full, full * 0.01);
  }
}

// ---------------------------------------------------------------------------
// Interleave: both converters on one channel; the high byte is the earlier
// sample, and the readout's offsets (skew on the later converter in mode 3,
// on the earlier in mode 4) bring both back to the channel's value.

TEST(SimCaptureInterleave, PairsFollowTheUnaveragedReadoutTables) {
  constexpr int kSkew = 60;  // large enough that a misplaced skew shows
  for (int mode_index : {0, 1}) {
    for (unsigned hw : {3u, 6u}) {
      SCOPED_TRACE(testing::Message() << "hw " << hw << " channel " << mode_index);
      Rig rig(hw, kSkew);
      rig.lca.interleave = true;
      rig.lca.image = image_of(hw, 0, true);
      rig.fe.mode_index = mode_index;
      const auto ch = static_cast<unsigned>(mode_index);
      const double half_ns = rig.tw() / 2.0;
      const Signal sine{Shape::kSine, 0.7 * rig.fs(ch), 0.0, 1e9 / (40.0 * half_ns)};
      rig.unit.inputs[ch] = sine;
      rig.unit.inputs[1 - ch] = Signal{Shape::kDc, 0.0, 0.9 * rig.fs(1 - ch), 0.0};
      rig.start(0);
      rig.engine.advance(kT0 + 499 * rig.tw());
      const Cal cal = cal_of(hw);
      const int off = cal.offset[ch];
      const int earlier_off = ch == 0 ? off : off - kSkew;
      const int later_off = ch == 0 ? off + kSkew : off;
      for (unsigned i = 0; i < 500; ++i) {
        const uint16_t w = rig.engine.memory()[i];
        const double t = i * double(rig.tw());
        const double want_early = signal_voltage(sine, static_cast<uint64_t>(t), 0) / rig.fs(ch) * 2048;
        const double want_late = signal_voltage(sine, static_cast<uint64_t>(t + half_ns), 0) / rig.fs(ch) * 2048;
        ASSERT_NEAR(correct(hw, w >> 8, earlier_off, cal.gain[ch]), want_early, tolerance(hw, cal.gain[ch]))
            << "word " << i;
        ASSERT_NEAR(correct(hw, w & 0xFF, later_off, cal.gain[ch]), want_late, tolerance(hw, cal.gain[ch]))
            << "word " << i;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Capture geometry: run's trigger address, delay count and read offset, the
// stop address and the readout's start deliver exactly the wanted samples.

struct Geometry {
  uint32_t words;
  uint32_t trigger_address;
  uint32_t delay_count;
  int32_t read_offset;
  int32_t pre;
  uint32_t slack;  // read margin + arming margin + lag
};

// Run's arithmetic for one capture (oversample 1).
Geometry run_geometry(unsigned hw, unsigned timebase, uint32_t samples, bool mux, unsigned wps, bool trigger,
                      int delay) {
  const int64_t depth = depth_of(hw);
  const int64_t step = step_of(hw);
  int64_t words = samples;
  if (mux) words = (words + 1) / 2;
  words *= wps;
  words = std::min(words, depth);
  const int64_t lag = lag_of(hw) >> timebase;
  const bool margins = words < depth - (lag + 35);
  const int64_t am = margins ? 10 : 0;
  const int64_t rm = margins ? 25 : 0;
  auto mod = [&](int64_t v) { return static_cast<uint32_t>(((v % depth) + depth) % depth); };
  Geometry g{static_cast<uint32_t>(words), 0, 0, 0, 0, static_cast<uint32_t>(rm + am + lag)};
  if (!trigger) {
    g.trigger_address = mod(depth * 3 / 2 - words - rm - am - lag);
    g.read_offset = static_cast<int32_t>(1 - words - rm);
    return g;
  }
  g.trigger_address = delay < 0 ? mod(depth * 3 / 2 + words * delay / 100 - am)
                                 : static_cast<uint32_t>(depth / 2 - am);
  const int64_t post = words * (delay + 100) / 100;
  g.pre = static_cast<int32_t>(words - post);
  const int64_t steps = depth / step;
  g.delay_count = static_cast<uint32_t>(steps);
  g.read_offset = -g.pre;
  for (int64_t i = 1; i < steps; ++i) {
    if (i * step >= post) {
      g.delay_count = static_cast<uint32_t>(i);
      g.read_offset = static_cast<int32_t>(-i * step - g.pre - 5);
      break;
    }
  }
  return g;
}

struct TriggeredCase {
  const char* legend;
  unsigned hw;
  uint32_t samples;
  int delay;
  uint32_t trigger_address, delay_count;  // the worked values of the geometry
  int32_t read_offset;
};

class SimCaptureTriggered : public ::testing::TestWithParam<TriggeredCase> {};

TEST_P(SimCaptureTriggered, TriggerWordSitsWhereTheReadExpectsIt) {
  const TriggeredCase& c = GetParam();
  Rig rig(c.hw);
  const unsigned wps = eight_bit(c.hw) ? 1 : 2;
  const Geometry g = run_geometry(c.hw, 0, c.samples, false, wps, true, c.delay);
  ASSERT_EQ(g.trigger_address, c.trigger_address);
  ASSERT_EQ(g.delay_count, c.delay_count);
  ASSERT_EQ(g.read_offset, c.read_offset);

  // A square on B with one rising edge per 3000 instants, triggered on B at 0 V.
  const uint32_t depth = depth_of(c.hw);
  const uint64_t instant_ns = rig.tw() * wps;
  const Signal square{Shape::kSquare, 0.5 * rig.fs(1), 0.0, 1e9 / (3000.3 * instant_ns)};
  rig.unit.inputs[1] = square;
  rig.unit.inputs[0] = Signal{Shape::kDc, 0.0, 0.2 * rig.fs(0), 0.0};
  rig.lca.trigger_setting = 1;
  rig.lca.delay_count = g.delay_count;
  const Cal cal = cal_of(c.hw);
  std::fill(rig.engine.memory().begin(), rig.engine.memory().end(), uint16_t{0x0000});
  rig.engine.memory().resize(depth);
  const uint32_t written_address = wps == 2 ? g.trigger_address & ~1u : g.trigger_address;
  rig.start(written_address, threshold7(c.hw, 0, cal.offset[1], cal.gain[1]));

  // Where the trigger must fire: the first rising edge of B sampled at or
  // after the mid-point.
  const uint64_t arm = (depth / 2 + depth - written_address - 1) % depth + 1;
  auto high = [&](uint64_t instant) { return signal_voltage(square, instant * instant_ns, 0) >= 0; };
  const uint64_t slot = wps - 1;  // B is the instant's second word when wps is 2
  uint64_t instant = (arm - slot + wps - 1) / wps;
  while (!(high(instant) && !high(instant - 1))) ++instant;
  const uint64_t trigger_k = instant * wps + slot;
  const uint32_t trigger_address = static_cast<uint32_t>((written_address + trigger_k) % depth);

  const uint64_t end = rig.engine.done_at(kT0);
  ASSERT_NE(end, UINT64_MAX);
  EXPECT_FALSE(rig.engine.done(end - 1));
  EXPECT_TRUE(rig.engine.done(end));
  EXPECT_EQ(rig.engine.trigger_word(end), trigger_address);
  rig.engine.stop(end + 1'000'000);  // a late stop changes nothing
  const uint32_t stop_address = rig.engine.address();

  // The readout: start at stop + read_offset, bit 0 cleared with two words
  // per instant; the trigger instant is the read's sample pre / wps.
  uint32_t read = static_cast<uint32_t>((int64_t{stop_address} + depth + g.read_offset) % depth);
  if (wps == 2) read &= ~1u;
  const uint32_t trigger_instant_address = trigger_address - (wps - 1);
  EXPECT_EQ(read, (trigger_instant_address + depth - static_cast<uint32_t>(g.pre) % depth) % depth);
  if (c.delay_count < depth / step_of(c.hw)) {
    // Every word read was written by this capture.
    for (uint32_t i = 0; i < g.words; ++i) {
      ASSERT_NE(rig.engine.memory()[(read + i) % depth], 0x0000) << "read word " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Geometries, SimCaptureTriggered,
    ::testing::Values(
        // 32768 words, blocks of 512, lag 1500
        TriggeredCase{"delay_minus50", 6, 1000, -50, 15874, 1, -1017},
        TriggeredCase{"delay_0", 6, 1000, 0, 16374, 2, -1029},
        TriggeredCase{"delay_plus100", 6, 1000, 100, 16374, 4, -1053},
        TriggeredCase{"full_memory_delay", 7, 32768, 0, 16384, 64, 0},
        // 8192 words, blocks of 256
        TriggeredCase{"small_memory_minus50", 3, 1000, -50, 3586, 2, -1017},
        TriggeredCase{"small_memory_full", 4, 8000, 0, 4086, 32, 0},
        // two words per instant, trigger on the second
        TriggeredCase{"pelk_pairs_minus30", 8, 1000, -30, 15774, 3, -2141},
        TriggeredCase{"tarn_pairs_0", 9, 700, 0, 16374, 3, -1541}),
    [](const auto& test_info) { return std::string(test_info.param.legend); });

// The full-memory delay ends one memory length after the trigger word: the
// read from the trigger word has every later word in place and only the
// trigger word itself overwritten by the newest one.
TEST(SimCaptureTriggered, FullMemoryDelayKeepsEveryWordAfterTheTrigger) {
  Rig rig(7);
  const Signal ramp{Shape::kTriangle, 0.9, 0.0, 1e9 / (40000.0 * 10)};  // 40000 words per period on A
  rig.unit.inputs[0] = ramp;
  rig.lca.trigger_setting = 0;
  rig.lca.delay_count = 64;
  const Cal cal = cal_of(7);
  rig.start(16384, threshold7(7, 0, cal.offset[0], cal.gain[0]));
  const uint64_t end = rig.engine.done_at(kT0);
  ASSERT_NE(end, UINT64_MAX);
  rig.engine.stop(end);
  const auto trigger = rig.engine.trigger_word(end);
  ASSERT_TRUE(trigger.has_value());
  EXPECT_EQ(rig.engine.address(), *trigger);  // read offset 0 starts at the trigger word
  const uint64_t trigger_k = (end - kT0) / 10 - 32768;
  for (uint32_t i = 1; i < 32768; i += 97) {
    const uint16_t w = rig.engine.memory()[(*trigger + i) % 32768];
    const double want = signal_voltage(ramp, (trigger_k + i) * 10, 0) * 2048;
    ASSERT_NEAR(correct(7, w & 0xFF, cal.offset[0], cal.gain[0]), want, tolerance(7, cal.gain[0])) << i;
  }
}

// ---------------------------------------------------------------------------
// Without trigger (delay count 0) the capture ends at the mid-point: the read
// covers exactly the last wanted words, all written by this capture.

struct FreeCase {
  const char* legend;
  unsigned hw;
  unsigned timebase;
  uint32_t samples;
  bool mux;
  uint32_t trigger_address;
  int32_t read_offset;
};

class SimCaptureFree : public ::testing::TestWithParam<FreeCase> {};

TEST_P(SimCaptureFree, EndsAtTheMidPointWithTheReadWindowWritten) {
  const FreeCase& c = GetParam();
  Rig rig(c.hw);
  const unsigned wps = eight_bit(c.hw) ? 1 : 2;
  const Geometry g = run_geometry(c.hw, c.timebase, c.samples, c.mux, wps, false, 0);
  ASSERT_EQ(g.trigger_address, c.trigger_address);
  ASSERT_EQ(g.read_offset, c.read_offset);

  rig.lca.timebase = c.timebase;
  rig.lca.image = image_of(c.hw, c.timebase, c.mux);
  rig.lca.interleave = c.mux;
  rig.unit.inputs[0] = Signal{Shape::kDc, 0.0, 0.3, 0.0};
  rig.unit.inputs[1] = Signal{Shape::kDc, 0.0, 1.0, 0.0};
  const uint32_t depth = depth_of(c.hw);
  std::fill(rig.engine.memory().begin(), rig.engine.memory().end(), uint16_t{0x0000});
  rig.engine.memory().resize(depth);
  const uint32_t written_address = wps == 2 ? g.trigger_address & ~1u : g.trigger_address;
  rig.start(written_address);

  // Ends after words + margins + lag words (and the one cleared address bit).
  const uint64_t expected_words = g.words + g.slack + (g.trigger_address - written_address);
  const uint64_t end = rig.engine.done_at(kT0);
  EXPECT_EQ(end, kT0 + (expected_words - 1) * rig.tw());
  EXPECT_FALSE(rig.engine.done(end - 1));
  EXPECT_TRUE(rig.engine.done(end));
  rig.engine.stop(end);
  EXPECT_EQ(rig.engine.address(), depth / 2 - 1);

  uint32_t read = static_cast<uint32_t>((int64_t{rig.engine.address()} + depth + g.read_offset) % depth);
  if (wps == 2) read &= ~1u;
  for (uint32_t i = 0; i < g.words; ++i) {
    ASSERT_NE(rig.engine.memory()[(read + i) % depth], 0x0000) << "read word " << i;
  }
  // The read ends no later than the last word written.
  const uint32_t last_read = (read + g.words - 1) % depth;
  EXPECT_LE((last_read + depth - written_address) % depth, (depth / 2 - 1 + depth - written_address) % depth);
}

INSTANTIATE_TEST_SUITE_P(
    Geometries, SimCaptureFree,
    ::testing::Values(FreeCase{"words_1000", 6, 0, 1000, false, 13849, -1024},
                      FreeCase{"whole_memory", 6, 0, 32768, false, 14884, -32767},
                      FreeCase{"within_lag_of_full", 7, 0, 31500, false, 16152, -31499},
                      FreeCase{"interleaved_timebase3", 6, 3, 1001, true, 15661, -525},
                      FreeCase{"small_memory", 3, 0, 1000, false, 3061, -1024},
                      FreeCase{"small_memory_whole", 5, 0, 8192, false, 4096, -8191},
                      FreeCase{"pairs", 8, 0, 1000, false, 12849, -2024}),
    [](const auto& test_info) { return std::string(test_info.param.legend); });

// ---------------------------------------------------------------------------
// Trigger sources and directions per image.

struct SourceCase {
  const char* legend;
  unsigned hw;
  LcaImage image;
  unsigned trigger_setting;
  int channel_setting;
  int mode_index;
  int square_on;  // input index carrying the square, 4 = external
  unsigned direction;
  bool fires;
};

class SimCaptureSource : public ::testing::TestWithParam<SourceCase> {};

TEST_P(SimCaptureSource, FiresOnTheDecodedSourceAndEdge) {
  const SourceCase& c = GetParam();
  Rig rig(c.hw);
  rig.lca.image = c.image;
  rig.lca.trigger_setting = c.trigger_setting;
  rig.lca.trigger_direction = c.direction;
  rig.lca.channel_setting = c.channel_setting;
  rig.lca.delay_count = 1;
  rig.fe.mode_index = c.mode_index;
  rig.lca.interleave = c.mode_index != 2;
  unsigned wps = 1;
  std::vector<int> stored = {0};
  if (c.hw == 10) {
    wps = 4;
    stored = {0, 1, 2, 3};
  } else if (!eight_bit(c.hw) && c.channel_setting != 0 && c.channel_setting != 1) {
    wps = 2;
    stored = {0, 1};
  } else if (!eight_bit(c.hw)) {
    stored = {c.channel_setting};
  }
  const uint64_t instant_ns = rig.tw() * wps;
  // Every input but the square's sits still on the other side of 0 V, so a
  // trigger on the wrong one never fires.
  const unsigned square_ch = c.square_on == 4 ? 1 : static_cast<unsigned>(c.square_on);
  const Signal square{Shape::kSquare, 0.5 * rig.fs(square_ch), 0.0, 1e9 / (777.7 * instant_ns)};
  for (unsigned i = 0; i < 4; ++i) rig.unit.inputs[i] = Signal{Shape::kDc, 0.0, -0.3 * rig.fs(i), 0.0};
  rig.unit.external = Signal{Shape::kDc, 0.0, -0.3 * rig.fs(1), 0.0};
  (c.square_on == 4 ? rig.unit.external : rig.unit.inputs[square_ch]) = square;
  const Cal cal = cal_of(c.hw);
  const unsigned cal_ch = c.square_on == 0 || c.square_on == 2 ? 0 : 1;
  const uint32_t depth = depth_of(c.hw);
  const uint32_t address = c.hw == 10 ? 0x3FFB : 16000;  // bits 0 and 1 set on the four-channel unit
  rig.start(address, threshold7(c.hw, 0, cal.offset[cal_ch], cal.gain[cal_ch]));

  const uint64_t end = rig.engine.done_at(kT0);
  if (!c.fires) {
    EXPECT_EQ(end, UINT64_MAX);
    EXPECT_FALSE(rig.engine.done(kT0 + 3'600'000'000'000ull));
    return;
  }
  ASSERT_NE(end, UINT64_MAX);
  // The expected trigger: the first instant at or after the mid-point whose
  // sample of the source is past 0 V in the chosen direction.
  const uint64_t arm = (depth / 2 + depth - address - 1) % depth + 1;
  auto slot_of = [&](int ch) {
    for (unsigned i = 0; i < wps; ++i) {
      if (stored[i] == ch) return i;
    }
    return 0u;
  };
  const unsigned slot = eight_bit(c.hw) || c.square_on == 4 ? 0 : slot_of(c.square_on);
  // On the interleaved 8-bit units converter A samples half a word late.
  const uint64_t late = eight_bit(c.hw) && rig.lca.interleave && c.trigger_setting == 0 ? rig.tw() / 2 : 0;
  auto past = [&](uint64_t m) {
    const bool high = signal_voltage(square, m * instant_ns + late, 0) >= 0;
    return c.direction == 0 ? high : !high;
  };
  uint64_t m = arm > slot ? (arm - slot + wps - 1) / wps : 0;
  while (!(past(m) && !past(m - 1))) ++m;
  const uint64_t trigger_k = m * wps + slot;
  EXPECT_EQ(rig.engine.trigger_word(end), (address + trigger_k) % depth);
  EXPECT_EQ(end, kT0 + (trigger_k + step_of(c.hw) + 5) * rig.tw());
}

INSTANTIATE_TEST_SUITE_P(
    Images, SimCaptureSource,
    ::testing::Values(
        SourceCase{"fast_B_rising", 6, LcaImage::kFast, 1, -1, 2, 1, 0, true},
        SourceCase{"fast_A_falling_inverted_scale", 6, LcaImage::kFast, 0, -1, 2, 0, 1, true},
        SourceCase{"slow_external", 7, LcaImage::kSlow, 2, -1, 2, 4, 0, true},
        SourceCase{"nomux_setting0_is_A", 3, LcaImage::kNomux, 0, -1, 2, 0, 1, true},
        SourceCase{"nomux_setting0_misses_B", 3, LcaImage::kNomux, 0, -1, 2, 1, 0, false},
        SourceCase{"withmux_interleaved_on_B", 4, LcaImage::kWithmux, 0, -1, 1, 1, 0, true},
        SourceCase{"pelk_stored_channel_B", 8, LcaImage::kPelk, 3, 1, 2, 1, 0, true},
        SourceCase{"pelk_pair_B_falling", 8, LcaImage::kPelk, 1, 2, 2, 1, 1, true},
        SourceCase{"pelk_unused_setting", 8, LcaImage::kPelk, 5, 2, 2, 0, 0, false},
        SourceCase{"pelkhs_stored_channel_A", 11, LcaImage::kPelkhs, 4, 0, 2, 0, 0, true},
        SourceCase{"tarn_external", 9, LcaImage::kTarn, 2, 2, 2, 4, 1, true},
        SourceCase{"quad_C", 10, LcaImage::kQuad, 3, -1, 2, 2, 0, true},
        SourceCase{"quad_D_falling", 10, LcaImage::kQuad, 4, -1, 2, 3, 1, true}),
    [](const auto& test_info) { return std::string(test_info.param.legend); });

// The external trigger input is DC coupled and compared on channel B's range
// and calibration, as the daemon computes the threshold of trigger channel 2.
TEST(SimCaptureSource, ExternalInputOnChannelBScaleDcCoupled) {
  for (unsigned hw : {7u, 9u}) {
    SCOPED_TRACE(testing::Message() << "hw " << hw);
    Rig rig(hw);
    rig.fe.range = {6, 8};      // A 1 V, B 5 V
    rig.fe.dc = {true, false};  // B AC coupled: the external input stays DC coupled
    rig.lca.image = image_of(hw, 0, false);
    rig.lca.trigger_setting = 2;
    rig.lca.delay_count = 1;
    // 0.2 V <-> 0.8 V: crosses 0.5 V (a tenth of B's range) but never 0.1 V
    // (a tenth of A's), and never 0.5 V without its mean.
    const uint64_t instant_ns = rig.tw() * (eight_bit(hw) ? 1 : 2);
    rig.unit.external = Signal{Shape::kSquare, 0.3, 0.5, 1e9 / (300.7 * instant_ns)};
    const Cal cal = cal_of(hw);
    const int tenth = static_cast<int>(full_counts(hw) / 10);
    rig.start(16000, threshold7(hw, tenth, cal.offset[1], cal.gain[1]));
    EXPECT_NE(rig.engine.done_at(kT0), UINT64_MAX);
  }
}

// ---------------------------------------------------------------------------
// A capture that never triggers is never done, however late it is asked,
// and stays cheap to advance.

TEST(SimCaptureNever, UnreachableThresholdNeverCompletes) {
  struct Case {
    const char* legend;
    Signal signal;
    int threshold_times_full_scale;  // calibrated threshold in full scales
  } const cases[] = {
      {"dc_input", Signal{Shape::kDc, 0.0, 0.5, 0.0}, 0},
      {"sine_below_threshold", Signal{Shape::kSine, 0.3, 0.0, 2e6}, 0},  // threshold set at 0.5 V below
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    Rig rig(6);
    rig.unit.inputs[0] = c.signal;
    rig.lca.trigger_setting = 0;
    rig.lca.delay_count = 1;
    const Cal cal = cal_of(6);
    rig.start(1000, threshold7(6, 1024, cal.offset[0], cal.gain[0]));  // 0.5 V on the 1 V range
    EXPECT_EQ(rig.engine.done_at(kT0), UINT64_MAX);
    const uint64_t an_hour_later = kT0 + 3'600'000'000'000ull;
    EXPECT_FALSE(rig.engine.done(an_hour_later));
    EXPECT_FALSE(rig.engine.trigger_word(an_hour_later).has_value());
    // The memory runs on: after an hour of 10 ns words it holds the newest.
    const uint64_t words = (an_hour_later - kT0) / 10 + 1;
    EXPECT_EQ(rig.engine.address(), (1000 + words - 1) % 32768);
  }
}

// ---------------------------------------------------------------------------
// Register and stop behaviour.

TEST(SimCaptureRegister, LoopbackAndEarlyStop) {
  Rig rig(6);
  rig.engine.load_address(23130);  // the open's test pattern reads back as written
  EXPECT_EQ(rig.engine.address(), 23130u);
  EXPECT_FALSE(rig.engine.running());

  rig.unit.inputs[0] = Signal{Shape::kDc, 0.0, 0.1, 0.0};
  rig.lca.delay_count = 0;
  rig.start(20000);
  EXPECT_TRUE(rig.engine.running());
  rig.engine.stop(kT0 + 99 * 10);  // 100 words written, far from the mid-point
  EXPECT_FALSE(rig.engine.running());
  EXPECT_EQ(rig.engine.address(), 20099u);
  EXPECT_FALSE(rig.engine.done(kT0 + 1'000'000'000));
  EXPECT_EQ(rig.engine.done_at(kT0), UINT64_MAX);
  EXPECT_EQ(rig.engine.address(), 20099u);  // frozen

  // A second capture runs normally after it.
  rig.start(16000, 0, kT0 + 2'000'000'000);
  EXPECT_EQ(rig.engine.done_at(kT0 + 2'000'000'000), kT0 + 2'000'000'000 + (384 + 32768 - 1) * 10ull);
}

}  // namespace
}  // namespace velk::sim
