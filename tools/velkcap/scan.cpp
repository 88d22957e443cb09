// velkcap scan: every printer port, and what answers on it. The library's
// only way to ask a port is an open; a port with nothing on it fails within
// the microcontroller's first answer, so only ports that hold a unit cost a
// whole open (the logic array's load and the calibration record).
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "guard.h"
#include "segment_probe.h"
#include "unit_access.h"
#include "unit_facts.h"
#include "velkapi.h"
#include "writers.h"

namespace velkcap {

namespace {

constexpr int kPorts = 3;

struct PortAnswer {
  int port = 0;
  bool opened = false;
  int status = 0;
  int hw_version = 0;
  int product = 0;
  std::optional<BlockSnapshot> snapshot;
  double seconds = 0.0;  // how long the open took
};

std::string hex(int v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, static_cast<unsigned>(v));
  return buf;
}

std::string text_line(const PortAnswer& a) {
  std::string line = "port " + std::to_string(a.port);
  if (a.snapshot && a.snapshot->port_base != 0) line += " (" + hex(a.snapshot->port_base, 3) + ")";
  line += ": ";
  if (!a.opened) return line + "nothing opened: status " + std::to_string(a.status) + ", " + status_text(a.status, a.hw_version);
  line += "hardware version " + std::to_string(a.hw_version);
  if (const auto f = version_facts(a.hw_version)) {
    line += " (" + std::string(f->variant) + ", " + std::to_string(f->converter_bits) + "-bit, " +
            std::to_string(f->channels) + " channels)";
  }
  line += ", product " + std::to_string(a.product);
  if (a.snapshot) line += ", microcontroller version " + hex(a.snapshot->pic_version, 2);
  if (a.status == 6) line += " (calibration record failed its check: defaults in use)";
  return line;
}

std::string json_entry(const PortAnswer& a) {
  std::string out = "  {\"port\": " + std::to_string(a.port);
  if (a.snapshot) out += ", \"port_base\": " + std::to_string(a.snapshot->port_base);
  out += std::string(", \"found\": ") + (a.opened ? "true" : "false") + ", \"status\": " +
         std::to_string(a.status) + ", \"status_text\": " + json_string(status_text(a.status, a.hw_version));
  if (a.opened) {
    out += ", \"hw_version\": " + std::to_string(a.hw_version);
    if (const auto f = version_facts(a.hw_version)) {
      out += ", \"variant\": " + json_string(f->variant) + ", \"converter_bits\": " +
             std::to_string(f->converter_bits) + ", \"channels\": " + std::to_string(f->channels);
    }
    out += ", \"product\": " + std::to_string(a.product);
    if (a.snapshot) out += ", \"microcontroller_version\": " + std::to_string(a.snapshot->pic_version);
  }
  return out + "}";
}

}  // namespace

int run_scan(const Request& r, int32_t key) {
  std::vector<PortAnswer> answers;
  for (int port = 1; port <= kPorts && !interrupted(); ++port) {
    PortAnswer a;
    a.port = port;
    const auto start = std::chrono::steady_clock::now();
    a.opened = watched([&] { return velk_open_unit(port); }) != 0;
    a.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    a.status = velk_get_status();
    a.hw_version = velk_get_hw_version();
    a.product = velk_get_product();
    a.snapshot = read_block(key);
    if (a.opened) close_unit(port);
    if (a.status == VELK_STATUS_BUSY) {
      // Every port would say the same: another process holds the daemon.
      error(busy_text());
      return kExitFailure;
    }
    answers.push_back(a);
  }
  if (interrupted()) {
    error(std::string(interrupt_name()) + ": scan not finished, nothing written");
    return interrupt_exit_code();
  }
  bool found = false;
  std::string out;
  if (r.format == Format::kJson) out = "[\n";
  for (std::size_t i = 0; i < answers.size(); ++i) {
    found = found || answers[i].opened;
    if (r.format == Format::kJson) out += json_entry(answers[i]) + (i + 1 < answers.size() ? ",\n" : "\n");
    else out += text_line(answers[i]) + "\n";
  }
  if (r.format == Format::kJson) out += "]\n";
  std::fputs(out.c_str(), stdout);
  if (std::fflush(stdout) != 0) return kExitFailure;
  return found ? kExitOk : kExitFailure;
}

}  // namespace velkcap
