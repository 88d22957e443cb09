#include "commands.h"
#include "link/logic_array.h"
#include "link/microcontroller.h"
#include "geometry.h"
#include "images/loader.h"
#include "velkmath.h"

namespace velk {

namespace {

// The forced capture: both channels at timebase 2, untriggered, no
// averaging, ten samples read back from 35 words before the stop address.
constexpr uint8_t kSingleWordsPerSample = 2;
constexpr uint8_t kSingleChannels = 2;
constexpr int32_t kSingleReadOffset = -35;
constexpr uint32_t kSingleStartBack = 45;
constexpr uint32_t kSingleSamples = 10;

bool front_end_differs(const ControlBlock& cb) {
  return cb.range[0] != cb.pic_range[0] || cb.range[1] != cb.pic_range[1] ||
         cb.dc[0] != cb.pic_dc[0] || cb.dc[1] != cb.pic_dc[1] || cb.channels != cb.pic_channels;
}

// Polls the done bit until it comes or the wait's bound runs out.
bool wait_for_done(Driver& d, const SingleWaitBound& bound) {
  Clock& clock = d.delay.clock();
  const uint64_t deadline = clock.now_ns() + bound.ns;
  for (uint64_t polls = 0; polls < bound.polls; ++polls) {
    velk_driver_ready(d);
    if (d.cb.ok != 0) return true;
    if (clock.now_ns() >= deadline) break;
  }
  return false;
}

}  // namespace

void velk_driver_get_single(Driver& d) {
  ControlBlock& cb = d.cb;
  cb.timebase = kSingleTimebase;
  cb.words_per_sample = kSingleWordsPerSample;
  cb.channels = kSingleChannels;
  cb.oversample = 1;
  const uint8_t saved_mux = cb.mux;
  cb.mux = 0;
  cb.trigger_enabled = 0;
  cb.delay_count = 0;

  const uint32_t depth = cb.memory_depth;
  const uint32_t trigger_address = modu32u32(
      static_cast<uint32_t>(muldivs32s16(static_cast<int32_t>(depth), 3, 2)) - kSingleStartBack,
      depth);
  cb.trigger_address = trigger_address;
  cb.read_offset = kSingleReadOffset;

  const bool reload = lca_configure_required(d) != 0;
  if (reload) {
    configure_lca(d);  // a failed load is not reported; the capture still starts
    set_signal_generator(d);
  }
  if (reload || front_end_differs(cb)) {
    write_pic_ports(d);
    set_signal_generator(d);
  }
  if (reload) set_led(d, 1);

  write_trace_address(d, trigger_address);
  write_trigger_threshold(d);
  cb.running = 1;

  const SingleWaitBound bound =
      single_wait_bound(static_cast<int16_t>(get_u16(&cb.nvr[nvr::kMinPeriod])), depth);
  const bool done = wait_for_done(d, bound);

  halt_capture(d);
  cb.stop_address = read_trace_address(d);
  cb.running = 0;

  if (!done) {
    // A unit that never reports the capture complete: no reading.
    cb.ok = 0;
    cb.single_values[0] = 0;
    cb.single_values[1] = 0;
    cb.mux = saved_mux;
    return;
  }

  // The four-channel unit's readout converts nothing: its reading stays 0.
  int16_t values[2 * kSingleSamples] = {};
  velk_driver_get_values(d, values, values + kSingleSamples, kSingleSamples);
  for (unsigned ch = 0; ch < 2; ++ch) {
    int32_t total = 0;
    for (uint32_t i = 0; i < kSingleSamples; ++i) total += values[ch * kSingleSamples + i];
    cb.single_values[ch] =
        static_cast<int16_t>(muldivs32s16(total, 1, static_cast<int32_t>(kSingleSamples)));
  }
  cb.mux = saved_mux;
}

}  // namespace velk
