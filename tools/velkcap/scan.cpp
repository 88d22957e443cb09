// velkcap scan: every printer port, and what answers on it. The library's
// only way to ask a port is an open; a port with nothing on it fails within
// the microcontroller's first answer, so only ports that hold a unit cost a
// whole open (the logic array's load and the calibration record).
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "console.h"
#include "guard.h"
#include "velkapi.h"

namespace velkcap {

namespace {

struct PortAnswer {
  int port = 0;
  bool opened = false;
  UnitInfo unit;
  double seconds = 0.0;  // how long the open took
};

std::string hex(int v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, static_cast<unsigned>(v));
  return buf;
}

std::string text_line(const PortAnswer& a) {
  const UnitInfo& u = a.unit;
  std::string line = "port " + std::to_string(a.port);
  if (u.port_base != 0) line += " (" + hex(u.port_base, 3) + ")";
  line += ": ";
  if (!a.opened) return line + "nothing opened: status " + std::to_string(u.status) + ", " + status_text(u.status, u.hw_version);
  line += "hardware version " + std::to_string(u.hw_version);
  if (u.known()) {
    line += " (" + u.variant + ", " + std::to_string(u.converter_bits) + "-bit, " + std::to_string(u.channels) +
            " channels)";
  }
  line += ", product " + std::to_string(u.product);
  if (u.record_known) line += ", microcontroller version " + hex(u.microcontroller_version, 2);
  if (u.calibration.defaults) line += " (calibration record failed its check: defaults in use)";
  return line;
}

nlohmann::ordered_json json_entry(const PortAnswer& a) {
  const UnitInfo& u = a.unit;
  nlohmann::ordered_json j{{"port", a.port}};
  if (u.port_base != 0) j["port_base"] = u.port_base;
  j["found"] = a.opened;
  j["status"] = u.status;
  j["status_text"] = status_text(u.status, u.hw_version);
  if (a.opened) {
    j["hw_version"] = u.hw_version;
    if (u.known()) {
      j["variant"] = u.variant;
      j["converter_bits"] = u.converter_bits;
      j["channels"] = u.channels;
    }
    j["product"] = u.product;
    if (u.record_known) j["microcontroller_version"] = u.microcontroller_version;
  }
  return j;
}

}  // namespace

int run_scan(const Request& r) {
  std::vector<PortAnswer> answers;
  for (int port = VELK_PORT_MIN; port <= VELK_PORT_MAX && !interrupted(); ++port) {
    PortAnswer a;
    a.port = port;
    const auto start = std::chrono::steady_clock::now();
    const OpenResult o = open_unit(port);
    a.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    a.opened = o.opened;
    a.unit = o.unit;
    if (a.opened) close_unit(port);
    // Every port would say the same: no daemon, or another process holds it.
    if (a.unit.status >= VELK_STATUS_NO_DAEMON) return report_failed_open(r, o);
    answers.push_back(a);
  }
  if (interrupted()) {
    error(std::string(interrupt_name()) + ": scan not finished, nothing written");
    return interrupt_exit_code();
  }
  bool found = false;
  std::string out;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const PortAnswer& a : answers) {
    found = found || a.opened;
    if (r.format == Format::kJson) list.push_back(json_entry(a));
    else out += text_line(a) + "\n";
  }
  if (r.format == Format::kJson) out = list.dump(2) + "\n";
  std::fputs(out.c_str(), stdout);
  if (stdout_written("the scan") != kExitOk) return kExitFailure;
  return found ? kExitOk : kExitFailure;
}

}  // namespace velkcap
