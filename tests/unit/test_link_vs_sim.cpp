// The daemon's wire protocols against the simulated unit, for every
// hardware version: what the daemon sends is what the unit understands,
// and what the unit answers is what the daemon reads.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "port/clock.h"
#include "port/port.h"
#include "sim/models.h"
#include "sim/sim_backend.h"
#include "velk_block.h"
#include "link/driver.h"
#include "link/eeprom.h"
#include "link/logic_array.h"
#include "link/microcontroller.h"
#include "images/loader.h"
#include "calibration/nvr.h"

namespace velk {
namespace {

using sim::EepromContent;

class LinkVsSim : public ::testing::TestWithParam<unsigned> {
 protected:
  void SetUp() override { attach(sim::EepromContent::kOwn); }

  unsigned hw() const { return GetParam(); }
  // The ranges the unit's front end decodes, as the simulated board has them.
  unsigned lowest_range() const { return sim::unit_model(hw()).lowest_range; }

  // Replaces the simulated unit in the middle of a test. The segment and the clock survive, so
  // block settings and elapsed time carry over, while the new unit starts without a logic array
  // configuration.
  void attach(EepromContent eeprom, const std::string& extra = "") {
    std::string error;
    // Indexed by the value of EepromContent, so the order here has to follow the enumerators.
    const char* names[] = {"own", "old", "badsum", "erased"};
    // The driver and the port are built on the old backend and have to go before it is replaced.
    // The raw unit pointer belongs to the backend as well and is fetched again below.
    d.reset();
    port.reset();
    sim = sim::make_sim("1=" + std::to_string(hw()) + ",eeprom=" + names[static_cast<int>(eeprom)] + extra,
                        clock, &error);
    ASSERT_TRUE(sim) << error;
    unit = sim->unit(1);
    port = std::make_unique<Port>(*sim);
    d = std::make_unique<Driver>(*seg, *port, clock);
    use_port(0x378);
    cb().hw_version = static_cast<uint8_t>(hw());
  }
  void use_port(uint16_t base) {
    // Access has to be granted before the block points the driver at the new base. Only the
    // registers change; the simulated unit stays where it is.
    ASSERT_TRUE(port->grant(base));
    cb().port_base = base;
    cb().status_port = static_cast<uint16_t>(base + 1);
    cb().control_port = static_cast<uint16_t>(base + 2);
  }
  ControlBlock& cb() { return seg->block; }
  uint8_t inportb_status() { return d->inportb(cb().status_port) & 0x80; }
  // Sends one command byte and returns the one-byte answer, so each call is a complete exchange
  // and leaves the link ready for the next.
  uint8_t query(uint8_t command) {
    write_to_pic(*d, command);
    return static_cast<uint8_t>(read_pic(*d));
  }
  void load() {
    // configure_lca() builds its stream from the lca_ copies, so they are set directly here
    // without going through the reload decision.
    cb().lca_timebase = 1;
    cb().channels = cb().lca_channels = 2;
    cb().words_per_sample = 1;
    ASSERT_EQ(configure_lca(*d), 1);
  }

  VirtualClock clock;
  std::unique_ptr<Segment> seg = std::make_unique<Segment>();
  std::unique_ptr<sim::SimBackend> sim;
  sim::Unit* unit = nullptr;
  std::unique_ptr<Port> port;
  std::unique_ptr<Driver> d;
};

// Range() leaves out its upper end, so this covers versions 3 to 12.
INSTANTIATE_TEST_SUITE_P(Versions, LinkVsSim, ::testing::Range(3u, 13u));

TEST_P(LinkVsSim, Identification) {
  EXPECT_EQ(query(0x40), hw());
  EXPECT_EQ(query(0x80), sim::default_firmware(hw()));
  attach(EepromContent::kOwn, ",fw=0x5c");
  EXPECT_EQ(query(0x80), 0x5C);
}

TEST_P(LinkVsSim, Led) {
  // Any non-zero value, negative included, turns the light on. The zeros in between make every
  // step a visible change.
  for (int16_t on : {1, 0, -1, 0}) {
    set_led(*d, on);
    EXPECT_EQ(unit->led(), on != 0) << on;
  }
}

// Every range of each channel, every coupling and channel mode: the front
// end the unit decodes is the one the block asked for.
TEST_P(LinkVsSim, FrontEndFollowsWritePicPorts) {
  // Version 5 sends its DC bits only with this flag set, so the general checks need it; the flag
  // is cleared for that version further down.
  cb().nvr[nvr::kRelay] = 1;
  // A failed assertion leaves only this lambda, so the remaining combinations are still tried.
  auto check = [&](uint8_t ra, uint8_t rb, uint8_t dca, uint8_t dcb, uint8_t mux, uint8_t channels) {
    ControlBlock& b = cb();
    b.range[0] = ra;
    b.range[1] = rb;
    b.dc[0] = dca;
    b.dc[1] = dcb;
    b.mux = mux;
    b.channels = channels;
    write_pic_ports(*d);
    const sim::FrontEnd& fe = unit->front_end();
    SCOPED_TRACE(testing::Message() << "ranges " << int(ra) << "/" << int(rb) << " dc " << int(dca)
                                    << int(dcb) << " mux " << int(mux) << " channels " << int(channels));
    ASSERT_TRUE(fe.programmed);
    // Version 12 does not follow the range and coupling fields: whatever they hold, the unit
    // reports range 8 and DC on both channels.
    if (hw() == 12) {
      EXPECT_EQ(fe.range, (std::array<uint8_t, 2>{8, 8}));
      EXPECT_EQ(fe.dc, (std::array<bool, 2>{true, true}));
      return;
    }
    ASSERT_TRUE(unit->microcontroller().front_end_valid());
    EXPECT_EQ(fe.range, (std::array<uint8_t, 2>{ra, rb}));
    const bool fixed_dc = hw() <= 4;
    EXPECT_EQ(fe.dc[0], fixed_dc || dca != 0);
    EXPECT_EQ(fe.dc[1], fixed_dc || dcb != 0);
    // The channel mode reaches the front end only on versions up to 7 with the mux on. Otherwise
    // the index stays at 2 whatever the block says.
    EXPECT_EQ(fe.mode_index, hw() <= 7 && mux ? channels : 2);
  };
  for (uint8_t ra = static_cast<uint8_t>(lowest_range()); ra <= 10; ++ra)
    for (uint8_t rb = static_cast<uint8_t>(lowest_range()); rb <= 10; ++rb)
      check(ra, rb, (ra + rb) & 1, ra & 1, 0, 2);
  // Bit 0 of dc is the coupling of the first channel and bit 1 that of the second. With two mux
  // states and three channel modes this makes 24 combinations.
  for (uint8_t dc = 0; dc < 4; ++dc)
    for (uint8_t mux = 0; mux < 2; ++mux)
      for (uint8_t ch = 0; ch < 3; ++ch) check(8, 5, dc & 1, dc >> 1, mux, ch);
  EXPECT_EQ(unit->microcontroller().unknown_bytes(), 0u);

  if (hw() == 5) {
    cb().nvr[nvr::kRelay] = 0;
    check(6, 2, 0, 0, 0, 2);
    cb().dc[0] = cb().dc[1] = 1;
    write_pic_ports(*d);
    EXPECT_EQ(unit->front_end().dc, (std::array<bool, 2>{false, false})) << "no relay flag, no DC bits";
  }
  if (hw() == 12) {
    // The ten values differ, so a swapped or lost byte would show. The first block goes out before
    // the second, and the leading zero is sent like any other byte.
    const uint8_t a[5] = {0, 0x41, 0x42, 0x43, 0x44};
    const uint8_t b[5] = {0x45, 0x46, 0x47, 0x48, 0x49};
    std::memcpy(cb().pic_setup_a, a, 5);
    std::memcpy(cb().pic_setup_b, b, 5);
    write_pic_ports(*d);
    const std::vector<uint8_t> sent = unit->microcontroller().setup_bytes();
    EXPECT_EQ(sent, (std::vector<uint8_t>{0, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49}));
  }
}

TEST_P(LinkVsSim, SignalGenerator) {
  // From mode 5 on the rates are 1 MHz divided by the divider times 8, 10, 100 or 1000. Mode 17
  // with divider 20, for example, gives 1000000 / (100 * 20) = 500 Hz.
  struct Case {
    uint8_t mode, divider;
    double hz;
  } const cases[] = {
      {3, 0, 250000.0}, {5, 125, 1000.0}, {9, 227, 1e6 / 2270}, {17, 20, 500.0}, {33, 255, 1e6 / 255000},
  };
  for (const auto& c : cases) {
    cb().signal_mode = c.mode;
    cb().signal_divider = c.divider;
    set_signal_generator(*d);
    EXPECT_DOUBLE_EQ(unit->generator_hz(), c.hz) << int(c.mode);
  }
  EXPECT_EQ(query(0x40), hw()) << "the link is still in step";
}

// The open's pattern passes each version's address form; version 8, 9 and
// 11 round to an even word with two words per sample, version 10 sets bits
// 0 and 1.
TEST_P(LinkVsSim, TraceAddressLoopback) {
  const uint16_t blank = hw() >= 6 ? 0x7FFF : 0x3FFF;
  write_trace_address(*d, 1444);
  EXPECT_EQ(read_trace_address(*d), blank) << "not configured yet";
  load();
  // 23211 is 0x5AAB, which already has the two lowest bits set, so version 10 returns it
  // unchanged. 23130 is 0x5A5A, and 1444 stays within the thirteen bits of the early versions.
  const uint16_t pattern = hw() <= 5 ? 1444 : hw() == 10 ? 23211 : 23130;
  write_trace_address(*d, pattern);
  EXPECT_EQ(unit->trace_address(), pattern);
  EXPECT_EQ(read_trace_address(*d), pattern);

  cb().words_per_sample = 2;
  write_trace_address(*d, 0x1A5B);
  const bool pairs = hw() == 8 || hw() == 9 || hw() == 11;
  EXPECT_EQ(read_trace_address(*d), pairs ? 0x1A5A : 0x1A5B);
  if (hw() == 10) {
    write_trace_address(*d, 0x1A58);
    EXPECT_EQ(read_trace_address(*d), 0x1A5B);
  }
  // Both register widths keep only the lowest bit of 0x18001. Rounding to an even word then makes
  // it 0, and setting bits 0 and 1 makes it 3.
  write_trace_address(*d, 0x18001);
  EXPECT_EQ(read_trace_address(*d), hw() == 10 ? 0x0003 : pairs ? 0x0000 : 0x0001)
      << "bits above the register are dropped";
  EXPECT_EQ(unit->logic_array().framing_errors(), 0u);
}

// The record the daemon ends up with for each EEPROM content.
TEST_P(LinkVsSim, CalibrationRecord) {
  const unsigned v = hw();
  const uint8_t* defaults = default_nvr[v];
  const sim::Record own = sim::own_record(v);
  // Points into the segment, which attach() leaves in place, so the pointer stays valid through
  // every change of unit below.
  uint8_t* rec = cb().nvr;

  velk_set_nvr(*d, default_nvr[5]);
  EXPECT_EQ(velk_read_nvr(*d, rec), 1);
  EXPECT_EQ(std::memcmp(rec, own.data(), 128), 0) << "taken byte for byte";
  // Shows that the unit's own record differs from the defaults, without which the match above
  // could also have come from a fallback.
  EXPECT_NE(std::memcmp(rec, defaults, 128), 0);

  attach(EepromContent::kOld);
  velk_set_nvr(*d, default_nvr[5]);
  EXPECT_EQ(velk_read_nvr(*d, rec), 1);
  EXPECT_EQ(rec[nvr::kFormat], 2);
  EXPECT_EQ(get_u16(rec + nvr::kChecksum), 0);
  EXPECT_EQ(get_u16(rec + nvr::kMinPeriod), 1000 / sim::old_record_rate(v));
  for (unsigned ch = 0; ch < 2; ++ch) {
    for (unsigned r = 0; r <= 10; ++r) {
      // An old-format record supplies ranges 2 to 10 only; ranges 0 and 1 are filled in from the
      // defaults of the same version.
      const uint8_t* want = r >= 2 ? own.data() : defaults;
      EXPECT_EQ(get_u16(rec + nvr::offset_at(ch, r)), get_u16(want + nvr::offset_at(ch, r))) << ch << r;
      EXPECT_EQ(get_u16(rec + nvr::gain_at(ch, r)), get_u16(want + nvr::gain_at(ch, r))) << ch << r;
    }
  }
  EXPECT_EQ(get_u16(rec + nvr::kMemorySize), get_u16(own.data() + nvr::kMemorySize));
  EXPECT_EQ(rec[nvr::kRelay], own[nvr::kRelay]);
  EXPECT_EQ(rec[nvr::kSkew], own[nvr::kSkew]);

  for (EepromContent bad : {EepromContent::kBadSum, EepromContent::kErased}) {
    attach(bad);
    velk_set_nvr(*d, default_nvr[5]);
    // A bad checksum and an erased memory end the same way: the read returns 0 and all 128 bytes
    // are the version's defaults, with nothing kept from the rejected content.
    EXPECT_EQ(velk_read_nvr(*d, rec), 0) << static_cast<int>(bad);
    EXPECT_EQ(std::memcmp(rec, defaults, 128), 0) << static_cast<int>(bad);
  }
}

TEST_P(LinkVsSim, EmptyPortAnswersAllOnes) {
  // No unit sits at this base, so every protocol shifts in ones and the results differ only in how
  // many bits they keep.
  use_port(0x278);
  EXPECT_EQ(query(0x40), 255);
  EXPECT_EQ(ee_read(*d, 3), 0xFFFF);
  EXPECT_EQ(read_trace_address(*d), hw() >= 6 ? 0x7FFF : 0x3FFF);
}

// A status read while a capture runs moves the virtual clock on: to the
// end of a capture that will end, by 10 ms for one that never triggers.
TEST_P(LinkVsSim, StatusReadsMoveTheClockThroughACapture) {
  load();
  write_trace_address(*d, 100);
  write_trigger_threshold(*d);
  ASSERT_TRUE(unit->engine().running());
  // With the settings from load() the capture needs no trigger, so a single status read carries
  // the clock to its end and finds the done bit set.
  EXPECT_EQ(inportb_status(), 0x80) << "free running: done at the first look";

  // A delay count of 1 makes the capture wait for a trigger that never comes. The array has to be
  // loaded again for the new count to take effect.
  cb().lca_delay_count = cb().delay_count = 1;
  ASSERT_EQ(configure_lca(*d), 1);
  write_trace_address(*d, 100);
  write_trigger_threshold(*d);
  ASSERT_TRUE(unit->engine().running());
  const uint64_t t0 = clock.now_ns();
  EXPECT_EQ(inportb_status(), 0);
  EXPECT_EQ(inportb_status(), 0);
  // Each of the two reads costs one idle step plus the bus cycle of the read itself. A polling
  // loop therefore always moves time forward and can reach its timeout.
  EXPECT_EQ(clock.now_ns() - t0, 2 * (sim::kIdleCaptureStepNs + sim::kBusCycleNs));
}

}  // namespace
}  // namespace velk
