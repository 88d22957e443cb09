/*
 * Splits the port's data byte between the microcontroller and the logic array and passes control
 * writes to the EEPROM. The last bytes written are kept for reading back, while status is worked
 * out afresh on each read.
 */
#include "unit.h"

#include "models.h"

namespace velk::sim {

namespace {
UnitAnalog analog_for(const UnitConfig& c) {
  UnitAnalog a;
  a.hw_version = c.hw_version;
  a.memory_depth = unit_model(c.hw_version).memory_kwords * 1024;
  a.min_period_ns = unit_min_period_ns(c.hw_version);
  a.record = own_record(c.hw_version);
  a.inputs = c.inputs;
  return a;
}
}  // namespace

// Members are built in the order unit.h declares them, so analog_, engine_ and lca_ exist before
// the members that are handed them.
Unit::Unit(const UnitConfig& config, Clock& clock)
    : config_(config),
      faults_(config.faults),
      analog_(analog_for(config)),
      engine_(analog_),
      eeprom_(eeprom_address_bits(config.hw_version), sim::eeprom_words(config.hw_version, config.eeprom)),
      lca_(config.hw_version, engine_, front_end_, faults_, clock),
      pic_(config.hw_version, config.firmware.value_or(default_firmware(config.hw_version)),
           front_end_, lca_, faults_) {}

void Unit::write(unsigned reg, uint8_t value) {
  if (reg == 0) {
    const uint8_t before = data_;
    data_ = value;
    const uint8_t changed = before ^ value;
    if (changed & 0x07) pic_.data(before, value);
    // Going from 0x05 to 0x0D changes only 0x08, so the logic array alone is told; repeating a
    // byte tells neither part.
    if (changed & 0xF8) lca_.data(before, value);
  } else if (reg == 2) {
    control_ = value;
    eeprom_.control(value);
  }
}

uint8_t Unit::read(unsigned reg) {
  if (reg == 1) return status();
  return reg == 0 ? data_ : control_;
}

}  // namespace velk::sim
