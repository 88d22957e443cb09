// What a simulated unit keeps in its calibration EEPROM. Every unit has its
// own calibration (per-range offsets and gains near, but not equal to, the
// nominal values of its family); the EEPROM holds it in the current record
// layout, in the older layout, damaged, or not at all.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velk::sim {

using Record = std::array<uint8_t, 128>;

enum class EepromContent : uint8_t {
  kOwn,     // the unit's record, current layout (format 3), valid checksum
  kOld,     // the same calibration in the older layout (format 2), valid checksum
  kBadSum,  // the current-layout record with one byte damaged after the checksum
  kErased,  // every word 0xFFFF
};

// The record checksum: 0xDEAD plus bytes 2 .. n-1 taken as signed bytes,
// modulo 65536.
uint16_t record_checksum(const uint8_t* data, std::size_t n);

// Facts of the simulated unit of each hardware version (3 to 12), as its own
// record states them.
unsigned unit_min_period_ns(unsigned hw_version);
unsigned unit_memory_kwords(unsigned hw_version);  // 8 or 32
unsigned unit_resolution(unsigned hw_version);     // 8, 12 or 16
bool unit_interleaves(unsigned hw_version);
bool unit_has_relays(unsigned hw_version);
int8_t unit_skew(unsigned hw_version);

// The unit's calibration in the current layout: format 3, checksum valid.
// This is also what the unit's converters really do: the capture engine
// turns voltages into raw values with it, whatever the EEPROM holds.
Record own_record(unsigned hw_version);

// The older layout (format 2): the sample rate in samples per microsecond
// (1000 / minimum period, at least 1), offsets and gains of ranges 2 to 10,
// memory size, the eight carried-over bytes, relay flag and skew.
Record old_record(unsigned hw_version);
// The rate that old_record stores.
int16_t old_record_rate(unsigned hw_version);

// The EEPROM's words: 64 (256 on version 11, whose EEPROM has 8 address
// bits). Word i is record bytes 2i (low) and 2i + 1 (high); words past the
// record are erased (0xFFFF).
std::vector<uint16_t> eeprom_words(unsigned hw_version, EepromContent content);
unsigned eeprom_address_bits(unsigned hw_version);

}  // namespace velk::sim
