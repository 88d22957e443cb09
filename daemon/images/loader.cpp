#include "loader.h"

#include "builders.h"
#include "link/config_stream.h"
#include "link/hw_version.h"
#include "link/logic_array.h"

namespace velk {

namespace {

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
  // No image that may go to this unit: nothing is sent, the load fails.
  if (!make_lca_program(d, stream)) return 0;
  int result = 0;
  for (int attempt = 0; attempt < kAttempts && result == 0; ++attempt)
    result = lca_write_config(d, stream);
  return result;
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
