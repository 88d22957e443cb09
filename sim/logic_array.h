// The unit's logic array as the data register drives it and the status
// register shows it: the configuration-stream receiver, the serial register
// link, the trace-address and threshold registers, the memory-word stream,
// and the glue to the capture engine.
//
// Configuration. The microcontroller's 0x10 clears the array (unconfigured,
// any capture stopped) and arms the receiver; from then on each falling
// edge of data bit 7 takes one bit, the complement of data bit 6, most
// significant bit of byte 0 first. With the 14832nd bit the stream is
// checked and decoded (decode_lca_stream); the array is configured when it
// is accepted. An array that is not configured leaves status bits 4 to 7
// floating high, so every read of it gives ones.
//
// Serial link (configured array; rising edges of data bit 7 with bits 4 and
// 5 clear). A rising edge with the frame line (bit 3) set takes a bit (bit
// 6) and opens or continues a frame; one with the frame clear takes the
// last bit of an open frame and closes it, and is no bit at all while no
// frame is open. The first four bits are the command, most significant
// first:
// - 8: 7 threshold bits; 10: the trace address, 13 bits (versions 3 to 5)
//   or 15 bits. A write frame whose length does not fit its command changes
//   nothing (it is counted as a framing error).
// - 11: the trace address is shifted out on status bit 7, most significant
//   first, 14 bits (the top one 0) on versions 3 to 5, else 16 (the top one,
//   past the 15-bit register, reads 1). The first bit is presented as soon
//   as the command's last bit is clocked, each later one after one more
//   clock.
// - A frame pulse with the clock low throughout and no frame open, right
//   after a threshold frame, starts the capture with the trace address and
//   threshold as they stand (the threshold trailer).
// - The clock falling with the frame clear and bit 6 set while no frame is
//   open stops the capture (the stop sequence 0xC0, 0x40); the trace
//   address register keeps where it stopped.
// - A write of the trace address during a capture ends the capture first.
//
// Memory words. While data bit 4 or 5 is set, status bits 4 to 7 show the
// word latch instead of the done and serial lines. A rising edge of bit 7
// with bit 4 set loads the word at the trace address and advances the
// address modulo the memory depth; one with bit 5 set shifts the latch.
// Status bit 4 carries word bits 3 to 0, bit 5 bits 7 to 4, bit 6 bits 11
// to 8 and bit 7 bits 15 to 12, most significant first.
//
// Otherwise status bit 7 is the capture engine's done flag, or the serial
// data while a read is shifting; bits 4 to 6 read 0.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "port/clock.h"
#include "capture.h"
#include "lca_config.h"
#include "description.h"

namespace velk::sim {

struct LoadCounters {
  uint32_t attempts = 0;  // 0x10 commands
  uint32_t refused = 0;   // attempts answered "not ready"
  uint32_t streams = 0;   // complete streams received
  uint32_t accepted = 0;
  uint32_t rejected = 0;  // by the decoder, a fault switch, or cut short
};

class LogicArray {
 public:
  LogicArray(unsigned hw_version, CaptureEngine& engine, const FrontEnd& front_end,
             Faults& faults, Clock& clock);

  // A write of the data register.
  void data(uint8_t before, uint8_t after);
  // Status bits 4 to 7, given the data register's value.
  uint8_t status_lines(uint8_t data_register) {
    if (!configured_) return 0xF0;
    if (data_register & kMemorySelect) return nibbles_[phase_];
    if (reading_) return out_bit_ ? 0x80 : 0x00;
    return engine_.done(clock_.now_ns()) ? 0x80 : 0x00;
  }

  // The microcontroller's configuration handshake.
  void begin_configuration();
  uint8_t configuration_state();

  bool configured() const { return configured_; }
  const std::optional<LcaSettings>& settings() const { return settings_; }
  const LoadCounters& load_counters() const { return counters_; }
  // The bits received since the last 0x10 (complete or not).
  const std::vector<uint8_t>& received_stream() const { return stream_; }
  uint32_t received_bits() const { return stream_bits_; }

  // The trace-address register as a read reports it (the engine's address
  // during a capture), within the register's width.
  uint32_t trace_address() const;
  uint8_t threshold() const { return threshold_; }
  bool threshold_written() const { return threshold_written_; }
  uint32_t memory_depth() const { return depth_; }
  uint32_t write_bits() const { return write_bits_; }
  uint32_t read_bits() const { return read_bits_; }

  uint32_t captures_started() const { return starts_; }
  uint32_t captures_stopped() const { return stops_; }
  uint32_t framing_errors() const { return framing_errors_; }
  uint64_t words_loaded() const { return words_loaded_; }

  // Answer codes of the configuration state query.
  static constexpr uint8_t kStateConfigured = 0x00;
  static constexpr uint8_t kStateReady = 0x01;
  static constexpr uint8_t kStateRejected = 0x02;

 private:
  static constexpr uint8_t kFrame = 0x08;
  static constexpr uint8_t kLoadWord = 0x10;
  static constexpr uint8_t kShiftWord = 0x20;
  static constexpr uint8_t kMemorySelect = kLoadWord | kShiftWord;
  static constexpr uint8_t kSerialData = 0x40;
  static constexpr uint8_t kClockLine = 0x80;

  void config_bit(bool bit);
  void finish_stream();
  void serial_bit(uint8_t value);
  void command_complete();
  void close_frame();
  void load_word();
  void start_capture();
  void stop_capture();
  void end_capture_for_write();

  const unsigned hw_;
  const uint32_t depth_;
  const uint32_t write_bits_, read_bits_;
  // The later boards' 16-bit read shifts out a 1 past the 15-bit register.
  const bool top_bit_reads_one_;
  CaptureEngine& engine_;
  const FrontEnd& front_end_;
  Faults& faults_;
  Clock& clock_;

  bool configured_ = false;
  std::optional<LcaSettings> settings_;

  // Configuration receiver.
  bool receiving_ = false;
  bool refused_ = false;       // the current attempt was refused
  bool doomed_ = false;        // the current attempt will be rejected
  std::vector<uint8_t> stream_;
  uint32_t stream_bits_ = 0;
  LoadCounters counters_;

  // Serial link.
  bool frame_open_ = false;
  bool pulse_pending_ = false;  // frame raised with the clock low, no clock since
  bool after_threshold_ = false;
  unsigned frame_bits_ = 0;
  unsigned command_ = 0;
  uint32_t shift_ = 0;
  bool reading_ = false;
  uint32_t out_value_ = 0;
  int out_pos_ = 0;
  bool out_bit_ = false;

  uint32_t address_ = 0;
  uint8_t threshold_ = 0;
  bool threshold_written_ = false;

  // Memory-word latch: status bits 4 to 7 for each shift phase.
  std::array<uint8_t, 5> nibbles_{};
  unsigned phase_ = 0;

  uint32_t starts_ = 0, stops_ = 0, framing_errors_ = 0;
  uint64_t words_loaded_ = 0;
};

}  // namespace velk::sim
