// The ppdev backend against a fake device: which system calls a grant, each
// register access and a release make, what a refused open or claim leaves
// behind, and that nothing reaches a device for a base that is not held.
// Last, two units opened over fake devices wired to the simulated units.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
// after sys/ioctl.h, which defines the _IO macros it uses
#include <linux/ppdev.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "port/clock.h"
#include "port/port.h"
#include "backends/ppdev.h"
#include "sim/sim_backend.h"
#include "commands/commands.h"
#include "images/image_set.h"
#include "installed_images.h"

namespace velk {
namespace {

// File descriptors of the fake: /dev/parportN opens as 10 + N.
constexpr int kFd0 = 10, kFd1 = 11, kFd2 = 12;

struct Call {
  enum Kind { kOpen, kIoctl, kClose } kind;
  std::string path;       // open
  int fd;                 // ioctl, close
  unsigned long request;  // ioctl
  int argument;           // ioctl: the byte or int passed in, or returned
  bool operator==(const Call&) const = default;
};

Call open_call(const char* path) { return {Call::kOpen, path, -1, 0, 0}; }
Call io(unsigned long request, int argument = 0, int fd = kFd0) {
  return {Call::kIoctl, "", fd, request, argument};
}
Call close_call(int fd = kFd0) { return {Call::kClose, "", fd, 0, 0}; }

// ppdev devices in a log: any open or request can be made to fail with an
// errno; reads answer from the register fields. With `wire` set, data and
// control writes and status reads go on to that backend at the base that
// `wire_bases` gives the device, the control byte composed as the chip would
// hold it.
class FakePpdev : public PpdevOps {
 public:
  int open(const char* path) override {
    log.push_back(open_call(path));
    if (open_errno != 0) {
      errno = open_errno;
      return -1;
    }
    const std::string p(path);
    return 10 + (p.back() - '0');
  }

  int ioctl(int fd, unsigned long request, void* argument) override {
    int value = 0;
    auto* byte = static_cast<unsigned char*>(argument);
    if (request == PPWDATA || request == PPWCONTROL) value = *byte;
    if (request == PPDATADIR) value = *static_cast<int*>(argument);
    if (request == fail_request && (fail_fd < 0 || fd == fail_fd)) {
      log.push_back(io(request, value, fd));
      errno = fail_errno;
      return -1;
    }
    if (request == PPRDATA || request == PPRSTATUS || request == PPRCONTROL) {
      *byte = register_value(fd, request);
      value = *byte;
    }
    log.push_back(io(request, value, fd));
    if (wire != nullptr) forward(fd, request, value);
    return 0;
  }

  int close(int fd) override {
    log.push_back(close_call(fd));
    return 0;
  }

  std::vector<Call> log;
  int open_errno = 0;
  unsigned long fail_request = 0;
  int fail_fd = -1;  // -1: every device
  int fail_errno = 0;
  unsigned char status = 0x87, data = 0x5A, control = 0x0C;
  PortBackend* wire = nullptr;
  uint16_t wire_bases[3] = {0x378, 0x278, 0x3BC};

 private:
  unsigned char register_value(int fd, unsigned long request) {
    if (request == PPRSTATUS) return wire ? wire->read(wire_bases[fd - kFd0] + 1) : status;
    if (request == PPRDATA) return data;
    return control;
  }
  void forward(int fd, unsigned long request, int value) {
    const int n = fd - kFd0;
    const uint16_t base = wire_bases[n];
    if (request == PPDATADIR) wire_direction_[n] = value != 0 ? 0x20 : 0;
    if (request == PPWDATA) wire->write(base, static_cast<uint8_t>(value));
    if (request == PPWDATA || request == PPRSTATUS) return;
    if (request == PPWCONTROL) wire_control_[n] = static_cast<uint8_t>(value & 0x0F);
    if (request == PPWCONTROL || request == PPDATADIR)
      wire->write(base + 2, static_cast<uint8_t>(wire_control_[n] | wire_direction_[n]));
  }
  uint8_t wire_control_[3] = {};
  uint8_t wire_direction_[3] = {};
};

const std::vector<Call> kClaim = {open_call("/dev/parport0"), io(PPEXCL), io(PPCLAIM),
                                  io(PPDATADIR, 0)};
const std::vector<Call> kRelease = {io(PPRELEASE), close_call()};

std::vector<PpdevMapping> default_map() {
  std::vector<PpdevMapping> map;
  EXPECT_TRUE(parse_ppdev_map("", map, nullptr));
  return map;
}

class PpdevBackendTest : public ::testing::Test {
 protected:
  FakePpdev ops;
  PpdevBackend backend{default_map(), ops};

  void claim() {
    ASSERT_TRUE(backend.request_access(0x378, 3)) << backend.last_error();
    ops.log.clear();
  }
};

TEST_F(PpdevBackendTest, GrantOpensClaimsExclusivelyAndDrivesTheDataLines) {
  EXPECT_TRUE(backend.request_access(0x378, 3));
  EXPECT_EQ(ops.log, kClaim);
  EXPECT_TRUE(backend.holds(0x378));
  EXPECT_TRUE(backend.last_error().empty());
}

TEST_F(PpdevBackendTest, EachRegisterAccessIsOneIoctlWithTheRawByte) {
  struct Case {
    const char* legend;
    bool is_write;
    uint16_t address;
    uint8_t value;              // written, or expected from the read
    std::vector<Call> calls;
  } cases[] = {
      {"data write", true, 0x378, 0xA5, {io(PPWDATA, 0xA5)}},
      {"data write of 0", true, 0x378, 0x00, {io(PPWDATA, 0x00)}},
      {"status read, BUSY as the chip gives it", false, 0x379, 0x87, {io(PPRSTATUS, 0x87)}},
      {"control write, EEPROM lines", true, 0x37A, 0x0E, {io(PPWCONTROL, 0x0E)}},
      {"control write, IRQ bit left to the driver", true, 0x37A, 0xD4, {io(PPWCONTROL, 0x04)}},
      {"status write reaches nothing", true, 0x379, 0x12, {}},
      {"data read", false, 0x378, 0x5A, {io(PPRDATA, 0x5A)}},
      {"control read", false, 0x37A, 0x0C, {io(PPRCONTROL, 0x0C)}},
  };
  claim();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    ops.log.clear();
    if (c.is_write) {
      backend.write(c.address, c.value);
    } else {
      EXPECT_EQ(backend.read(c.address), c.value);
    }
    EXPECT_EQ(ops.log, c.calls);
  }
}

TEST_F(PpdevBackendTest, ControlDirectionBitSwitchesTheDataLinesBothWays) {
  claim();
  backend.write(0x37A, 0x24);
  backend.write(0x37A, 0x25);
  EXPECT_EQ(backend.read(0x37A), 0x2C);  // the driver's 0x0C plus our direction
  backend.write(0x37A, 0x04);
  EXPECT_EQ(ops.log, (std::vector<Call>{io(PPDATADIR, 1), io(PPWCONTROL, 0x04),
                                        io(PPWCONTROL, 0x05), io(PPRCONTROL, 0x0C),
                                        io(PPDATADIR, 0), io(PPWCONTROL, 0x04)}));
}

TEST_F(PpdevBackendTest, ReleaseGivesTheClaimBackAndClosesOnce) {
  claim();
  backend.release_access(0x278, 3);  // not a base held
  EXPECT_TRUE(ops.log.empty());
  backend.release_access(0x378, 3);
  backend.release_access(0x378, 3);
  EXPECT_EQ(ops.log, kRelease);
  EXPECT_FALSE(backend.holds(0x378));
  backend.write(0x378, 0x01);
  EXPECT_EQ(ops.log, kRelease);
}

TEST_F(PpdevBackendTest, DestructionReleasesEveryHeldPort) {
  FakePpdev other;
  {
    PpdevBackend held(default_map(), other);
    ASSERT_TRUE(held.request_access(0x3BC, 3));
    ASSERT_TRUE(held.request_access(0x378, 3));
    other.log.clear();
  }
  EXPECT_EQ(other.log, (std::vector<Call>{io(PPRELEASE, 0, kFd0), close_call(kFd0),
                                          io(PPRELEASE, 0, kFd2), close_call(kFd2)}));
}

// A client uses units on several ports in turn: each base keeps its own
// claimed device, and every access goes to the device of its base.
TEST_F(PpdevBackendTest, GrantsAddUpOneDevicePerBase) {
  claim();
  ASSERT_TRUE(backend.request_access(0x278, 3));
  ASSERT_TRUE(backend.request_access(0x378, 3));  // held already: no second claim
  backend.write(0x378, 0x11);
  backend.write(0x278, 0x22);
  backend.write(0x27A, 0x24);
  EXPECT_EQ(backend.read(0x379), 0x87);
  backend.release_access(0x278, 3);
  backend.write(0x378, 0x33);
  backend.write(0x278, 0x44);
  EXPECT_EQ(ops.log,
            (std::vector<Call>{open_call("/dev/parport1"), io(PPEXCL, 0, kFd1), io(PPCLAIM, 0, kFd1),
                               io(PPDATADIR, 0, kFd1), io(PPWDATA, 0x11, kFd0),
                               io(PPWDATA, 0x22, kFd1), io(PPDATADIR, 1, kFd1),
                               io(PPWCONTROL, 0x04, kFd1), io(PPRSTATUS, 0x87, kFd0),
                               io(PPRELEASE, 0, kFd1), close_call(kFd1), io(PPWDATA, 0x33, kFd0)}));
  EXPECT_TRUE(backend.holds(0x378));
  EXPECT_FALSE(backend.holds(0x278));
}

TEST_F(PpdevBackendTest, RefusedGrantHoldsNothingAndClosesWhatItOpened) {
  struct Case {
    const char* legend;
    int open_errno;
    unsigned long fail_request;
    std::vector<Call> calls;
    const char* error;
  } cases[] = {
      {"open refused", EACCES, 0, {open_call("/dev/parport0")},
       "/dev/parport0: Permission denied"},
      {"no such device", ENOENT, 0, {open_call("/dev/parport0")},
       "/dev/parport0: No such file or directory"},
      {"exclusive access refused",
       0,
       PPEXCL,
       {open_call("/dev/parport0"), io(PPEXCL), close_call()},
       "/dev/parport0: exclusive access refused: Device or resource busy"},
      {"claim refused (lp registered on the port)",
       0,
       PPCLAIM,
       {open_call("/dev/parport0"), io(PPEXCL), io(PPCLAIM), close_call()},
       "/dev/parport0: claim refused: Device or resource busy"},
      {"data lines cannot be driven",
       0,
       PPDATADIR,
       {open_call("/dev/parport0"), io(PPEXCL), io(PPCLAIM), io(PPDATADIR, 0), io(PPRELEASE),
        close_call()},
       "/dev/parport0: data lines cannot be driven: Device or resource busy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    FakePpdev fake;
    fake.open_errno = c.open_errno;
    fake.fail_request = c.fail_request;
    fake.fail_errno = EBUSY;
    PpdevBackend refused(default_map(), fake);

    EXPECT_FALSE(refused.request_access(0x378, 3));
    EXPECT_EQ(refused.last_error(), c.error);
    refused.write(0x378, 0x01);
    refused.write(0x37A, 0x01);
    EXPECT_EQ(refused.read(0x379), 0xFF);
    refused.release_access(0x378, 3);

    EXPECT_EQ(fake.log, c.calls);
    EXPECT_FALSE(refused.holds(0x378));
  }
}

TEST_F(PpdevBackendTest, RefusedGrantLeavesTheOtherPortsHeld) {
  claim();
  ops.fail_request = PPCLAIM;
  ops.fail_fd = kFd1;
  ops.fail_errno = ENXIO;
  EXPECT_FALSE(backend.request_access(0x278, 3));
  backend.write(0x378, 0x5A);
  backend.write(0x278, 0x5A);
  EXPECT_EQ(ops.log, (std::vector<Call>{open_call("/dev/parport1"), io(PPEXCL, 0, kFd1),
                                        io(PPCLAIM, 0, kFd1), close_call(kFd1),
                                        io(PPWDATA, 0x5A, kFd0)}));
}

TEST_F(PpdevBackendTest, UnmappedBaseOrRegisterCountIsRefusedWithoutOpening) {
  std::vector<PpdevMapping> map;
  ASSERT_TRUE(parse_ppdev_map("0x378=/dev/parport3", map, nullptr));
  PpdevBackend one(map, ops);
  EXPECT_FALSE(one.request_access(0x278, 3));
  EXPECT_EQ(one.last_error(), "no device for port 0x278");
  EXPECT_FALSE(one.request_access(0x378, 4));
  EXPECT_FALSE(one.request_access(0x378, 0));
  EXPECT_TRUE(ops.log.empty());
  EXPECT_TRUE(one.request_access(0x378, 3));
  EXPECT_EQ(ops.log.front(), open_call("/dev/parport3"));
}

TEST_F(PpdevBackendTest, AccessesOutsideTheHeldRegistersNeverReachTheDevice) {
  claim();
  for (uint16_t address : {0x377, 0x37B, 0x278, 0x279, 0x27A, 0x3BC, 0x0000, 0xFFFF}) {
    SCOPED_TRACE(address);
    backend.write(address, 0x55);
    EXPECT_EQ(backend.read(address), 0xFF);
  }
  EXPECT_TRUE(ops.log.empty());

  // A grant of fewer registers holds only those; the claim stays.
  ASSERT_TRUE(backend.request_access(0x378, 2));
  EXPECT_TRUE(ops.log.empty());
  backend.write(0x37A, 0x04);
  EXPECT_EQ(backend.read(0x37A), 0xFF);
  EXPECT_TRUE(ops.log.empty());
}

TEST_F(PpdevBackendTest, FailingRegisterReadGivesUndrivenLines) {
  claim();
  ops.fail_request = PPRSTATUS;
  ops.fail_errno = EIO;
  EXPECT_EQ(backend.read(0x379), 0xFF);
}

TEST(PpdevMap, ParsesBasesAndDevices) {
  struct Case {
    const char* legend;
    const char* text;
    std::vector<PpdevMapping> map;
  } cases[] = {
      {"empty: the three standard ports",
       "",
       {{0x378, "/dev/parport0"}, {0x278, "/dev/parport1"}, {0x3BC, "/dev/parport2"}}},
      {"one port on another device", "0x378=/dev/parport1", {{0x378, "/dev/parport1"}}},
      {"decimal and blanks",
       " 888 = /dev/parport0 ,632=/dev/parport1",
       {{0x378, "/dev/parport0"}, {0x278, "/dev/parport1"}}},
      {"upper-case hex", "0X3BC=/dev/lp-scope", {{0x3BC, "/dev/lp-scope"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    std::vector<PpdevMapping> map;
    std::string error;
    EXPECT_TRUE(parse_ppdev_map(c.text, map, &error)) << error;
    EXPECT_EQ(map, c.map);
  }
}

TEST(PpdevMap, RefusesMalformedMapsAndKeepsTheOldOne) {
  struct Case {
    const char* legend;
    const char* text;
    const char* error;
  } cases[] = {
      {"no '='", "0x378", "entry \"0x378\" is not BASE=DEVICE"},
      {"trailing comma", "0x378=/dev/parport0,", "entry \"\" is not BASE=DEVICE"},
      {"no device", "0x378=", "no device for port address 0x378"},
      {"base not a number", "lpt1=/dev/parport0", "bad port address \"lpt1\" (1 to 0xFFFF)"},
      {"base 0", "0=/dev/parport0", "bad port address \"0\" (1 to 0xFFFF)"},
      {"base past 0xFFFF", "0x10000=/dev/parport0", "bad port address \"0x10000\" (1 to 0xFFFF)"},
      {"negative base", "-1=/dev/parport0", "bad port address \"-1\" (1 to 0xFFFF)"},
      {"trailing junk", "0x378x=/dev/parport0", "bad port address \"0x378x\" (1 to 0xFFFF)"},
      {"base twice", "0x378=/dev/parport0,888=/dev/parport1", "port address 888 named twice"},
      {"device twice", "0x378=/dev/parport0,0x278=/dev/parport0",
       "device /dev/parport0 named twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    std::vector<PpdevMapping> map = {{0x100, "/dev/kept"}};
    std::string error;
    EXPECT_FALSE(parse_ppdev_map(c.text, map, &error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(map, (std::vector<PpdevMapping>{{0x100, "/dev/kept"}}));
  }
  std::string error;
  EXPECT_EQ(make_ppdev_backend("0x378", &error), nullptr);
  EXPECT_FALSE(error.empty());
  EXPECT_NE(make_ppdev_backend("0x378=/dev/null", &error), nullptr);
}

// Every wire protocol over ppdev: the microcontroller queries, the logic-array
// load and loopback, and the EEPROM on the control lines. A control byte that
// lost or inverted a line would corrupt the calibration record (status 6).
// Two units, as a client with units on ports 1 and 2 uses them: the first
// stays reachable after the second was opened.
TEST(PpdevUnitOpen, SimulatedUnitsOpenAndStayReachableThroughTheirDevices) {
  VirtualClock clock;
  std::string error;
  auto sim = sim::make_sim_backend("1=7;2=9", clock, &error);
  ASSERT_NE(sim, nullptr) << error;
  ASSERT_TRUE(sim->request_access(0x378, 3));
  ASSERT_TRUE(sim->request_access(0x278, 3));
  FakePpdev ops;
  ops.wire = sim.get();
  PpdevBackend backend(default_map(), ops);
  Port port(backend);
  auto seg = std::make_unique<Segment>();
  ControlBlock& cb = seg->block;
  Driver driver(*seg, port, clock);
  const ImageSet installed = test::installed_placeholder_copies();
  driver.images = &installed;
  auto open = [&](uint16_t number) {
    cb.block_size = kBlockSize;
    cb.port = number;
    velk_driver_open(driver);
  };

  open(1);
  EXPECT_EQ(cb.ok, 1);
  EXPECT_EQ(cb.status, 0);
  EXPECT_EQ(cb.hw_version, 7);
  EXPECT_EQ(std::vector<Call>(ops.log.begin(), ops.log.begin() + 4), kClaim);
  const ControlBlock unit1 = cb;

  open(2);
  EXPECT_EQ(cb.ok, 1);
  EXPECT_EQ(cb.status, 0);
  EXPECT_EQ(cb.hw_version, 9);

  cb = unit1;  // the client switches back to unit 1
  cb.test_mode = 1;
  cb.ok = 0;
  velk_driver_test(driver);
  EXPECT_EQ(cb.ok, 1) << "trace-address loopback of unit 1";
  EXPECT_EQ(port.refused_accesses(), 0u);
}

// A real port never gets a placeholder, nor an image that is not installed:
// the open identifies the unit and ends with status 13 before the logic array
// is sent anything. Every device access it makes is one the open with the
// images installed makes too, up to the point where that one goes on with
// the configuration handshake (command 0x80, then 0x10).
TEST(PpdevUnitOpen, WithoutInstalledImagesTheUnitIsSentNoConfiguration) {
  struct Case {
    const char* legend;
    bool drop_slow;  // installed, but for the image the open itself does not load
  } cases[] = {{"only the placeholders", false}, {"SLOW not installed", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    const auto open_with = [](const ImageSet* images, std::vector<Call>& log, sim::LoadCounters& loads) {
      VirtualClock clock;
      auto sim = sim::make_sim("1=7", clock, nullptr);
      EXPECT_TRUE(sim->request_access(0x378, 3));
      FakePpdev ops;
      ops.wire = sim.get();
      PpdevBackend backend(default_map(), ops);
      Port port(backend);
      auto seg = std::make_unique<Segment>();
      Driver driver(*seg, port, clock);
      driver.images = images;
      seg->block.block_size = kBlockSize;
      seg->block.port = 1;
      velk_driver_open(driver);
      log = ops.log;
      loads = sim->unit(1)->logic_array().load_counters();
      return seg->block;
    };
    ImageSet partial = test::installed_placeholder_copies();
    if (c.drop_slow) {
      ImageSet without;
      for (unsigned i = 0; i < lca_format::kImageCount; ++i) {
        const auto index = static_cast<lca_format::ImageIndex>(i);
        if (index != lca_format::kSlow) without.put(index, *partial.find(index));
      }
      partial = without;
    }
    std::vector<Call> refused_log, good_log;
    sim::LoadCounters refused_loads, good_loads;
    const ControlBlock refused = open_with(c.drop_slow ? &partial : nullptr, refused_log, refused_loads);
    const ImageSet installed = test::installed_placeholder_copies();
    const ControlBlock good = open_with(&installed, good_log, good_loads);

    EXPECT_EQ(refused.ok, 0);
    EXPECT_EQ(refused.status, kStatusNoImages);
    EXPECT_EQ(refused.hw_version, 7) << "identified first";
    EXPECT_EQ(good.status, kStatusOpened);
    EXPECT_EQ(refused_loads.attempts, 0u);
    EXPECT_EQ(refused_loads.streams, 0u);
    EXPECT_GT(good_loads.streams, 0u);
    ASSERT_LT(refused_log.size(), good_log.size());
    EXPECT_TRUE(std::equal(refused_log.begin(), refused_log.end(), good_log.begin()))
        << "the refused open did something the good one does not";
    // Next in the good open: the load's first byte to the microcontroller,
    // 0x80, which the refused open never sent.
    const std::size_t data_writes_after =
        std::count_if(good_log.begin() + static_cast<long>(refused_log.size()), good_log.end(),
                      [](const Call& k) { return k.kind == Call::kIoctl && k.request == PPWDATA; });
    EXPECT_GT(data_writes_after, 29664u) << "the good open sent the stream after that point";
  }
}

}  // namespace
}  // namespace velk
