// The simulated unit's input signals: the description syntax and the
// waveforms as functions of time.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "sim/analog.h"

namespace velk::sim {
namespace {

using Shape = Signal::Shape;

// For the periodic shapes the fields after the name are amplitude, frequency and offset. The dc,
// noise and gen forms take no frequency, so their second number, where one is allowed, is the
// offset: "noise/0.3/0.7" gives offset 0.7 and frequency 0.
TEST(SimAnalogParse, AcceptsEveryShapeWithItsDefaults) {
  struct Case {
    const char* text;
    Shape shape;
    double amplitude, frequency, offset;
  } const cases[] = {
      {"dc/1.25", Shape::kDc, 0.0, 0.0, 1.25},       // the level is the offset
      {"dc/-3", Shape::kDc, 0.0, 0.0, -3.0},
      {"sine/1.5", Shape::kSine, 1.5, 1000.0, 0.0},  // default 1 kHz, no offset
      {"sine/1.5/440", Shape::kSine, 1.5, 440.0, 0.0},
      {"sine/0.2/2e3/-0.1", Shape::kSine, 0.2, 2000.0, -0.1},
      {"square/2/50/1", Shape::kSquare, 2.0, 50.0, 1.0},
      {"triangle/0.5/10", Shape::kTriangle, 0.5, 10.0, 0.0},
      {"noise/0.3", Shape::kNoise, 0.3, 0.0, 0.0},
      {"noise/0.3/0.7", Shape::kNoise, 0.3, 0.0, 0.7},
      {"gen", Shape::kGenerator, 1.0, 0.0, 0.0},     // 1 V peak by default
      {"gen/2.5", Shape::kGenerator, 2.5, 0.0, 0.0},
      {"gen/2.5/2.5", Shape::kGenerator, 2.5, 0.0, 2.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    const auto s = parse_signal(c.text, &error);
    // An ASSERT, because the lines below dereference the optional; a failure here ends the whole
    // test and leaves the later cases unrun.
    ASSERT_TRUE(s.has_value()) << error;
    EXPECT_EQ(s->shape, c.shape);
    EXPECT_DOUBLE_EQ(s->amplitude_v, c.amplitude);
    EXPECT_DOUBLE_EQ(s->frequency_hz, c.frequency);
    EXPECT_DOUBLE_EQ(s->offset_v, c.offset);
  }
}

TEST(SimAnalogParse, RejectsMalformedDescriptionsWithAMessage) {
  const char* const bad[] = {
      "",                   // no shape
      "pulse/1",            // unknown shape
      "Sine/1",             // names are lower case
      "dc",                 // level missing
      "dc/1/2",             // too many fields
      "sine",               // amplitude missing
      "sine/1/1000/0/5",    // too many fields
      "noise/1/2/3",
      "gen/1/2/3",
      "sine/abc",           // not a number
      "sine/1x",            // trailing garbage
      "sine/1//0",          // empty field
      "sine/inf",           // not finite
      "sine/1/0",           // frequency must be above 0
      "square/1/-5",
      "triangle/-1",        // negative amplitude
      "gen/-2",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    // Declared anew for each text, so a message left by an earlier case cannot satisfy the check
    // below.
    std::string error;
    EXPECT_FALSE(parse_signal(text, &error).has_value());
    EXPECT_FALSE(error.empty());
  }
  EXPECT_FALSE(parse_signal("pulse/1", nullptr).has_value());  // no message wanted
}

TEST(SimAnalogVoltage, WaveformsFollowTheirPhase) {
  // The initializer order is shape, amplitude, offset, frequency, unlike the description text,
  // where frequency comes before offset. At 1000 Hz one period is 1'000'000 ns, so 250'000 ns is a
  // quarter period and the sine stands at 0.5 + 2.0 = 2.5.
  const Signal sine{Shape::kSine, 2.0, 0.5, 1000.0};
  const Signal square{Shape::kSquare, 1.0, -1.0, 1000.0};
  // Starts at its lowest point and peaks at half a period: at 125'000 ns it has covered a quarter
  // of the rise from -4 to 4, which gives -2.
  const Signal triangle{Shape::kTriangle, 4.0, 0.0, 1000.0};
  // Its own frequency stays 0; the rate comes from the third argument of signal_voltage. At 2000
  // Hz the period is 500'000 ns, so 300'000 ns falls in the low half: 1 - 3 = -2.
  const Signal gen{Shape::kGenerator, 3.0, 1.0, 0.0};
  const Signal dc{Shape::kDc, 0.0, 0.75, 0.0};
  struct Case {
    const char* legend;
    // A reference to one of the signals above, which must outlive the table.
    const Signal& s;
    uint64_t t_ns;
    double generator_hz;
    double expected;
  } const cases[] = {
      {"sine at 0", sine, 0, 0, 0.5},
      {"sine crest", sine, 250'000, 0, 2.5},
      {"sine trough", sine, 750'000, 0, -1.5},
      {"sine one period on", sine, 1'250'000, 0, 2.5},
      {"square first half", square, 100'000, 0, 0.0},
      {"square second half", square, 600'000, 0, -2.0},
      {"triangle bottom", triangle, 0, 0, -4.0},
      {"triangle rising", triangle, 125'000, 0, -2.0},
      {"triangle top", triangle, 500'000, 0, 4.0},
      {"triangle falling", triangle, 750'000, 0, 0.0},
      {"generator high", gen, 100'000, 1000.0, 4.0},
      {"generator low", gen, 600'000, 1000.0, -2.0},
      {"generator at 2 kHz", gen, 300'000, 2000.0, -2.0},
      {"generator off rests at offset", gen, 600'000, 0.0, 1.0},
      {"dc", dc, 123'456'789, 0, 0.75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    EXPECT_NEAR(signal_voltage(c.s, c.t_ns, c.generator_hz), c.expected, 1e-9);
  }
}

TEST(SimAnalogVoltage, NoiseIsAPureBoundedFunctionOfTime) {
  // Amplitude 0.5 around offset 1.0 gives the range checked below, 0.5 included and 1.5 excluded.
  const Signal noise{Shape::kNoise, 0.5, 1.0, 0.0};
  double sum = 0.0;
  int changes = 0;
  double previous = signal_voltage(noise, 0, 0);
  constexpr int kCount = 20000;
  for (int i = 0; i < kCount; ++i) {
    // Samples lie 10 ns apart from one second on, so the change count below also requires
    // neighbouring instants this close to differ.
    const uint64_t t = 1'000'000'000ull + static_cast<uint64_t>(i) * 10;
    const double v = signal_voltage(noise, t, 0);
    // Compared exactly, without a tolerance: a noise source that advanced hidden state on each
    // call would fail here.
    ASSERT_EQ(v, signal_voltage(noise, t, 0));  // the same instant, the same value
    ASSERT_GE(v, 0.5);
    ASSERT_LT(v, 1.5);
    sum += v;
    changes += v != previous;
    previous = v;
  }
  EXPECT_NEAR(sum / kCount, 1.0, 0.02);
  // More than 19800 of the 20000 samples must differ from the one before, which leaves room for a
  // few chance repeats.
  EXPECT_GT(changes, kCount * 99 / 100);
}

TEST(SimAnalogVoltage, MeanAndConstancy) {
  EXPECT_DOUBLE_EQ(signal_mean(Signal{Shape::kSine, 1.0, 0.3, 50.0}), 0.3);
  EXPECT_DOUBLE_EQ(signal_mean(Signal{Shape::kDc, 0.0, -2.0, 0.0}), -2.0);
  EXPECT_TRUE(signal_is_constant(Signal{Shape::kDc, 0.0, 1.0, 0.0}, 0));
  // Zero amplitude makes a sine constant even though its frequency is 50 Hz.
  EXPECT_TRUE(signal_is_constant(Signal{Shape::kSine, 0.0, 1.0, 50.0}, 0));
  EXPECT_FALSE(signal_is_constant(Signal{Shape::kSine, 1.0, 0.0, 50.0}, 0));
  // The same generator signal is constant or not depending on the rate passed in: at 0 Hz it rests
  // at its offset.
  EXPECT_TRUE(signal_is_constant(Signal{Shape::kGenerator, 1.0, 0.0, 0.0}, 0.0));
  EXPECT_FALSE(signal_is_constant(Signal{Shape::kGenerator, 1.0, 0.0, 0.0}, 1000.0));
}

}  // namespace
}  // namespace velk::sim
