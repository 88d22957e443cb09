#include "commands.h"
#include "geometry.h"
#include "lca_link.h"
#include "pic_link.h"
#include "velklca/loader.h"

namespace velk {

namespace {

// Data-register values that halt the capture: clock and data high, then
// the clock low with the frame clear, which no serial frame mistakes for a
// bit.
constexpr uint8_t kStopHigh = 192;
constexpr uint8_t kStopLow = 64;
constexpr uint8_t kCaptureDoneShift = 7;  // status bit 7

enum Rapid : uint8_t { kRapidOff = 0, kRapidRequested = 1, kRapidArmed = 2 };

}  // namespace

void velk_driver_run(Driver& d) {
  ControlBlock& cb = d.cb;
  CaptureSettings s{};
  s.sample_count = cb.sample_count;
  // A block in which no client chose a factor holds 0: one sample, as the
  // readout takes it, so the capture spans the words it will read.
  const uint16_t oversample = cb.oversample;
  s.oversample = oversample == 0 ? 1 : oversample;
  s.mux = cb.mux;
  s.words_per_sample = cb.words_per_sample;
  s.memory_size = get_u16(&cb.nvr[nvr::kMemorySize]);
  s.memory_depth = cb.memory_depth;
  s.delay_step = cb.delay_step;
  s.trigger_lag = cb.trigger_lag;
  s.timebase = cb.timebase;
  s.trigger_enabled = cb.trigger_enabled;
  s.trigger_delay = cb.trigger_delay;
  const CaptureGeometry g = capture_geometry(s);

  cb.ok = 1;
  cb.delay_count = g.delay_count;
  cb.trigger_address = g.trigger_address;
  cb.read_offset = g.read_offset;

  if (lca_configure_required(d) != 0) {
    const int loaded = configure_lca(d);
    cb.ok = static_cast<int16_t>(loaded);
    // A logic array that could not be loaded gets neither a trace address
    // nor a threshold, and the front end is left alone.
    if (loaded == 0) return;
  }

  // Rapid mode holds the front end, LED and generator as the arming run
  // left them; any value other than requested or armed counts as off.
  const uint8_t rapid = cb.rapid;
  if (rapid != kRapidArmed) {
    write_pic_ports(d);
    set_led(d, 1);
    set_signal_generator(d);
    if (rapid == kRapidRequested) cb.rapid = kRapidArmed;
  }

  write_trace_address(d, g.trigger_address);
  write_trigger_threshold(d);
  cb.running = 1;
}

void velk_driver_ready(Driver& d) {
  // On a port the daemon does not hold (a block never opened, or opened by
  // an earlier daemon process) the status line cannot be read; its refused
  // read of all ones would report a capture that never ran as complete.
  const uint16_t base = d.cb.port_base;
  if (!d.port.holds(base)) {
    d.cb.ok = 0;
    return;
  }
  d.cb.ok = static_cast<int16_t>(d.inportb(status_register(base)) >> kCaptureDoneShift);
}

void velk_driver_stop(Driver& d) {
  ControlBlock& cb = d.cb;
  const uint16_t base = cb.port_base;
  d.outportb(base, kStopHigh);
  d.outportb(base, kStopLow);
  cb.stop_address = read_trace_address(d);
  cb.running = 0;
  if (cb.rapid != kRapidArmed) set_led(d, 0);
}

// After a failed open, or in a block never opened, the daemon holds no
// access to the block's port: the port layer drops these writes.
void velk_driver_close(Driver& d) {
  if (d.cb.running != 0) velk_driver_stop(d);
  const uint16_t base = d.cb.port_base;
  d.outportb(base, 0);
}

}  // namespace velk
