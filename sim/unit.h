// One simulated unit on a printer port: microcontroller, logic array,
// EEPROM and trace memory behind the port's three registers.
//
// Status register: bits 0 to 2 are unused lines and read 1; bit 3 is the
// EEPROM's output while it shifts out a read, else the microcontroller's
// line; bits 4 to 7 come from the logic array (logic_array.h).
#pragma once

#include <cstdint>
#include <optional>

#include "port/clock.h"
#include "capture.h"
#include "eeprom.h"
#include "logic_array.h"
#include "microcontroller.h"
#include "records.h"
#include "description.h"

namespace velk::sim {

class Unit {
 public:
  Unit(const UnitConfig& config, Clock& clock);
  Unit(const Unit&) = delete;
  Unit& operator=(const Unit&) = delete;

  // Register accesses, by offset from the port's base (0 data, 1 status,
  // 2 control). Reading the data or control register gives back the last
  // value written.
  void write(unsigned reg, uint8_t value);
  uint8_t read(unsigned reg);
  uint8_t status() {
    uint8_t s = 0x07;
    if (eeprom_.driving() ? eeprom_.data_out() : pic_.line()) s |= 0x08;
    return static_cast<uint8_t>(s | lca_.status_lines(data_));
  }

  const UnitConfig& config() const { return config_; }
  unsigned hw_version() const { return config_.hw_version; }
  uint8_t firmware() const { return pic_.firmware(); }
  bool led() const { return pic_.led(); }
  // The analogue front end as the microcontroller set it, with the signal
  // generator.
  const FrontEnd& front_end() const { return front_end_; }
  double generator_hz() const { return front_end_.generator_hz; }
  // The settings of the logic array's current configuration; empty while it
  // is not configured.
  const std::optional<LcaSettings>& lca_settings() const { return lca_.settings(); }
  const LoadCounters& load_counters() const { return lca_.load_counters(); }
  uint32_t trace_address() const { return lca_.trace_address(); }
  uint32_t memory_depth() const { return lca_.memory_depth(); }
  // The trace memory (the capture engine's).
  std::vector<uint16_t>& memory() { return engine_.memory(); }
  std::vector<uint16_t>& eeprom_words() { return eeprom_.words(); }
  // The unit's own calibration, current layout: what its converters do.
  const Record& own_record() const { return analog_.record; }
  uint32_t min_period_ns() const { return analog_.min_period_ns; }
  // The fault switches, live: a test may change them between operations.
  Faults& faults() { return faults_; }

  Microcontroller& microcontroller() { return pic_; }
  LogicArray& logic_array() { return lca_; }
  Eeprom& eeprom() { return eeprom_; }
  CaptureEngine& engine() { return engine_; }
  // Input signals and the facts the capture engine works from.
  UnitAnalog& analog() { return analog_; }
  uint8_t data_register() const { return data_; }
  uint8_t control_register() const { return control_; }

 private:
  UnitConfig config_;
  Faults faults_;
  UnitAnalog analog_;
  FrontEnd front_end_;
  CaptureEngine engine_;
  Eeprom eeprom_;
  LogicArray lca_;
  Microcontroller pic_;
  uint8_t data_ = 0;
  uint8_t control_ = 0;
};

}  // namespace velk::sim
