// The shared segment: a 276-byte control block followed by 65536 signed
// 16-bit samples. This is a wire format between two separately built
// programs, so every field sits at a fixed offset with a fixed width.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace velk {

inline constexpr int32_t kDefaultKey = 8976;
inline constexpr uint16_t kBlockSize = 276;
inline constexpr std::size_t kBufferValues = 65536;
inline constexpr std::size_t kSegmentSize = 131348;
inline constexpr std::size_t kNvrSize = 128;

enum Command : uint16_t {
  kCmdOpen = 0,
  kCmdTest = 1,
  kCmdRun = 2,
  kCmdReady = 3,
  kCmdStop = 4,
  kCmdGetValues = 5,
  kCmdGetSingle = 6,
  kCmdClose = 7,
  kCmdIdle = 10,
};

enum Status : int16_t {
  kStatusOpened = 0,
  kStatusBadPort = 1,
  kStatusBadHwVersion = 2,
  kStatusBadPicVersion = 3,
  kStatusLcaNotLoaded = 4,
  kStatusLoopbackFailed = 5,
  kStatusBadRecord = 6,
  kStatusNoAnswer = 7,
  kStatusBadBlockSize = 8,
  kStatusNoPortAccess = 11,
  // A command other than open and close for a port that the daemon serving
  // now has not opened: the unit was opened by a daemon before it.
  kStatusNotOpened = 12,
  // The logic array's configuration data for the unit's hardware version is
  // not installed (or only the simulated unit's placeholder is, and the port
  // is real): the open ends after the identification, before the logic
  // array is sent anything.
  kStatusNoImages = 13,
};

struct ControlBlock {
  uint16_t block_size;            // 0x000
  uint16_t command;               // 0x002
  uint16_t port;                  // 0x004
  int16_t ok;                     // 0x006
  int16_t status;                 // 0x008
  uint8_t hw_version;             // 0x00A
  uint8_t pic_version;            // 0x00B
  uint16_t port_base;             // 0x00C
  uint16_t status_port;           // 0x00E
  uint16_t control_port;          // 0x010
  uint16_t test_mode;             // 0x012
  int16_t test_value;             // 0x014
  int16_t fixes[10];              // 0x016
  int16_t reserved;               // 0x02A
  uint8_t nvr[128];               // 0x02C
  uint32_t sample_count;          // 0x0AC
  uint8_t reserved_0b0[4];        // 0x0B0
  int16_t single_values[2];       // 0x0B4
  uint8_t reserved_0b8[8];        // 0x0B8
  uint32_t memory_depth;          // 0x0C0
  uint8_t mux;                    // 0x0C4
  uint8_t product;                // 0x0C5
  uint16_t delay_step;            // 0x0C6
  uint16_t trigger_lag;           // 0x0C8
  uint8_t channels;               // 0x0CA
  uint8_t range[2];               // 0x0CB
  uint8_t dc[2];                  // 0x0CD
  uint8_t timebase;               // 0x0CF
  uint8_t reserved_0d0[4];        // 0x0D0
  uint16_t oversample;            // 0x0D4
  uint8_t trigger_enabled;        // 0x0D6
  uint8_t trigger_channel;        // 0x0D7
  uint8_t trigger_direction;      // 0x0D8
  uint8_t lca_channels;           // 0x0D9
  int16_t trigger_delay;          // 0x0DA
  int16_t trigger_threshold;      // 0x0DC
  uint8_t delay_count;            // 0x0DE
  uint8_t signal_mode;            // 0x0DF
  uint8_t signal_divider;         // 0x0E0
  uint8_t lca_timebase;           // 0x0E1
  uint16_t lca_delay_count;       // 0x0E2
  uint8_t lca_trigger_channel;    // 0x0E4
  uint8_t lca_trigger_direction;  // 0x0E5
  uint8_t lca_mux;                // 0x0E6
  uint8_t pic_channels;           // 0x0E7
  uint8_t pic_range[2];           // 0x0E8
  uint8_t pic_dc[2];              // 0x0EA
  uint32_t trigger_address;       // 0x0EC
  int32_t read_offset;            // 0x0F0
  uint8_t reserved_0f4[4];        // 0x0F4
  uint32_t read_address;          // 0x0F8
  uint32_t stop_address;          // 0x0FC
  uint8_t running;                // 0x100
  uint8_t words_per_sample;       // 0x101
  uint8_t reserved_102[4];        // 0x102
  uint16_t overflow;              // 0x106
  uint8_t rapid;                  // 0x108
  uint8_t reserved_109;           // 0x109
  uint8_t pic_setup_a[5];         // 0x10A
  uint8_t pic_setup_b[5];         // 0x10F
};

struct Segment {
  ControlBlock block;
  int16_t buffer[kBufferValues];  // 0x114
};

static_assert(sizeof(ControlBlock) == kBlockSize);
static_assert(sizeof(Segment) == kSegmentSize);
static_assert(offsetof(Segment, buffer) == 0x114);
static_assert(offsetof(ControlBlock, block_size) == 0x000);
static_assert(offsetof(ControlBlock, command) == 0x002);
static_assert(offsetof(ControlBlock, port) == 0x004);
static_assert(offsetof(ControlBlock, ok) == 0x006);
static_assert(offsetof(ControlBlock, status) == 0x008);
static_assert(offsetof(ControlBlock, hw_version) == 0x00A);
static_assert(offsetof(ControlBlock, pic_version) == 0x00B);
static_assert(offsetof(ControlBlock, port_base) == 0x00C);
static_assert(offsetof(ControlBlock, status_port) == 0x00E);
static_assert(offsetof(ControlBlock, control_port) == 0x010);
static_assert(offsetof(ControlBlock, test_mode) == 0x012);
static_assert(offsetof(ControlBlock, test_value) == 0x014);
static_assert(offsetof(ControlBlock, fixes) == 0x016);
static_assert(offsetof(ControlBlock, reserved) == 0x02A);
static_assert(offsetof(ControlBlock, nvr) == 0x02C);
static_assert(offsetof(ControlBlock, sample_count) == 0x0AC);
static_assert(offsetof(ControlBlock, single_values) == 0x0B4);
static_assert(offsetof(ControlBlock, memory_depth) == 0x0C0);
static_assert(offsetof(ControlBlock, mux) == 0x0C4);
static_assert(offsetof(ControlBlock, product) == 0x0C5);
static_assert(offsetof(ControlBlock, delay_step) == 0x0C6);
static_assert(offsetof(ControlBlock, trigger_lag) == 0x0C8);
static_assert(offsetof(ControlBlock, channels) == 0x0CA);
static_assert(offsetof(ControlBlock, range) == 0x0CB);
static_assert(offsetof(ControlBlock, dc) == 0x0CD);
static_assert(offsetof(ControlBlock, timebase) == 0x0CF);
static_assert(offsetof(ControlBlock, oversample) == 0x0D4);
static_assert(offsetof(ControlBlock, trigger_enabled) == 0x0D6);
static_assert(offsetof(ControlBlock, trigger_channel) == 0x0D7);
static_assert(offsetof(ControlBlock, trigger_direction) == 0x0D8);
static_assert(offsetof(ControlBlock, lca_channels) == 0x0D9);
static_assert(offsetof(ControlBlock, trigger_delay) == 0x0DA);
static_assert(offsetof(ControlBlock, trigger_threshold) == 0x0DC);
static_assert(offsetof(ControlBlock, delay_count) == 0x0DE);
static_assert(offsetof(ControlBlock, signal_mode) == 0x0DF);
static_assert(offsetof(ControlBlock, signal_divider) == 0x0E0);
static_assert(offsetof(ControlBlock, lca_timebase) == 0x0E1);
static_assert(offsetof(ControlBlock, lca_delay_count) == 0x0E2);
static_assert(offsetof(ControlBlock, lca_trigger_channel) == 0x0E4);
static_assert(offsetof(ControlBlock, lca_trigger_direction) == 0x0E5);
static_assert(offsetof(ControlBlock, lca_mux) == 0x0E6);
static_assert(offsetof(ControlBlock, pic_channels) == 0x0E7);
static_assert(offsetof(ControlBlock, pic_range) == 0x0E8);
static_assert(offsetof(ControlBlock, pic_dc) == 0x0EA);
static_assert(offsetof(ControlBlock, trigger_address) == 0x0EC);
static_assert(offsetof(ControlBlock, read_offset) == 0x0F0);
static_assert(offsetof(ControlBlock, read_address) == 0x0F8);
static_assert(offsetof(ControlBlock, stop_address) == 0x0FC);
static_assert(offsetof(ControlBlock, running) == 0x100);
static_assert(offsetof(ControlBlock, words_per_sample) == 0x101);
static_assert(offsetof(ControlBlock, overflow) == 0x106);
static_assert(offsetof(ControlBlock, rapid) == 0x108);
static_assert(offsetof(ControlBlock, pic_setup_a) == 0x10A);
static_assert(offsetof(ControlBlock, pic_setup_b) == 0x10F);

// The command word is the only hand-over between the two processes: one
// aligned 16-bit access each way. The writer publishes it after every other
// field (release); the reader takes it before looking at any field (acquire).
static_assert(std::atomic_ref<uint16_t>::required_alignment <= alignof(uint16_t));
static_assert(std::atomic_ref<uint16_t>::is_always_lock_free);

inline uint16_t load_command(const ControlBlock& cb) {
  return std::atomic_ref<uint16_t>(const_cast<uint16_t&>(cb.command))
      .load(std::memory_order_acquire);
}

inline void store_command(ControlBlock& cb, uint16_t code) {
  std::atomic_ref<uint16_t>(cb.command).store(code, std::memory_order_release);
}

// The daemon's end of a command: idle, but only over the command it took.
// A word that holds something else by now was written by a client that did
// not wait for idle; that command is the next one, not to be wiped. False
// when the word was left as it was.
inline bool finish_command(ControlBlock& cb, uint16_t taken) {
  uint16_t expected = taken;
  return std::atomic_ref<uint16_t>(cb.command)
      .compare_exchange_strong(expected, kCmdIdle, std::memory_order_acq_rel,
                               std::memory_order_acquire);
}

// Calibration record layout (byte offsets inside nvr[]). Multi-byte fields
// are little-endian.
namespace nvr {
inline constexpr std::size_t kChecksum = 0;
inline constexpr std::size_t kMakerMark = 2;
inline constexpr std::size_t kFormat = 4;
inline constexpr std::size_t kInterleave = 5;
inline constexpr std::size_t kChannelCount = 6;
inline constexpr std::size_t kModel = 7;
inline constexpr std::size_t kOffsets = 12;  // + 22 * channel + 2 * range
inline constexpr std::size_t kGains = 56;    // + 22 * channel + 2 * range
inline constexpr std::size_t kMemorySize = 100;
inline constexpr std::size_t kRelay = 110;
inline constexpr std::size_t kSkew = 111;
inline constexpr std::size_t kResolution = 113;
inline constexpr std::size_t kMinPeriod = 114;

inline constexpr std::size_t offset_at(unsigned channel, unsigned range) {
  return kOffsets + 22 * channel + 2 * range;
}
inline constexpr std::size_t gain_at(unsigned channel, unsigned range) {
  return kGains + 22 * channel + 2 * range;
}
}  // namespace nvr

inline uint16_t get_u16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline void put_u16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace velk
