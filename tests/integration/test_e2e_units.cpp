// Several units at once, end to end: one daemon serves three simulated
// units of different versions on printer ports 1 to 3, and one client
// switches between them with velk_set_unit. Each unit keeps its own
// settings, its capture in progress and its results.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace velk::test::e2e {
namespace {

class EndToEndUnits : public testing::Test, protected DaemonAndClient {
 protected:
  void start(const std::string& sim) { start_description("--sim=" + sim); }
};

// Unit 1, an 8-bit unit: a 1 kHz sine of 2 V on A, 1.5 V DC on B, which
// clips on B's 1 V range.
constexpr double kUnit1SineV = 2.0;
// Unit 2, the 16-bit unit: -1.25 V DC on A, a 500 Hz sine of 1 V on B.
constexpr double kUnit2DcV = -1.25;
constexpr double kUnit2SineV = 1.0;
// Unit 3, a 12-bit unit: 0.3 V DC on A, 2 V DC on B.
constexpr double kUnit3LowDcV = 0.3;
constexpr double kUnit3DcV = 2.0;

const char* const kThreeUnits =
    "1=7,a=sine/2/1000,b=dc/1.5;"
    "2=9,a=dc/-1.25,b=sine/1/500;"
    "3=11,a=dc/0.3,b=dc/2";

void settings_of_unit_1(uint32_t* interval) {
  EXPECT_EQ(velk_set_range(0, 5000), 5000);
  EXPECT_EQ(velk_set_range(1, 1000), 1000);
  EXPECT_EQ(velk_set_dc(0, 1), 1);
  EXPECT_EQ(velk_set_dc(1, 1), 1);
  EXPECT_EQ(velk_set_channels(2), 2);
  EXPECT_EQ(velk_set_oversample(1), 1);
  EXPECT_EQ(velk_set_trigger(0, 0, 0, 0, 0), 1);
  ASSERT_GE(timebase_for(2000, interval), 0);
}

void settings_of_unit_2(uint32_t* interval) {
  EXPECT_EQ(velk_set_range(0, 2000), 2000);
  EXPECT_EQ(velk_set_range(1, 2000), 2000);
  EXPECT_EQ(velk_set_dc(0, 1), 1);
  EXPECT_EQ(velk_set_dc(1, 1), 1);
  EXPECT_EQ(velk_set_channels(2), 2);
  EXPECT_EQ(velk_set_oversample(1), 1);
  EXPECT_EQ(velk_set_trigger(1, 1, 0, -50, 0), 1);  // B rising through 0, mid-capture
  ASSERT_GE(timebase_for(4000, interval), 0);
}

void settings_of_unit_3() {
  EXPECT_EQ(velk_set_range(0, 5000), 5000);
  EXPECT_EQ(velk_set_range(1, 5000), 5000);
  EXPECT_EQ(velk_set_dc(0, 1), 1);
  EXPECT_EQ(velk_set_dc(1, 1), 1);
  EXPECT_EQ(velk_set_channels(1), 1);
  EXPECT_EQ(velk_set_oversample(2), 1);
  EXPECT_EQ(velk_set_trigger(0, 0, 0, 0, 0), 1);
  uint32_t interval = 0;
  ASSERT_GE(timebase_for(2000, &interval), 0);
}

void check_unit_1(const std::vector<int16_t>& a, const std::vector<int16_t>& b,
                  uint32_t interval) {
  EXPECT_NEAR(amplitude(a), counts(7, kUnit1SineV, 5000), 2048 * 0.03);
  EXPECT_NEAR(frequency_hz(a, interval), 1000, 20);
  EXPECT_EQ(mean(b), 2048) << "clipped at the top";
  EXPECT_EQ(velk_get_overflow(0), 0);
  EXPECT_EQ(velk_get_overflow(1), 1);
}

void check_unit_2(const std::vector<int16_t>& a, const std::vector<int16_t>& b,
                  uint32_t interval) {
  EXPECT_NEAR(mean(a), counts(9, kUnit2DcV, 2000), 32767 * 0.03);
  EXPECT_NEAR(amplitude(b), counts(9, kUnit2SineV, 2000), 32767 * 0.03);
  EXPECT_NEAR(frequency_hz(b, interval), 500, 10);
  const long edge = crossing_from(b, 0, 0, b.size() / 2 - 10);
  EXPECT_NEAR(static_cast<double>(edge), b.size() / 2.0, 3.0) << "the trigger on B";
  EXPECT_EQ(velk_get_overflow(0), 0);
  EXPECT_EQ(velk_get_overflow(1), 0);
}

TEST_F(EndToEndUnits, ThreeUnitsKeepTheirOwnSettingsCapturesAndResults) {
  start(kThreeUnits);
  client([] {
    ASSERT_TRUE(open_unit(1, 7));
    ASSERT_TRUE(open_unit(2, 9));
    ASSERT_TRUE(open_unit(3, 11));
    constexpr uint32_t n = 1000;
    std::vector<int16_t> a(n), b(n);
    uint32_t interval_1 = 0;
    uint32_t interval_2 = 0;

    // Unit 1 starts a capture and is left while it runs.
    ASSERT_EQ(velk_set_unit(1), 1);
    EXPECT_EQ(velk_get_hw_version(), 7);
    settings_of_unit_1(&interval_1);
    ASSERT_EQ(velk_run(n), 1);

    // Unit 2: set, capture, fetch.
    ASSERT_EQ(velk_set_unit(2), 1);
    EXPECT_EQ(velk_get_hw_version(), 9);
    settings_of_unit_2(&interval_2);
    ASSERT_TRUE(capture(n, a.data(), b.data()));
    check_unit_2(a, b, interval_2);

    // Unit 3: channel B alone, averaged.
    ASSERT_EQ(velk_set_unit(3), 1);
    EXPECT_EQ(velk_get_hw_version(), 11);
    settings_of_unit_3();
    std::vector<int16_t> untouched(n, 0x5555);
    std::vector<int16_t> a3 = untouched;
    ASSERT_TRUE(capture(n, a3.data(), b.data()));
    EXPECT_EQ(a3, untouched);
    EXPECT_NEAR(mean(b), counts(11, kUnit3DcV, 5000), 2048 * 0.03);
    EXPECT_EQ(velk_get_overflow(1), 0);

    // Back to unit 1: its capture, started before the switches, is there.
    ASSERT_EQ(velk_set_unit(1), 1);
    EXPECT_EQ(velk_get_hw_version(), 7);
    EXPECT_EQ(velk_get_overflow(1), 0) << "no readout on unit 1 yet";
    EXPECT_EQ(velk_ready(), 1);
    velk_get_values(a.data(), b.data(), n);
    check_unit_1(a, b, interval_1);

    // Unit 2 again, settings untouched: the same capture once more, and
    // its flags are its own.
    ASSERT_EQ(velk_set_unit(2), 1);
    EXPECT_EQ(velk_get_overflow(1), 0);
    ASSERT_TRUE(capture(n, a.data(), b.data()));
    check_unit_2(a, b, interval_2);

    // A single reading on unit 3 forces both channels there only.
    ASSERT_EQ(velk_set_unit(3), 1);
    int16_t single[2] = {0, 0};
    velk_get_single(single);
    EXPECT_NEAR(single[0], counts(11, kUnit3LowDcV, 5000), 2048 * 0.03);
    EXPECT_NEAR(single[1], counts(11, kUnit3DcV, 5000), 2048 * 0.03);

    // Unit 1 once more, after the others: overflow on B as before.
    ASSERT_EQ(velk_set_unit(1), 1);
    ASSERT_TRUE(capture(n, a.data(), b.data()));
    check_unit_1(a, b, interval_1);

    // Closing unit 2 leaves the others working.
    velk_close_unit(2);
    ASSERT_EQ(velk_set_unit(3), 1);
    std::vector<int16_t> a3b(n, 0x5555), b3(n, 0x5555);
    ASSERT_TRUE(capture(n, a3b.data(), b3.data()));
    EXPECT_NEAR(mean(a3b), counts(11, kUnit3LowDcV, 5000), 2048 * 0.03)
        << "the single reading left both channels selected";
    EXPECT_NEAR(mean(b3), counts(11, kUnit3DcV, 5000), 2048 * 0.03);
  });
}

// Two 8-bit units whose converters count in opposite directions (version 3
// counts up with the voltage, version 6 down): each must be read through
// its own correction, whichever was opened last.
TEST_F(EndToEndUnits, EightBitUnitsOfBothScalesEachReadThroughTheirOwnCorrection) {
  start("1=3,a=dc/1.25,b=dc/-2.5;2=6,a=dc/-1.25,b=dc/2.5");
  client([] {
    ASSERT_TRUE(open_unit(1, 3));
    ASSERT_TRUE(open_unit(2, 6));
    const struct {
      int32_t unit;
      double a_v, b_v;
    } readings[] = {{1, 1.25, -2.5}, {2, -1.25, 2.5}};
    for (const auto& r : readings) {
      SCOPED_TRACE(testing::Message() << "unit " << r.unit);
      ASSERT_EQ(velk_set_unit(r.unit), 1);
      EXPECT_EQ(velk_set_range(0, 5000), 5000);
      EXPECT_EQ(velk_set_range(1, 5000), 5000);
      EXPECT_EQ(velk_set_dc(0, 1), 1);
      EXPECT_EQ(velk_set_dc(1, 1), 1);
      int16_t single[2] = {0, 0};
      velk_get_single(single);
      EXPECT_NEAR(single[0], counts(3, r.a_v, 5000), 2048 * 0.03);
      EXPECT_NEAR(single[1], counts(3, r.b_v, 5000), 2048 * 0.03);
    }
  });
}

}  // namespace
}  // namespace velk::test::e2e
