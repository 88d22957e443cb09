// A hand-driven printer port for the simulated unit's tests: the register
// sequences of each wire protocol, written out from the documented byte
// sequences (not from the daemon's link code).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "port/clock.h"
#include "recording.h"
#include "sim/sim_backend.h"
#include "link/driver.h"
#include "images/builders.h"

namespace velk::sim::test {

inline UnitConfig unit_config(unsigned hw, EepromContent eeprom = EepromContent::kOwn) {
  UnitConfig c;
  c.hw_version = hw;
  c.eeprom = eeprom;
  return c;
}

class Wire {
 public:
  explicit Wire(const UnitConfig& config) : unit(&sim.install(1, config)) {}
  explicit Wire(unsigned hw) : Wire(unit_config(hw)) {}

  VirtualClock clock;
  SimBackend sim{clock};
  Unit* unit;
  static constexpr uint16_t kBase = 0x378;

  void data(uint8_t v) { sim.write(kBase, v); }
  void data(std::initializer_list<uint8_t> vs) {
    for (uint8_t v : vs) data(v);
  }
  void control(uint8_t v) { sim.write(kBase + 2, v); }
  uint8_t status() { return sim.read(kBase + 1); }
  bool bit3() { return (status() & 0x08) != 0; }
  bool bit7() { return (status() & 0x80) != 0; }

  // Microcontroller byte write: request, acknowledge, eight bits least
  // significant first with the data line complemented, closing pulse.
  void pic_write(uint8_t byte) {
    data(4);
    for (int i = 0; i < 100 && !bit3(); ++i) {
    }
    for (int i = 0; i < 8; ++i, byte >>= 1) {
      if (byte & 1) data({1, 0});
      else data({3, 2});
    }
    data({1, 0});
  }
  // Microcontroller byte read: 6, 3, eight samples each followed by 3, 2,
  // closing 3, 2. Most significant bit first.
  uint8_t pic_read() {
    data({6, 3});
    unsigned v = 0;
    for (int i = 0; i < 8; ++i) {
      v = v << 1 | (bit3() ? 1u : 0u);
      data({3, 2});
    }
    data({3, 2});
    return static_cast<uint8_t>(v);
  }
  uint8_t pic_query(uint8_t command) {
    pic_write(command);
    return pic_read();
  }

  // Logic-array serial link.
  void lca_command(unsigned code) {
    for (int b = 3; b >= 0; --b) {
      const uint8_t d = ((code >> b) & 1) ? 0x40 : 0x00;
      data({static_cast<uint8_t>(0x08 | d), static_cast<uint8_t>(0x88 | d)});
    }
  }
  void lca_write(uint16_t left_aligned, unsigned count) {
    for (unsigned i = 0; i + 1 < count; ++i, left_aligned = static_cast<uint16_t>(left_aligned << 1)) {
      const uint8_t d = (left_aligned & 0x8000) ? 0x40 : 0x00;
      data({static_cast<uint8_t>(0x08 | d), static_cast<uint8_t>(0x88 | d),
            static_cast<uint8_t>(0x08 | d)});
    }
    const uint8_t d = (left_aligned & 0x8000) ? 0x40 : 0x00;
    data({d, static_cast<uint8_t>(0x80 | d)});
  }
  uint16_t lca_read(unsigned count) {
    unsigned v = 0;
    for (unsigned i = 0; i + 1 < count; ++i) {
      v = v << 1 | (bit7() ? 1u : 0u);
      data({0x08, 0x88, 0x08});
    }
    v = v << 1 | (bit7() ? 1u : 0u);
    data({0x00, 0x80});
    return static_cast<uint16_t>(v);
  }
  bool wide() const { return unit->hw_version() >= 6; }
  // The trace address in the version's register form, as it stands (the
  // per-version bit adjustments are the sender's business).
  void write_address(uint32_t a) {
    lca_command(10);
    if (wide()) lca_write(static_cast<uint16_t>(a << 1), 15);
    else lca_write(static_cast<uint16_t>(a << 3), 13);
  }
  // All bits as shifted out (14 or 16).
  uint16_t read_address() {
    lca_command(11);
    return lca_read(wide() ? 16 : 14);
  }
  void write_threshold(uint8_t bits7, bool trailer = true) {
    lca_command(8);
    lca_write(static_cast<uint16_t>(bits7 << 9), 7);
    if (trailer) data({0x08, 0x00});
  }
  void stop() { data({0xC0, 0x40}); }

  // Memory words: the readout's preamble, then one word per call.
  void start_readout(uint32_t address) {
    write_address(address);
    data({0x18, 0x98, 0x28});
  }
  static uint16_t spread(uint8_t status) {
    const unsigned n = status >> 4;
    return static_cast<uint16_t>((n & 1) | (n & 2) << 3 | (n & 4) << 6 | (n & 8) << 9);
  }
  uint16_t read_word(std::vector<uint8_t>* nibbles = nullptr) {
    auto sample = [&](uint16_t w) {
      const uint8_t s = status();
      if (nibbles) nibbles->push_back(static_cast<uint8_t>(s >> 4));
      return static_cast<uint16_t>(w << 1 | spread(s));
    };
    uint16_t w = sample(0);
    data({0x28, 0xA8});
    w = sample(w);
    data({0x28, 0xA8});
    w = sample(w);
    data({0x20, 0xA0});
    w = sample(w);
    data({0x18, 0x98, 0x28});
    return w;
  }

  // Configuration stream: 192, then per bit 128, 0 for a 1 and 192, 64 for
  // a 0, most significant bit of byte 0 first.
  void send_stream(const std::vector<uint8_t>& stream) {
    data(192);
    for (uint8_t byte : stream)
      for (int b = 7; b >= 0; --b) {
        if ((byte >> b) & 1) data({128, 0});
        else data({192, 64});
      }
  }
  // The whole handshake; returns the state answers before and after.
  std::pair<uint8_t, uint8_t> configure(const std::vector<uint8_t>& stream) {
    pic_write(0x10);
    const uint8_t before = pic_query(0x20);
    if (before == 0) return {before, 0xFF};
    send_stream(stream);
    return {before, pic_query(0x20)};
  }

  // EEPROM word read: deselect, select, start bit, opcode and address, then
  // seventeen samples each followed by a clock pulse, deselect.
  uint16_t ee_read(unsigned address) {
    auto clock_in = [&](bool one) {
      control(one ? 0 : 2);
      control(one ? 4 : 6);
    };
    control(8);
    control(0);
    clock_in(true);
    const unsigned bits = unit->hw_version() == 11 ? 10 : 8;
    const unsigned word = (unit->hw_version() == 11 ? 0x200u : 0x80u) | address;
    for (int b = static_cast<int>(bits) - 1; b >= 0; --b) clock_in((word >> b) & 1);
    unsigned v = 0;
    for (int i = 0; i < 17; ++i) {
      v = (v << 1 | (bit3() ? 1u : 0u)) & 0xFFFF;
      control(0);
      control(4);
    }
    control(8);
    return static_cast<uint16_t>(v);
  }
};

// A configuration stream the daemon would send to a unit of this version
// (its image with the settings the open loads), with the given delay count.
inline std::vector<uint8_t> daemon_stream(unsigned hw, uint8_t delay_count = 0) {
  VirtualClock clock;
  RecordingBackend backend;
  Port port(backend);
  auto seg = std::make_unique<Segment>();
  Driver d(*seg, port, clock);
  seg->block.hw_version = static_cast<uint8_t>(hw);
  seg->block.lca_timebase = 1;
  seg->block.lca_delay_count = delay_count;
  seg->block.delay_count = delay_count;
  seg->block.channels = 2;
  seg->block.lca_channels = 2;
  seg->block.words_per_sample = 1;
  std::vector<uint8_t> s(kLcaStreamBytes);
  make_lca_program(d, s.data());
  return s;
}

}  // namespace velk::sim::test
