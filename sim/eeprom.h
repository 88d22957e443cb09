// The unit's three-wire serial EEPROM (16-bit words), as it sees the
// printer port's control register: control bit 3 set deselects it, data is
// taken on each rising edge of control bit 2, and the data line into the
// chip is the complement of control bit 1. A command is a start bit (the
// first 1 clocked in while selected), a 2-bit opcode and the address, most
// significant first. For a read (opcode 1 0) the chip then presents a dummy
// 0, and one data bit per rising edge, most significant first. It drives
// its output (status bit 3) only while a read is shifting out.
#pragma once

#include <cstdint>
#include <vector>

namespace velk::sim {

class Eeprom {
 public:
  // `address_bits`: 6 (64 words) or 8 (256 words); `words` has 2^address_bits
  // entries.
  Eeprom(unsigned address_bits, std::vector<uint16_t> words);

  // A write of the control register.
  void control(uint8_t value);

  bool driving() const { return state_ == State::kShifting; }
  bool data_out() const { return out_; }

  std::vector<uint16_t>& words() { return words_; }
  const std::vector<uint16_t>& words() const { return words_; }
  // Read commands the chip has decoded.
  uint64_t reads() const { return reads_; }
  // The address of the last read command.
  unsigned last_address() const { return address_; }

 private:
  enum class State : uint8_t { kWaitStart, kCommand, kShifting, kIgnore };

  unsigned address_bits_;
  std::vector<uint16_t> words_;
  uint8_t control_ = 0;
  State state_ = State::kWaitStart;
  unsigned count_ = 0;
  unsigned command_ = 0;
  unsigned address_ = 0;
  int next_bit_ = 0;  // data bit presented at the next rising edge; -1 past the end
  bool out_ = false;
  uint64_t reads_ = 0;
};

}  // namespace velk::sim
