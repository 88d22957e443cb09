// The block's three port fields are outside input. Every transfer takes its
// registers from one read of port_base, and a command on a port the daemon
// does not hold reports nothing it could not read.
#include <gtest/gtest.h>

#include "recorded_driver.h"
#include "velkdrv/commands.h"
#include "velkdrv/eeprom_link.h"
#include "velkdrv/pic_link.h"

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

}  // namespace
