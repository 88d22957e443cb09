// The description of the simulated units, and the backend's ports: access,
// empty ports, bus time.
#include <gtest/gtest.h>

#include <string>

#include "sim/sim_backend.h"
#include "sim/description.h"

namespace velk::sim {
namespace {

// The text counts ports from 1 while the ports array counts from 0, so the entry "1=" is read back
// at ports[0]. Blanks around a semicolon are accepted.
TEST(SimDescription, ParsesUnitsAndOptions) {
  std::string error;
  const auto s = parse_sim_description(
      "1=8,a=dc/0.5,b=sine/1/1000 ; 2=empty,deny; 3=10,fw=0x3c,eeprom=old,refuse=2,fail=1,"
      "mute=low,c=dc/1,d=gen",
      &error);
  ASSERT_TRUE(s) << error;
  const UnitConfig& u1 = *s->ports[0].unit;
  EXPECT_EQ(u1.hw_version, 8u);
  // Without fw= the firmware stays unset rather than zero, so an absent option can be told from a
  // given value.
  EXPECT_FALSE(u1.firmware);
  EXPECT_EQ(u1.eeprom, EepromContent::kOwn);
  EXPECT_EQ(u1.inputs[0].shape, Signal::Shape::kDc);
  EXPECT_EQ(u1.inputs[1].shape, Signal::Shape::kSine);
  EXPECT_FALSE(s->ports[0].deny_access);

  EXPECT_FALSE(s->ports[1].unit);
  EXPECT_TRUE(s->ports[1].deny_access);

  // Port 3 is a version 10 unit because inputs c and d need it: the error table below expects c=
  // on version 7 to be turned down.
  const UnitConfig& u3 = *s->ports[2].unit;
  EXPECT_EQ(u3.firmware, 0x3C);
  EXPECT_EQ(u3.eeprom, EepromContent::kOld);
  EXPECT_EQ(u3.faults.refuse, 2u);
  EXPECT_EQ(u3.faults.fail, 1u);
  EXPECT_EQ(u3.faults.mute, Mute::kLow);
  EXPECT_EQ(u3.inputs[3].shape, Signal::Shape::kGenerator);

  // A bare mute means floating, and ports the text leaves out come back without a unit.
  const auto only = parse_sim_description("2=12,mute", &error);
  ASSERT_TRUE(only) << error;
  EXPECT_FALSE(only->ports[0].unit);
  EXPECT_EQ(only->ports[1].unit->faults.mute, Mute::kFloating);
  EXPECT_FALSE(only->ports[2].unit);
}

TEST(SimDescription, ErrorsNameWhatIsWrong) {
  struct Case {
    const char* description;
    // A fragment of the expected message, not its full wording.
    const char* mentions;
  } const cases[] = {
      {"4=7", "1 to 3"},
      {"0=7", "1 to 3"},
      {"1=13", "3 to 12"},
      {"1=2", "3 to 12"},
      {"1=seven", "3 to 12"},
      {"7", "PORT=VERSION"},
      {"1=7;1=8", "twice"},
      {"1=7,fw=256", "fw"},
      {"1=7,fw=0x", "fw"},
      {"1=7,eeprom=new", "new"},
      {"1=7,c=dc/1", "version 10"},
      {"1=7,a=wobble/1", "input a"},
      {"1=7,refuse=x", "refuse"},
      {"1=7,mute=loud", "mute"},
      {"1=7,zap", "zap"},
      {"2=empty,fw=1", "empty"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(parse_sim_description(c.description, &error)) << c.description;
    // This check has to come before make_sim_backend, which is handed the same string.
    EXPECT_NE(error.find(c.mentions), std::string::npos) << c.description << ": " << error;
    VirtualClock clock;
    EXPECT_FALSE(make_sim_backend(c.description, clock, &error)) << c.description;
  }
}

TEST(SimBackendPorts, AccessEmptyPortsAndBusTime) {
  VirtualClock clock;
  std::string error;
  // Port 1 (0x378) holds a version 7 unit, port 2 (0x278) is left out and so empty, and port 3
  // (0x3BC) has a unit but denies access.
  auto sim = make_sim("1=7;3=5,deny", clock, &error);
  ASSERT_TRUE(sim) << error;
  EXPECT_TRUE(sim->request_access(0x378, 3));
  EXPECT_TRUE(sim->request_access(0x278, 3)) << "an empty port is still a port";
  EXPECT_FALSE(sim->request_access(0x3BC, 3)) << "denied";
  EXPECT_FALSE(sim->request_access(0x300, 3));
  EXPECT_FALSE(sim->request_access(0x378, 4));
  EXPECT_TRUE(sim->granted(1));
  sim->release_access(0x378, 3);
  EXPECT_FALSE(sim->granted(1));

  ASSERT_TRUE(sim->unit(1));
  // Null stands both for an empty port and for numbers outside 1 to 3.
  EXPECT_FALSE(sim->unit(2));
  EXPECT_FALSE(sim->unit(0));
  EXPECT_FALSE(sim->unit(4));
  for (uint16_t reg = 0; reg < 3; ++reg) {
    sim->write(static_cast<uint16_t>(0x278 + reg), 0x55);
    EXPECT_EQ(sim->read(static_cast<uint16_t>(0x278 + reg)), 0xFF);
  }
  EXPECT_EQ(sim->read(0x379) & 0x07, 0x07) << "unused status lines read 1";

  // An access costs one bus cycle whether it is a write or a read, even at 0x300 where no port
  // answers, hence three cycles here.
  const uint64_t t0 = clock.now_ns();
  sim->write(0x378, 0);
  sim->read(0x379);
  sim->read(0x300);
  EXPECT_EQ(clock.now_ns() - t0, 3 * kBusCycleNs);
}

}  // namespace
}  // namespace velk::sim
