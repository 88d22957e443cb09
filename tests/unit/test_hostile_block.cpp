// The block is outside input, also while a command runs. Every transfer
// takes its registers from one read of port_base; a command on a port the
// daemon does not hold reports nothing it could not read; the calibration
// record is checked where no client can change it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "recorded_driver.h"
#include "sim/sim_backend.h"
#include "sim/unit.h"
#include "commands/commands.h"
#include "link/eeprom.h"
#include "link/microcontroller.h"
#include "calibration/nvr.h"

namespace {

using velk::PortAccess;
using velk::test::RecordedDriver;

struct PortFields : ::testing::Test, RecordedDriver {
  // Every register access the backend saw lies on the granted port.
  void expect_only_granted_registers() {
    for (const PortAccess& a : rec.log()) {
      if (a.kind != PortAccess::kRead && a.kind != PortAccess::kWrite) continue;
      EXPECT_GE(a.address, kBase);
      EXPECT_LE(a.address, kControl);
    }
    EXPECT_EQ(port.refused_accesses(), 0u);
  }
};

TEST_F(PortFields, StatusAndControlFieldsThatDisagreeWithTheBaseAreNotUsed) {
  cb.status_port = 0x2FF;   // neither field names base + 1, base + 2
  cb.control_port = 0x3BE;
  rec.set_fixed_read(0x08);  // acknowledge and data line high

  velk::write_to_pic(d, 0x40);
  EXPECT_EQ(velk::read_pic(d), 255);
  velk::ee_read(d, 5);

  expect_only_granted_registers();
  EXPECT_GT(rec.reads_from(kStatus), 0u);
  EXPECT_FALSE(control_writes().empty());
}

TEST_F(PortFields, ReadyReportsTheDoneLineOnlyOnAHeldPort) {
  rec.set_fixed_read(0xFF);
  velk::velk_driver_ready(d);
  EXPECT_EQ(cb.ok, 1);  // done line high on the held port

  cb.port_base = 0x278;  // a port this daemon never opened
  cb.ok = 1;
  rec.clear();
  velk::velk_driver_ready(d);
  EXPECT_EQ(cb.ok, 0);
  EXPECT_TRUE(rec.log().empty());
}

// A client that keeps writing the record's bytes while the daemon reads the
// EEPROM: every 500th port access scribbles over the record in the block.
class ScribblingBackend : public velk::PortBackend {
 public:
  ScribblingBackend(velk::PortBackend& inner, velk::ControlBlock& cb) : inner_(inner), cb_(cb) {}
  bool request_access(uint16_t base, unsigned count) override {
    return inner_.request_access(base, count);
  }
  void release_access(uint16_t base, unsigned count) override { inner_.release_access(base, count); }
  void write(uint16_t address, uint8_t value) override {
    scribble();
    inner_.write(address, value);
  }
  uint8_t read(uint16_t address) override {
    scribble();
    return inner_.read(address);
  }

 private:
  void scribble() {
    if (++accesses_ % 500 == 0) std::memset(cb_.nvr + 20, 0xA5, 60);
  }
  velk::PortBackend& inner_;
  velk::ControlBlock& cb_;
  unsigned accesses_ = 0;
};

TEST(HostileBlock, ARecordRewrittenDuringTheReadIsCheckedAsTheUnitStoredIt) {
  velk::VirtualClock clock;
  std::string error;
  auto sim = velk::sim::make_sim("1=7", clock, &error);
  ASSERT_TRUE(sim) << error;
  auto seg = std::make_unique<velk::Segment>();
  velk::ControlBlock& cb = seg->block;
  ScribblingBackend scribbler(*sim, cb);
  velk::Port port(scribbler);
  velk::Driver d(*seg, port, clock);
  ASSERT_TRUE(port.grant(0x378));
  cb.port_base = 0x378;
  cb.hw_version = 7;

  EXPECT_EQ(velk::velk_read_nvr(d, cb.nvr), 1);
  const auto& own = sim->unit(1)->own_record();
  EXPECT_EQ(std::memcmp(cb.nvr, own.data(), velk::kNvrSize), 0);
}

}  // namespace
