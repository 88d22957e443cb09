#include "config_stream.h"

#include "lines.h"
#include "microcontroller.h"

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

}  // namespace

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

}  // namespace velk
