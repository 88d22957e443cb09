// The PC's printer ports as both the daemon and its clients name them: the
// base address of each port number, and the map that tells the ppdev
// backend which /dev/parportN device drives which base. The daemon reaches
// the ports through them; a client that checks a set-up (velkcap doctor)
// learns from the same map which device node a daemon serves a port with.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velk {

// Base addresses of the PC's printer ports 1 to 3 (data register; status is
// base + 1, control base + 2).
inline constexpr uint16_t printer_ports[3] = {0x378, 0x278, 0x3BC};

struct PpdevMapping {
  uint16_t base;
  std::string device;
  bool operator==(const PpdevMapping&) const = default;
};

// "0x378=/dev/parport0,0x278=/dev/parport1,0x3BC=/dev/parport2": ports 1 to 3
// on the first three parport devices.
inline constexpr const char* kDefaultPpdevMap =
    "0x378=/dev/parport0,0x278=/dev/parport1,0x3BC=/dev/parport2";

namespace ppdev_map_detail {

inline std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

inline bool parse_base(std::string_view text, uint16_t& base) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  const std::string copy(text);
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(copy.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || value == 0 || value > 0xFFFF) return false;
  base = static_cast<uint16_t>(value);
  return true;
}

inline void set_error(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

}  // namespace ppdev_map_detail

// Parses "BASE=DEVICE[,BASE=DEVICE]...". BASE is a number in C notation
// (0x378, 888), 1 to 0xFFFF; DEVICE any non-empty path. Blanks around the
// parts are ignored. Each base and each device at most once (a device can be
// claimed exclusively only once). An empty text gives the default
// map. On a fault `error` (if given) says what is wrong and `out` is left
// untouched.
inline bool parse_ppdev_map(std::string_view text, std::vector<PpdevMapping>& out, std::string* error) {
  using namespace ppdev_map_detail;
  if (trim(text).empty()) text = kDefaultPpdevMap;
  std::vector<PpdevMapping> map;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view entry = trim(text.substr(0, comma));
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
      set_error(error, "entry \"" + std::string(entry) + "\" is not BASE=DEVICE");
      return false;
    }
    const std::string_view base_text = trim(entry.substr(0, equals));
    const std::string_view device = trim(entry.substr(equals + 1));
    uint16_t base = 0;
    if (!parse_base(base_text, base)) {
      set_error(error, "bad port address \"" + std::string(base_text) + "\" (1 to 0xFFFF)");
      return false;
    }
    if (device.empty()) {
      set_error(error, "no device for port address " + std::string(base_text));
      return false;
    }
    for (const PpdevMapping& m : map) {
      if (m.base == base) {
        set_error(error, "port address " + std::string(base_text) + " named twice");
        return false;
      }
      if (m.device == device) {
        set_error(error, "device " + std::string(device) + " named twice");
        return false;
      }
    }
    map.push_back({base, std::string(device)});
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  out = std::move(map);
  return true;
}

}  // namespace velk
