#include "commands.h"
#include "link/hw_version.h"
#include "link/logic_array.h"
#include "link/microcontroller.h"
#include "link/lpt.h"
#include "images/image_set.h"
#include "images/loader.h"
#include "calibration/nvr.h"

namespace velk {

namespace {

constexpr uint8_t kNoAnswer = 255;
constexpr int kVersionQueries = 3;
constexpr uint8_t kRangeAfterOpen = 8;
// The open loads with timebase 1; afterwards the copy holds a value no
// timebase takes, so the first capture reloads with the client's settings.
constexpr uint8_t kLoadTimebase = 1;
constexpr uint8_t kNoTimebase = 255;

bool firmware_accepted(uint8_t v) { return v >= 0x3B && v <= 0x3E; }

void fail(ControlBlock& cb, Status code) {
  cb.ok = 0;
  cb.status = code;
}

// What the rest of the daemon derives from the version: product code and
// trace memory geometry. The readout takes its correction from the block's
// own version each time, so nothing of it is kept from the last open.
void fix_identity(Driver& d, uint8_t hw_version) {
  const HwVersion& row = hw_info(hw_version);
  d.cb.product = row.product;
  d.cb.memory_depth = row.memory_depth;
  d.cb.delay_step = row.delay_step;
  d.cb.trigger_lag = row.trigger_lag;
}

// Asks the microcontroller who it is; returns false (with the status set)
// when the unit cannot be used.
bool identify(Driver& d, uint8_t& hw) {
  ControlBlock& cb = d.cb;
  set_led(d, 1);
  hw = kNoAnswer;
  for (int attempt = 0; attempt < kVersionQueries; ++attempt) {
    write_to_pic(d, pic::kQueryHwVersion);
    hw = static_cast<uint8_t>(read_pic(d));
    if (hw != kNoAnswer) break;
    d.small_delay(5000);
  }
  cb.hw_version = hw;
  if (hw == kNoAnswer) {
    fail(cb, kStatusNoAnswer);
    return false;
  }
  if (hw < kLowestHwVersion || hw > kHighestHwVersion) {
    fail(cb, kStatusBadHwVersion);
    return false;
  }
  write_to_pic(d, pic::kQueryFirmware);
  const uint8_t firmware = static_cast<uint8_t>(read_pic(d));
  cb.pic_version = firmware;
  if (!firmware_accepted(firmware)) {
    fail(cb, kStatusBadPicVersion);
    return false;
  }
  return true;
}

// Loads the logic array and checks that its trace-address register echoes
// the version's pattern.
bool load_and_check(Driver& d, uint8_t hw_version) {
  ControlBlock& cb = d.cb;
  cb.range[1] = kRangeAfterOpen;
  cb.lca_timebase = kLoadTimebase;
  bool good = configure_lca(d) != 0;
  if (!good) {
    fail(cb, kStatusLcaNotLoaded);
  } else {
    const uint16_t pattern = hw_info(hw_version).open_pattern;
    write_trace_address(d, pattern);
    good = read_trace_address(d) == pattern;
    cb.ok = good ? 1 : 0;
    if (!good) cb.status = kStatusLoopbackFailed;
  }
  set_led(d, 0);
  cb.lca_timebase = kNoTimebase;
  return good;
}

}  // namespace

void velk_driver_open(Driver& d) {
  ControlBlock& cb = d.cb;
  cb.ok = 1;
  cb.status = kStatusOpened;
  if (cb.block_size != kBlockSize) {
    // Client and daemon disagree on the block: touch nothing else.
    cb.block_size = kBlockSize;
    fail(cb, kStatusBadBlockSize);
    return;
  }

  velk_set_nvr(d, default_nvr[5]);
  d.delay.calibrate_small_delay();

  bool good = false;
  uint16_t base = 0;
  const uint16_t port_number = cb.port;
  if (port_number >= 1 && port_number <= 3) base = get_lpt_base(port_number);
  if (base == 0) {
    fail(cb, kStatusBadPort);
  } else {
    cb.port_base = base;
    cb.status_port = static_cast<uint16_t>(base + 1);
    cb.control_port = static_cast<uint16_t>(base + 2);
    good = d.port.grant(base);
    if (!good) fail(cb, kStatusNoPortAccess);
  }
  if (good) d.outportb(base, 0);
  d.small_delay(1000);

  // The version the unit reports decides from here on; after a failure
  // before the identification the block's previous version stands.
  uint8_t hw_version = cb.hw_version;
  if (good) good = identify(d, hw_version);
  // Without the unit's own configuration data the logic array is sent
  // nothing: a guessed stream could configure it to drive lines it must not.
  if (good && !images_usable(d, hw_info(hw_version).lca.images)) {
    fail(cb, kStatusNoImages);
    good = false;
  }
  if (good) good = load_and_check(d, hw_version);
  if (good && velk_read_nvr(d, cb.nvr) == 0) cb.status = kStatusBadRecord;

  fix_identity(d, hw_version);
}

void velk_driver_test(Driver& d) {
  ControlBlock& cb = d.cb;
  const uint16_t mode = cb.test_mode;
  if (mode == 0) {
    set_led(d, cb.test_value);
  } else if (mode == 1) {
    const uint16_t pattern = hw_info(cb.hw_version).test_pattern;
    write_trace_address(d, pattern);
    cb.ok = read_trace_address(d) == pattern ? 1 : 0;
  }
}

}  // namespace velk
