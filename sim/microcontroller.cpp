/*
 * Turns edges on the data register into bytes, bytes into commands, and port contents into a
 * front-end setting. data() clocks bits in or out and hands each finished byte to received(),
 * which either acts on it at once or remembers in pending_ that the next byte is its operand.
 * take() stores that operand, and for ports and flags update_front_end() then rebuilds the word
 * and runs it through decode_front_end(). The result goes into the FrontEnd object shared by
 * reference, which changes only when the word decodes.
 */
#include "microcontroller.h"

#include "frontend_tables.h"
#include "logic_array.h"
#include "models.h"

namespace velk::sim {

namespace {

constexpr uint8_t kClock = 0x01;
constexpr uint8_t kDataLine = 0x02;  // carries the complement of the bit
constexpr uint8_t kRequest = 0x04;

constexpr uint8_t kQueryVersion = 0x40;
constexpr uint8_t kQueryFirmware = 0x80;
constexpr uint8_t kLedOn = 0x06;
constexpr uint8_t kLedOff = 0x02;
constexpr uint8_t kPortA = 0x04;
constexpr uint8_t kPortB = 0x08;
constexpr uint8_t kFlags = 0x00;
constexpr uint8_t kBeginConfiguration = 0x10;
constexpr uint8_t kConfigurationState = 0x20;
constexpr uint8_t kGenerator250k = 3;

constexpr uint8_t kStrobe = 0x80;  // port A bit 7 on version 5 (word bit 23)
constexpr uint32_t kDcA5 = 1u << 30;
constexpr uint32_t kDcB5 = 1u << 31;
// Bits 29 and 16 are moved into the word by front_end_word(); the two coupling flags stay out of
// it and reach decode_front_end() through its flags argument.
constexpr uint8_t kFlagBit29 = 0x80;
constexpr uint8_t kFlagDcA = 0x40;
constexpr uint8_t kFlagDcB = 0x20;
constexpr uint8_t kFlagBit16 = 0x10;

using Table = std::array<uint32_t, kRangeCount>;
using Modes = std::array<uint32_t, kChannelModeCount>;

template <typename T, std::size_t N>
constexpr std::array<uint32_t, N> widen(const T (&t)[N]) {
  std::array<uint32_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = t[i];
  return out;
}

// The OR of all entries is the mask of word bits the table can set, which lets the decoder cut its
// own field out of a word.
template <std::size_t N>
constexpr uint32_t bits_of(const std::array<uint32_t, N>& t) {
  uint32_t m = 0;
  for (uint32_t v : t) m |= v;
  return m;
}

struct Variant {
  Modes modes;  // all zero: no channel-mode table
  bool has_modes;
  Table a, b;
  uint32_t coupling_bits;  // word bits that switch DC coupling (version 5)
};

constexpr Variant kOld{widen(channel_modes_other), true, widen(cha_gain_settings),
                       widen(chb_gain_settings), 0};
constexpr Variant kRelay{widen(channel_modes_other), true, widen(relay_cha_gain_settings),
                         widen(relay_chb_gain_settings), kDcA5 | kDcB5};
constexpr Variant kBrisk{widen(channel_modes_brisk), true, widen(brisk_cha_gain_settings),
                         widen(brisk_chb_gain_settings), 0};
constexpr Variant kUnified{widen(channel_modes_unified), true, widen(unified_cha_gain_settings),
                           widen(unified_chb_gain_settings), 0};
constexpr Variant kPelk{{}, false, widen(pelk_cha_gain_settings), widen(pelk_chb_gain_settings), 0};
constexpr Variant kTarn{{}, false, widen(tarn_cha_gain_settings), widen(tarn_chb_gain_settings), 0};

// The inverse lookup needs each bit to belong to one source only.
constexpr bool disjoint(const Variant& v) {
  const uint32_t m = bits_of(v.modes), a = bits_of(v.a), b = bits_of(v.b);
  return !(m & a) && !(m & b) && !(a & b) && !((m | a | b) & v.coupling_bits);
}
static_assert(disjoint(kOld) && disjoint(kRelay) && disjoint(kBrisk) && disjoint(kUnified) &&
              disjoint(kPelk) && disjoint(kTarn));

// Returns the address of one of the constants above, and decode_front_end() compares that address
// to choose the coupling rule, so a copy would not do. Null means there are no tables to invert.
const Variant* variant(unsigned hw) {
  switch (unit_model(hw).front_end) {
    case FrontEndKind::kOld: return &kOld;
    case FrontEndKind::kRelay: return &kRelay;
    case FrontEndKind::kBrisk: return &kBrisk;
    case FrontEndKind::kUnified: return &kUnified;
    case FrontEndKind::kPelk: return &kPelk;
    case FrontEndKind::kTarn: return &kTarn;
    case FrontEndKind::kFixed: return nullptr;
  }
  return nullptr;
}

// The decoders that take the flag byte (command 0): DC coupling and word
// bits 16 and 29.
constexpr bool takes_flag_byte(FrontEndKind kind) {
  switch (kind) {
    case FrontEndKind::kBrisk:
    case FrontEndKind::kUnified:
    case FrontEndKind::kPelk:
    case FrontEndKind::kTarn: return true;
    case FrontEndKind::kOld:
    case FrontEndKind::kRelay:
    case FrontEndKind::kFixed: return false;
  }
  return false;
}

// Returns the first match at or after `from`, or -1. Starting at the lowest offered range keeps an
// entry shared with a lower index from resolving to a range the version lacks.
template <std::size_t N>
int find(const std::array<uint32_t, N>& t, uint32_t value, unsigned from) {
  for (unsigned i = from; i < N; ++i)
    if (t[i] == value) return static_cast<int>(i);
  return -1;
}

}  // namespace

unsigned lowest_range(unsigned hw) { return unit_model(hw).lowest_range; }

std::optional<FrontEndSetting> decode_front_end(unsigned hw, uint32_t word, uint8_t flags) {
  const Variant* v = variant(hw);
  if (!v) return std::nullopt;
  const uint32_t mode_bits = bits_of(v->modes), a_bits = bits_of(v->a), b_bits = bits_of(v->b);
  // A stray bit would be masked away by the lookups below and go unnoticed, so it is refused here.
  // Coupling bits are let through because either state is valid.
  if (word & ~(mode_bits | a_bits | b_bits | v->coupling_bits)) return std::nullopt;
  const unsigned from = lowest_range(hw);
  const int ra = find(v->a, word & a_bits, from);
  const int rb = find(v->b, word & b_bits, from);
  // Without a mode table the lookup must be skipped: the all-zero table would match at index 0,
  // while the mode reported here is 2.
  const int mode = v->has_modes ? find(v->modes, word & mode_bits, 0) : 2;
  if (ra < 0 || rb < 0 || mode < 0) return std::nullopt;

  FrontEndSetting s;
  s.range = {static_cast<uint8_t>(ra), static_cast<uint8_t>(rb)};
  s.mode_index = mode;
  if (v == &kOld) {
    s.dc = {true, true};
  } else if (v == &kRelay) {
    s.dc = {(word & kDcA5) != 0, (word & kDcB5) != 0};
  } else {
    s.dc = {(flags & kFlagDcA) != 0, (flags & kFlagDcB) != 0};
  }
  return s;
}

Microcontroller::Microcontroller(unsigned hw_version, uint8_t firmware, FrontEnd& front_end,
                                 LogicArray& lca, Faults& faults)
    : hw_(hw_version),
      kind_(unit_model(hw_version).front_end),
      firmware_(firmware),
      front_end_(front_end),
      lca_(lca),
      faults_(faults) {
  // With this front end received() starts no port or flag operand, so update_front_end() is not
  // reached and the setting has to be complete from here on.
  if (kind_ == FrontEndKind::kFixed) {
    front_end_.programmed = true;
    front_end_.range = {8, 8};
    front_end_.dc = {true, true};
    front_end_.mode_index = 2;
  }
}

void Microcontroller::data(uint8_t before, uint8_t after) {
  if (faults_.mute != Mute::kNone) return;
  // A request edge is handled before the clock and restarts the bit count, so it abandons a
  // half-finished transfer, and a clock edge in the same write is ignored. pending_ is left alone,
  // since a command and its operand arrive in separate transfers.
  if (!(before & kRequest) && (after & kRequest)) {
    bits_ = 0;
    if (after & kDataLine) {
      link_ = Link::kReading;
      line_ = (answer_ & 0x80) != 0;
    } else {
      link_ = Link::kWriting;
      shift_ = 0;
      line_ = true;  // acknowledge
    }
    return;
  }
  const uint8_t changed = before ^ after;
  if (!(changed & kClock)) return;
  const bool rising = (after & kClock) != 0;
  if (link_ == Link::kWriting && rising) {
    line_ = false;
    if (bits_ < 8) {
      // The first bit lands in bit 0. For 0x04 the data line is set for two clocks, clear on the
      // third, which sets 1 << 2, then set for the other five.
      if (!(after & kDataLine)) shift_ = static_cast<uint8_t>(shift_ | (1u << bits_));
      ++bits_;
    } else {
      link_ = Link::kIdle;
      received(shift_);
    }
  } else if (link_ == Link::kReading && !rising) {
    // The request already presented bit 7, so the first falling edge makes bits_ 1 and shows bit
    // 6; the eighth ends the read.
    if (++bits_ >= 8) {
      link_ = Link::kIdle;
      line_ = false;
    } else {
      line_ = (answer_ >> (7 - bits_)) & 1u;
    }
  }
}

void Microcontroller::received(uint8_t byte) {
  ++bytes_;
  last_byte_ = byte;
  // The operand check comes before command decoding, so a second 0x04 after 0x04 is data for port
  // A and not a new command.
  if (pending_ != Pending::kNone) {
    const Pending what = pending_;
    pending_ = Pending::kNone;
    take(what, byte);
    return;
  }
  // An answer lasts until the next command.
  answer_ = 0;
  // The fixed front end has no output ports: it takes every other byte as
  // a setup byte.
  const bool front_end_commands = kind_ != FrontEndKind::kFixed;
  switch (byte) {
    case kQueryVersion: answer_ = static_cast<uint8_t>(hw_); return;
    case kQueryFirmware: answer_ = firmware_; return;
    case kLedOn: led_ = true; return;
    case kLedOff: led_ = false; return;
    case kBeginConfiguration: lca_.begin_configuration(); return;
    case kConfigurationState: answer_ = lca_.configuration_state(); return;
    case kGenerator250k:
      generator_mode_ = byte;
      generator_divider_ = 0;
      front_end_.generator_hz = 250000.0;
      return;
    case 5:
    case 9:
    case 17:
    case 33:
      // Only the mode changes now; generator_hz keeps its old value until the divider byte
      // arrives.
      generator_mode_ = byte;
      divider_entry_ = byte == 5 ? 8 : byte == 9 ? 10 : byte == 17 ? 100 : 1000;
      pending_ = Pending::kDivider;
      return;
    case kPortA:
      if (front_end_commands) { pending_ = Pending::kPortA; return; }
      break;
    case kPortB:
      if (front_end_commands) { pending_ = Pending::kPortB; return; }
      break;
    case kFlags:
      if (takes_flag_byte(kind_)) { pending_ = Pending::kFlags; return; }
      break;
    default:
      break;
  }
  if (kind_ == FrontEndKind::kFixed) {
    // setup_count_ keeps the running total and its remainder picks the slot, so the eleventh byte
    // overwrites the first.
    setup_[setup_count_ % setup_.size()] = byte;
    ++setup_count_;
  } else {
    ++unknown_;
  }
}

void Microcontroller::take(Pending what, uint8_t byte) {
  switch (what) {
    case Pending::kPortA:
      // The latch takes port B as it stands and the new port A byte, so port B must be written
      // before the strobe rises, and the strobe must be low before it can latch again. The
      // comparison needs the old port_a_, hence the assignment afterwards.
      if (kind_ == FrontEndKind::kRelay && !(port_a_ & kStrobe) && (byte & kStrobe))
        relay_latch_ = static_cast<uint16_t>(port_b_ << 8 | byte);
      port_a_ = byte;
      break;
    case Pending::kPortB: port_b_ = byte; break;
    case Pending::kFlags: flags_ = byte; break;
    case Pending::kDivider:
      generator_divider_ = byte;
      // Mode 17 with divider 50 gives 1e6 / (100 * 50) = 200 Hz. The zero test avoids a division
      // by zero, and the return skips the decode because the generator has no part in the word.
      front_end_.generator_hz = byte ? 1e6 / (static_cast<double>(divider_entry_) * byte) : 0.0;
      return;
    case Pending::kNone: return;
  }
  update_front_end();
}

uint32_t Microcontroller::front_end_word() const {
  uint32_t w = static_cast<uint32_t>(port_b_) << 8 | port_a_;
  // The strobe is removed so that it does not appear as word bit 23. Latching port B 0x40 with
  // port A 0x80 stores 0x4080, which becomes 0x40000000, the channel A coupling bit.
  if (kind_ == FrontEndKind::kRelay) w |= static_cast<uint32_t>(relay_latch_ & ~uint16_t{kStrobe}) << 16;
  if (takes_flag_byte(kind_)) {
    if (flags_ & kFlagBit29) w |= 1u << 29;
    if (flags_ & kFlagBit16) w |= 1u << 16;
  }
  return w;
}

// Runs after each single port or flag write, so it also sees words that mix old and new bytes.
// When one does not decode, valid_ turns false and front_end_ keeps the last good setting.
void Microcontroller::update_front_end() {
  const auto s = decode_front_end(hw_, front_end_word(), flags_);
  valid_ = s.has_value();
  if (!s) return;
  front_end_.programmed = true;
  front_end_.range = s->range;
  front_end_.dc = s->dc;
  front_end_.mode_index = s->mode_index;
}

std::vector<uint8_t> Microcontroller::setup_bytes() const {
  std::vector<uint8_t> out;
  const uint64_t n = setup_count_ < setup_.size() ? setup_count_ : setup_.size();
  // After 12 bytes, i runs from 2 to 11 and reads slots 2 to 9, then 0 and 1, which is oldest
  // first.
  for (uint64_t i = setup_count_ - n; i < setup_count_; ++i) out.push_back(setup_[i % setup_.size()]);
  return out;
}

}  // namespace velk::sim
