#include "loader.h"

#include "link/hw_version.h"
#include "link/lines.h"
#include "link/logic_array.h"
#include "link/microcontroller.h"
#include "builders.h"

namespace velk {

namespace {

// The microcontroller pulls the array's PROGRAM line and waits for it to
// clear its configuration memory: about 0.19 s, then 4.8 ms before asking
// whether the array is ready.
constexpr uint16_t kClearWait = 40000;
constexpr uint16_t kReadyWait = 1000;

// During the stream the array samples the configuration clock's falling
// edge; the data line carries the complement of the configuration bit.
using lines::kConfigClock;
using lines::kConfigDataLow;

constexpr int kAttempts = 3;

}  // namespace

int lca_configure_required(Driver& d) {
  ControlBlock& cb = d.cb;
  const uint8_t delay_count = cb.delay_count;
  const int16_t lca_delay_count = static_cast<int16_t>(cb.lca_delay_count);
  const uint8_t channels = cb.channels;
  const uint8_t timebase = cb.timebase;
  const uint8_t trigger_channel = cb.trigger_channel;
  const uint8_t trigger_direction = cb.trigger_direction;
  const uint8_t mux = cb.mux;

  const bool changed = delay_count != lca_delay_count || channels != cb.lca_channels ||
                       timebase != cb.lca_timebase || trigger_channel != cb.lca_trigger_channel ||
                       trigger_direction != cb.lca_trigger_direction || mux != cb.lca_mux;
  if (!changed && lca_configured(d) == 1) return 0;

  // The copies take the new settings before any load is tried, so a load
  // that fails leaves them describing what the array does not hold; the
  // next check then finds the array by its failed loopback.
  cb.lca_channels = channels;
  cb.lca_delay_count = delay_count;
  cb.lca_timebase = timebase;
  cb.lca_trigger_channel = trigger_channel;
  cb.lca_trigger_direction = trigger_direction;
  cb.lca_mux = mux;
  return 1;
}

int configure_lca(Driver& d) {
  uint8_t stream[kLcaStreamBytes];
  make_lca_program(d, stream);
  int result = 0;
  for (int attempt = 0; attempt < kAttempts && result == 0; ++attempt)
    result = lca_write_config(d, stream);
  return result;
}

int lca_write_config(Driver& d, const uint8_t* stream) {
  write_to_pic(d, pic::kQueryFirmware);
  d.cb.pic_version = static_cast<uint8_t>(read_pic(d));

  write_to_pic(d, pic::kBeginConfig);
  d.small_delay(kClearWait);
  write_to_pic(d, pic::kConfigState);
  d.small_delay(kReadyWait);
  // 0: the array has not come out of its clearing and would drop the stream.
  if (read_pic(d) == 0) return 0;

  const uint16_t base = d.cb.port_base;
  d.outportb(base, kConfigClock | kConfigDataLow);
  for (unsigned k = 0; k < kLcaStreamBytes; ++k) {
    const uint8_t byte = stream[k];
    for (int bit = 7; bit >= 0; --bit) {
      const uint8_t data = ((byte >> bit) & 1u) ? 0 : kConfigDataLow;
      d.outportb(base, kConfigClock | data);
      d.outportb(base, data);
    }
  }

  // 0 now: the array took the whole stream and started up.
  write_to_pic(d, pic::kConfigState);
  return read_pic(d) == 0 ? 1 : 0;
}

int lca_configured(Driver& d) {
  // The four-channel unit's pattern has the two low bits set already, which
  // it sets on every address: otherwise an unchanged configuration would be
  // reloaded at every run.
  const uint16_t pattern = hw_info(d.cb.hw_version).configured_pattern;
  write_trace_address(d, pattern);
  return read_trace_address(d) == pattern ? 1 : 0;
}

}  // namespace velk
