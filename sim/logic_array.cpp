/*
 * Interprets each change of the data register as a configuration bit, a memory-word step, a serial
 * bit or a capture start or stop. begin_configuration arms the receiver, and finish_stream
 * produces the settings without which the other paths stay shut. Serial frames then set address_
 * and threshold_, which start_capture hands to the engine. A stop copies the engine's address back
 * into address_, from where load_word reads.
 */
#include "logic_array.h"

#include "models.h"

namespace velk::sim {

namespace {
constexpr unsigned kThresholdBits = 7;
constexpr unsigned kCommandBits = 4;
constexpr unsigned kCmdThreshold = 8;
constexpr unsigned kCmdWriteAddress = 10;
constexpr unsigned kCmdReadAddress = 11;
// Past the 15-bit register the 16-bit read shifts out a line that reads 1.
constexpr uint32_t kReadTopBit = 0x8000;
}  // namespace

// The engine, front end, faults and clock are held by reference and must outlive the array. A
// fault count changed later takes effect at the next begin_configuration.
LogicArray::LogicArray(unsigned hw_version, CaptureEngine& engine, const FrontEnd& front_end,
                       Faults& faults, Clock& clock)
    : hw_(hw_version),
      depth_(unit_model(hw_version).memory_kwords * 1024),
      write_bits_(unit_model(hw_version).later_generation ? 15 : 13),
      read_bits_(unit_model(hw_version).later_generation ? 16 : 14),
      top_bit_reads_one_(unit_model(hw_version).later_generation),
      engine_(engine),
      front_end_(front_end),
      faults_(faults),
      clock_(clock),
      stream_(kConfigStreamBytes, 0) {}

void LogicArray::data(uint8_t before, uint8_t after) {
  const bool rise = !(before & kClockLine) && (after & kClockLine);
  const bool fall = (before & kClockLine) && !(after & kClockLine);
  // Tested first: while a stream arrives, the other lines have no meaning of their own.
  if (receiving_) {
    if (fall) config_bit(!(after & kSerialData));
    return;
  }
  if (!configured_) return;

  if (after & kMemorySelect) {
    pulse_pending_ = false;
    // Loading wins if both select bits are set. Shifting stops at phase 4, whose nibble is 0, so
    // extra clocks stay inside nibbles_.
    if (rise) {
      after_threshold_ = false;
      if (after & kLoadWord) {
        load_word();
      } else if (phase_ < 4) {
        ++phase_;
      }
    }
    return;
  }
  if (rise) {
    pulse_pending_ = false;
    serial_bit(after);
    return;
  }
  if (fall && !frame_open_ && !(after & kFrame) && (after & kSerialData)) {
    stop_capture();
    return;
  }
  // With the clock low, 0x00 to 0x08 makes a pulse pending and 0x08 to 0x00 completes it; a rising
  // clock in between cancels it.
  if (!(after & kClockLine) && ((before ^ after) & kFrame)) {
    if (after & kFrame) {
      pulse_pending_ = !frame_open_;
    } else if (pulse_pending_) {
      // A frame pulse with no clock in it: the threshold trailer.
      pulse_pending_ = false;
      if (after_threshold_) start_capture();
      after_threshold_ = false;
    }
  }
}

void LogicArray::serial_bit(uint8_t value) {
  const bool bit = (value & kSerialData) != 0;
  const bool framed = (value & kFrame) != 0;
  if (!frame_open_) {
    if (!framed) return;  // no frame open: not a data bit
    frame_open_ = true;
    frame_bits_ = 0;
    command_ = 0;
    shift_ = 0;
    after_threshold_ = false;
  }
  // The closing bit counts too: a threshold frame has 11 clocks, ten with the frame line set and
  // the last with it clear.
  ++frame_bits_;
  if (frame_bits_ <= kCommandBits) {
    command_ = command_ << 1 | (bit ? 1u : 0u);
    if (frame_bits_ == kCommandBits) command_complete();
  } else if (reading_) {
    // A 16-bit read starts at position 15 and its last clock reaches -1, where the test below
    // avoids a negative shift.
    --out_pos_;
    out_bit_ = out_pos_ >= 0 && ((out_value_ >> out_pos_) & 1u);
  } else {
    shift_ = shift_ << 1 | (bit ? 1u : 0u);
  }
  if (!framed) close_frame();
}

void LogicArray::command_complete() {
  // Only a read must act before its frame ends; the writes wait for close_frame, which knows their
  // length.
  if (command_ != kCmdReadAddress) return;
  reading_ = true;
  // Latched once, so a running capture cannot change the address halfway through the read.
  out_value_ = trace_address();
  if (top_bit_reads_one_) out_value_ |= kReadTopBit;
  out_pos_ = static_cast<int>(read_bits_) - 1;
  out_bit_ = (out_value_ >> out_pos_) & 1u;
}

void LogicArray::close_frame() {
  const unsigned n = frame_bits_ > kCommandBits ? frame_bits_ - kCommandBits : 0;
  bool fits = frame_bits_ >= kCommandBits;
  if (fits) {
    switch (command_) {
      case kCmdThreshold:
        fits = n == kThresholdBits;
        if (fits) {
          threshold_ = static_cast<uint8_t>(shift_ & 0x7F);
          threshold_written_ = true;
          after_threshold_ = true;
        }
        break;
      case kCmdWriteAddress:
        fits = n == write_bits_;
        if (fits) {
          end_capture_for_write();
          // The mask wraps correctly only for a depth that is a power of two: with 8192 words,
          // 0x2001 becomes 1.
          address_ = shift_ & (depth_ - 1);
        }
        break;
      case kCmdReadAddress:
        fits = n == read_bits_;
        reading_ = false;
        out_bit_ = false;
        break;
      default:
        fits = false;
        break;
    }
  }
  if (!fits) ++framing_errors_;
  frame_open_ = false;
  frame_bits_ = 0;
}

uint32_t LogicArray::trace_address() const {
  // During a capture address_ still holds the start address, so the engine is asked instead.
  if (engine_.running()) return engine_.address() & (depth_ - 1);
  return address_;
}

void LogicArray::load_word() {
  const std::vector<uint16_t>& memory = engine_.memory();
  const uint32_t w = address_ < memory.size() ? memory[address_] : 0xFFFFu;
  address_ = (address_ + 1) & (depth_ - 1);
  // Each phase gathers one bit from each of the word's four nibbles: 0x8001 gives 0x80, 0, 0 and
  // 0x10.
  for (unsigned p = 0; p < 4; ++p) {
    nibbles_[p] = static_cast<uint8_t>(((w >> (3 - p)) & 1u) << 4 | ((w >> (7 - p)) & 1u) << 5 |
                                       ((w >> (11 - p)) & 1u) << 6 | ((w >> (15 - p)) & 1u) << 7);
  }
  nibbles_[4] = 0;
  phase_ = 0;
  ++words_loaded_;
}

void LogicArray::start_capture() {
  if (!settings_) return;
  engine_.start(address_, threshold_, *settings_, front_end_, clock_.now_ns());
  ++starts_;
}

void LogicArray::stop_capture() {
  after_threshold_ = false;
  ++stops_;
  if (!engine_.running()) return;
  engine_.stop(clock_.now_ns());
  address_ = engine_.address() & (depth_ - 1);
}

// Unlike stop_capture, this leaves address_ and the stop count alone.
void LogicArray::end_capture_for_write() {
  if (engine_.running()) engine_.stop(clock_.now_ns());
}

void LogicArray::begin_configuration() {
  ++counters_.attempts;
  end_capture_for_write();
  configured_ = false;
  settings_.reset();
  frame_open_ = reading_ = pulse_pending_ = after_threshold_ = out_bit_ = false;
  frame_bits_ = 0;
  stream_.assign(kConfigStreamBytes, 0);
  stream_bits_ = 0;
  refused_ = doomed_ = false;
  receiving_ = false;
  // A refused attempt does not use up a fail: with both counts at 1, the first attempt is refused
  // and the second rejected.
  if (faults_.refuse > 0) {
    --faults_.refuse;
    refused_ = true;
    ++counters_.refused;
    return;
  }
  if (faults_.fail > 0) {
    --faults_.fail;
    doomed_ = true;
  }
  receiving_ = true;
}

void LogicArray::config_bit(bool bit) {
  // Only ones are stored, as the buffer was zeroed. Bit 10 sets 0x20 in byte 1.
  if (bit) stream_[stream_bits_ / 8] = static_cast<uint8_t>(stream_[stream_bits_ / 8] | (0x80u >> (stream_bits_ % 8)));
  if (++stream_bits_ == kConfigStreamBits) finish_stream();
}

void LogicArray::finish_stream() {
  receiving_ = false;
  ++counters_.streams;
  // A doomed attempt leaves settings_ empty, as begin_configuration reset it, and so counts as
  // rejected.
  if (!doomed_) settings_ = decode_lca_stream(stream_, hw_);
  if (settings_) {
    configured_ = true;
    ++counters_.accepted;
  } else {
    ++counters_.rejected;
  }
}

// Not a pure query: asking in mid-stream ends the attempt, while asking before the first bit
// leaves the receiver armed. Configured and refused both answer 0, so the meaning depends on when
// it is asked.
uint8_t LogicArray::configuration_state() {
  if (configured_) return kStateConfigured;
  if (refused_) return 0x00;
  if (receiving_ && stream_bits_ == 0) return kStateReady;
  if (receiving_) {
    // Asked before the stream was complete: the attempt is over.
    receiving_ = false;
    ++counters_.rejected;
  }
  return kStateRejected;
}

}  // namespace velk::sim
