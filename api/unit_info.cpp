// Describing the current unit to a client: what it is, the ranges, channel
// modes and timebases it takes, its calibration record and the library's
// version. Everything is read from what the open left in the control block
// and from the library's table of versions; nothing is sent to the daemon
// and nothing in the block is written.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core.h"
#include "settings_rules.h"
#include "unit_table.h"
#include "velk_version.h"
#include "velkapi.h"

namespace {

using velk::ControlBlock;

// The public numbers are the wire's.
static_assert(VELK_BUFFER_VALUES == velk::kBufferValues);
static_assert(VELK_MAX_SAMPLES_ONE_CHANNEL == velk::kBufferValues);
static_assert(VELK_MAX_SAMPLES_TWO_CHANNELS == velk::kBufferValues / 2);
static_assert(VELK_CALIBRATION_BYTES == velk::kNvrSize);
static_assert(VELK_DEFAULT_KEY == velk::kDefaultKey);
// describe compares the block's status with a public code directly, which holds only while these
// pairs are equal.
static_assert(int{VELK_STATUS_OPENED} == int{velk::kStatusOpened});
static_assert(int{VELK_STATUS_BAD_PORT} == int{velk::kStatusBadPort});
static_assert(int{VELK_STATUS_BAD_HW_VERSION} == int{velk::kStatusBadHwVersion});
static_assert(int{VELK_STATUS_BAD_FIRMWARE} == int{velk::kStatusBadPicVersion});
static_assert(int{VELK_STATUS_NOT_LOADED} == int{velk::kStatusLcaNotLoaded});
static_assert(int{VELK_STATUS_LOOPBACK_FAILED} == int{velk::kStatusLoopbackFailed});
static_assert(int{VELK_STATUS_DEFAULT_CALIBRATION} == int{velk::kStatusBadRecord});
static_assert(int{VELK_STATUS_NO_ANSWER} == int{velk::kStatusNoAnswer});
static_assert(int{VELK_STATUS_BLOCK_SIZE} == int{velk::kStatusBadBlockSize});
static_assert(int{VELK_STATUS_NO_PORT_ACCESS} == int{velk::kStatusNoPortAccess});
// rows_sound keeps each row's channel_modes within the same size, so no mode a unit takes reaches
// this maximum.
static_assert(VELK_CHANNEL_MODES_MAX == velk::api::kChannelsInMode.size());

// The current unit's block when that unit is open in this process, else
// null.
const ControlBlock* open_block() {
  const ControlBlock* cb = velk::api::read_block();
  if (cb == nullptr) return nullptr;
  const uint16_t port = cb->port;
  // The range test has to come before the shift below, since port 0 would shift by -1. Port 1 is
  // bit 0 of open_units and port 3 is bit 2.
  if (port < VELK_PORT_MIN || port > VELK_PORT_MAX) return nullptr;
  if ((velk::api::state().open_units & (1u << (port - 1))) == 0) return nullptr;
  return cb;
}

// Printable text of `n` record bytes, unprintable ones as '.', up to the
// first '?' (the record's padding) when `padded`.
void record_text(char* out, const uint8_t* bytes, std::size_t n, bool padded) {
  // k outlives the loop so that the terminator lands right after the last character written. The
  // caller's buffer therefore needs n + 1 bytes.
  std::size_t k = 0;
  for (; k < n; ++k) {
    const uint8_t b = bytes[k];
    if (padded && b == '?') break;
    out[k] = (b >= 0x20 && b < 0x7f) ? static_cast<char>(b) : '.';
  }
  out[k] = '\0';
}

// Expects a full record of VELK_CALIBRATION_BYTES at r and leaves c.defaults to describe, which
// takes it from the block's status.
void decode_record(const uint8_t* r, velk_calibration& c) {
  namespace nvr = velk::nvr;
  std::memcpy(c.raw, r, VELK_CALIBRATION_BYTES);
  c.format = static_cast<int8_t>(r[nvr::kFormat]);
  record_text(c.maker, &r[nvr::kMakerMark], 2, false);
  record_text(c.model, &r[nvr::kModel], 5, true);
  c.resolution_bits = r[nvr::kResolution];
  c.channel_count = r[nvr::kChannelCount];
  c.memory_kwords = velk::get_u16(&r[nvr::kMemorySize]);
  c.interleave = r[nvr::kInterleave] != 0;
  c.interleave_skew = static_cast<int8_t>(r[nvr::kSkew]);
  c.relays = r[nvr::kRelay] != 0;
  // Signed, as choose_timebase reads it: stored bytes of 0xFFFF come out as -1, for which the
  // exact interval is 0.
  c.min_period_ns = static_cast<int16_t>(velk::get_u16(&r[nvr::kMinPeriod]));
  for (unsigned ch = 0; ch < 2; ++ch) {
    for (unsigned i = 0; i < VELK_RANGE_COUNT; ++i) {
      c.gains[ch][i] = velk::get_u16(&r[nvr::gain_at(ch, i)]);
      c.offsets[ch][i] = static_cast<int16_t>(velk::get_u16(&r[nvr::offset_at(ch, i)]));
    }
  }
}

template <std::size_t N>
void copy_text(char (&out)[N], const char* text) {
  // N comes from the destination array itself. strncpy fills the rest with zeros but adds no
  // terminator when the text has N - 1 characters or more, hence the line after it.
  std::strncpy(out, text, N - 1);
  out[N - 1] = '\0';
}

// The row must be the one for cb.hw_version. The size, status and port fields are left to
// velk_get_unit_info.
void describe(const ControlBlock& cb, const velk::api::UnitRow& row, velk_unit_info& info) {
  info.hw_version = cb.hw_version;
  copy_text(info.variant, row.variant);
  copy_text(info.product_name, row.product_name);
  info.product = cb.product;
  info.microcontroller_version = cb.pic_version;
  info.port_base = cb.port_base;
  info.converter_bits = row.converter_bits;
  info.channels = row.channels;
  info.full_scale = row.full_scale;
  info.sample_min = row.lowest_sample;
  info.sample_max = row.full_scale;
  info.reads_samples = row.reads_samples;
  info.lowest_range = row.lowest_range;
  info.range_count = 0;
  // The list is packed from position 0, so a position is not a range index: with lowest_range 2,
  // ranges_mv[0] is the 50 mV of index 2. Adding lowest_range gives the index.
  for (unsigned i = row.lowest_range; i < VELK_RANGE_COUNT; ++i) {
    info.ranges_mv[info.range_count++] = velk::api::kRangeMillivolts[i];
  }
  info.channel_modes = row.channel_modes;
  info.highest_trigger_source = row.highest_trigger_source;
  info.memory_depth = cb.memory_depth;
  // Words per sample as velk_set_timebase sets them for each mode, free
  // running.
  ControlBlock probe = cb;
  // With the trigger off, a word-per-channel unit needs one word in modes 0 and 1 and two in mode
  // 2, so 32768 words of memory give depths of 32768, 32768 and 16384.
  probe.trigger_enabled = 0;
  for (uint8_t mode = 0; mode < row.channel_modes; ++mode) {
    probe.channels = mode;
    // Any timebase would do here, because choose_timebase fills in words_per_sample before it
    // checks the limit.
    const uint8_t words = velk::api::choose_timebase(probe, 0).words_per_sample;
    info.depth[mode] = words ? cb.memory_depth / words : 0;
  }
  decode_record(cb.nvr, info.calibration);
  info.calibration.defaults = cb.status == VELK_STATUS_DEFAULT_CALIBRATION;
}

}  // namespace

extern "C" {

// The client sets info->size before the call. The answer is built in a local struct and cut to
// that size, so a client with a shorter struct is not written past its end. A return of 0 can
// still come with a status and port filled in.
VELK_API int32_t velk_get_unit_info(velk_unit_info* info) {
  if (info == nullptr || info->size < sizeof info->size) return 0;
  const uint32_t room = info->size;
  velk_unit_info full{};
  full.status = velk_get_status();
  const ControlBlock* any = velk::api::read_block();
  full.port = any ? any->port : 0;
  const ControlBlock* cb = open_block();
  // known_row rather than unit_row: a version outside the table must not be described with the
  // fallback rules.
  const velk::api::UnitRow* row = cb ? velk::api::known_row(cb->hw_version) : nullptr;
  if (cb != nullptr && row != nullptr) {
    describe(*cb, *row, full);
  } else if (full.status == VELK_STATUS_OPENED || full.status == VELK_STATUS_DEFAULT_CALIBRATION) {
    // The open's own code says the unit opened; it was closed since.
    full.status = VELK_STATUS_NOT_OPENED;
  }
  const bool opened = cb != nullptr && row != nullptr;
  // The size handed back is the number of bytes filled in; a larger client struct keeps its own
  // bytes beyond that.
  full.size = static_cast<uint32_t>(std::min<std::size_t>(room, sizeof full));
  if (!opened) {
    // Only size, status and port.
    full.size = std::min<uint32_t>(full.size, offsetof(velk_unit_info, hw_version));
  }
  std::memcpy(info, &full, full.size);
  return opened ? 1 : 0;
}

// Returns how many timebases the mode takes, even when out is null or n is too small, so a client
// can ask for the count first and then pass an array of that length.
VELK_API int32_t velk_list_timebases(int32_t channels, velk_timebase* out, int32_t n) {
  const ControlBlock* cb = open_block();
  if (cb == nullptr) return 0;
  // Cut to 16 bits as in velk_set_channels: -1 becomes 65535 and is refused.
  const auto mode = static_cast<uint16_t>(channels);
  if (mode >= velk::api::unit_row(cb->hw_version).channel_modes) return 0;
  // What velk_set_channels and velk_set_timebase would leave, worked out on
  // a copy: the block itself stays as it is.
  ControlBlock probe = *cb;
  probe.channels = static_cast<uint8_t>(mode);
  const uint32_t buffer = velk::api::buffer_limit(probe.channels);
  int32_t count = 0;
  for (uint16_t tb = 0; tb < VELK_TIMEBASES_MAX; ++tb) {
    const velk::api::TimebaseChoice choice = velk::api::choose_timebase(probe, tb);
    if (!choice.accepted) continue;
    if (out != nullptr && count < n) {
      // max_samples reads mux and words_per_sample from a block, so the choice is stored in a copy
      // made for this timebase alone.
      ControlBlock set = probe;
      velk::api::store_timebase(set, choice);
      velk_timebase& entry = out[count];
      // The index to pass to velk_set_timebase, not choice.timebase, which may include the row's
      // offset: on version 7 index 0 becomes array timebase 1.
      entry.timebase = tb;
      entry.interleaved = choice.mux != 0;
      entry.interval_ns = choice.exact_interval_ns;
      // May differ from the exact interval: period 1200 at array timebase 18 with oversampling 16,
      // one word and no interleaving is 5033164800 ns, which wraps to 738197504.
      entry.reported_ns = choice.interval_ns;
      // Memory and readout buffer each set a bound, and the smaller one counts.
      entry.max_samples =
          std::min<int32_t>(velk::api::max_samples(set), static_cast<int32_t>(buffer));
    }
    ++count;
  }
  return count;
}

// Needs no open unit. As in velk_get_unit_info, the client sets size first, and a size too small
// to hold that field itself leaves the struct untouched.
VELK_API int32_t velk_get_limits(velk_limits* limits) {
  if (limits == nullptr || limits->size < sizeof limits->size) return 0;
  velk_limits full{};
  full.size = static_cast<uint32_t>(std::min<std::size_t>(limits->size, sizeof full));
  full.buffer_values = VELK_BUFFER_VALUES;
  full.max_samples_one_channel = VELK_MAX_SAMPLES_ONE_CHANNEL;
  full.max_samples_two_channels = VELK_MAX_SAMPLES_TWO_CHANNELS;
  full.channel_modes_max = VELK_CHANNEL_MODES_MAX;
  full.range_count = VELK_RANGE_COUNT;
  // Starts at index 0 whatever the unit, so here the position is the range index.
  for (std::size_t i = 0; i < VELK_RANGE_COUNT; ++i) {
    full.ranges_mv[i] = velk::api::kRangeMillivolts[i];
  }
  full.oversample_min = VELK_OVERSAMPLE_MIN;
  full.oversample_max = VELK_OVERSAMPLE_MAX;
  full.trigger_delay_min = VELK_TRIGGER_DELAY_MIN;
  full.trigger_delay_max = VELK_TRIGGER_DELAY_MAX;
  full.generator_min_hz = VELK_GENERATOR_MIN_HZ;
  full.generator_max_hz = VELK_GENERATOR_MAX_HZ;
  full.timebases_max = VELK_TIMEBASES_MAX;
  full.gain_one = VELK_GAIN_ONE;
  full.calibration_bytes = VELK_CALIBRATION_BYTES;
  full.port_min = VELK_PORT_MIN;
  full.port_max = VELK_PORT_MAX;
  full.default_key = VELK_DEFAULT_KEY;
  std::memcpy(limits, &full, full.size);
  return 1;
}

VELK_API const char* velk_version(void) { return VELK_VERSION; }

}  // extern "C"
