/*
 * Turns the text describing the simulated ports into a SimDescription. The text is cut at
 * semicolons into ports, and each port at commas into a head, which names the port and its unit,
 * and options, which parse_option writes into that port's PortConfig. The pieces are views into
 * the caller's string, so none may outlive it. The first error ends the parse: its message goes
 * out through fail and the half-filled description is dropped.
 */
#include "description.h"

#include <charconv>
#include <string_view>
#include <vector>

#include "models.h"

namespace velk::sim {

namespace {

// Strips spaces and tabs only; a newline stays part of the token and makes it unknown.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Keeps empty pieces, so the result has at least one element, even for empty text; the parser's
// items[0] relies on that. "a,,b" gives "a", "" and "b".
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t at = s.find(sep);
    out.push_back(trim(s.substr(0, at)));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

// A whole unsigned number, decimal or 0x-prefixed hexadecimal.
std::optional<unsigned long> number(std::string_view s) {
  int base = 10;
  // from_chars does not accept a 0x prefix itself, so it is removed here. A bare "0x" is too short
  // for this branch and then fails as decimal at the x.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    base = 16;
  }
  unsigned long v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  // The end test refuses trailing text such as "12x"; ec catches overflow and input without a
  // leading digit, including a minus sign.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Returns false so that a caller can report and leave in one statement; a null error just drops
// the message.
bool fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

// Appended in order: GCC 12 at -O3 takes "\"" + std::string(s) for an
// overlapping copy (-Wrestrict) where there is none.
std::string quoted(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  out += s;
  out += '"';
  return out;
}

// Writes straight into pc, so after a failure pc may hold earlier options and must be discarded.
bool parse_option(std::string_view item, unsigned port, PortConfig& pc, std::string* error) {
  const std::size_t eq = item.find('=');
  const std::string_view key = trim(item.substr(0, eq));
  const std::string_view value = eq == std::string_view::npos ? std::string_view{} : trim(item.substr(eq + 1));
  // Tells "mute" from "mute=": both have an empty value, but only the first is accepted.
  const bool has_value = eq != std::string_view::npos;
  const std::string where = "port " + std::to_string(port) + ": ";

  // Handled before the unit check because access can be denied on an empty port too.
  if (key == "deny") {
    if (has_value) return fail(error, where + "deny takes no value");
    pc.deny_access = true;
    return true;
  }
  if (!pc.unit) return fail(error, where + "option " + quoted(item) + " given for an empty port");
  UnitConfig& u = *pc.unit;

  if (key == "fw") {
    const auto v = number(value);
    if (!v || *v > 255) return fail(error, where + "fw wants a byte (0 to 255 or 0x00 to 0xff), not " + quoted(value));
    u.firmware = static_cast<uint8_t>(*v);
  } else if (key == "eeprom") {
    if (value == "own") u.eeprom = EepromContent::kOwn;
    else if (value == "old") u.eeprom = EepromContent::kOld;
    else if (value == "badsum") u.eeprom = EepromContent::kBadSum;
    else if (value == "erased") u.eeprom = EepromContent::kErased;
    else return fail(error, where + "eeprom is own, old, badsum or erased, not " + quoted(value));
  } else if (key == "a" || key == "b" || key == "c" || key == "d") {
    // Maps a to d onto 0 to 3: c becomes 2, which a unit with two inputs refuses before the array
    // is touched.
    const unsigned ch = static_cast<unsigned>(key[0] - 'a');
    if (ch >= unit_model(u.hw_version).inputs)
      return fail(error, where + "input " + std::string(key) + " exists only on the four-channel unit (version 10)");
    std::string why;
    const auto s = parse_signal(std::string(value), &why);
    if (!s) return fail(error, where + "input " + std::string(key) + " " + quoted(value) + ": " + why);
    u.inputs[ch] = *s;
  } else if (key == "refuse" || key == "fail") {
    const auto v = number(value);
    // The upper bound also keeps the cast to unsigned from losing bits.
    if (!v || *v > 1000000) return fail(error, where + std::string(key) + " wants a count of attempts, not " + quoted(value));
    (key == "refuse" ? u.faults.refuse : u.faults.fail) = static_cast<unsigned>(*v);
  } else if (key == "mute") {
    if (!has_value || value == "float") u.faults.mute = Mute::kFloating;
    else if (value == "low") u.faults.mute = Mute::kLow;
    else return fail(error, where + "mute is mute, mute=float or mute=low, not " + quoted(item));
  } else {
    return fail(error, where + "unknown option " + quoted(item) +
                           " (fw=, eeprom=, a= to d=, refuse=, fail=, mute, deny)");
  }
  return true;
}

}  // namespace

uint8_t default_firmware(unsigned v) { return unit_model(v).firmware; }

std::optional<SimDescription> parse_sim_description(const std::string& text, std::string* error) {
  SimDescription description;
  std::array<bool, 3> seen{};
  for (std::string_view part : split(text, ';')) {
    // Allows a trailing semicolon; empty text yields three ports without units.
    if (part.empty()) continue;
    const std::vector<std::string_view> items = split(part, ',');
    const std::string_view head = items[0];
    const std::size_t eq = head.find('=');
    if (eq == std::string_view::npos) {
      fail(error, quoted(head) + ": a port description starts with PORT=VERSION or PORT=empty");
      return std::nullopt;
    }
    const auto port = number(trim(head.substr(0, eq)));
    if (!port || *port < 1 || *port > 3) {
      fail(error, quoted(head) + ": printer ports are 1 to 3");
      return std::nullopt;
    }
    // Counts "empty" as a description too, so "1=7;1=empty" is refused.
    if (seen[*port - 1]) {
      fail(error, "port " + std::to_string(*port) + " described twice");
      return std::nullopt;
    }
    seen[*port - 1] = true;
    PortConfig& pc = description.ports[*port - 1];
    const std::string_view what = trim(head.substr(eq + 1));
    if (what != "empty") {
      const auto v = number(what);
      if (!v || *v < 3 || *v > 12) {
        fail(error, quoted(head) + ": a unit is a hardware version 3 to 12, or empty");
        return std::nullopt;
      }
      pc.unit = UnitConfig{};
      // Must be set before the options are read, as the input check looks up the model by version.
      pc.unit->hw_version = static_cast<unsigned>(*v);
    }
    // Options apply from left to right, so a repeated one overrides: "fw=1,fw=2" leaves 2.
    for (std::size_t i = 1; i < items.size(); ++i) {
      if (items[i].empty()) continue;
      if (!parse_option(items[i], static_cast<unsigned>(*port), pc, error)) return std::nullopt;
    }
  }
  return description;
}

}  // namespace velk::sim
