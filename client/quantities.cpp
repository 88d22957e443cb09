#include "quantities.h"

#include <cctype>
#include <cerrno>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace velk::client {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

struct Prefix {
  std::string_view text;
  double factor;
};

// A number followed by an optional prefix and an optional unit name (matched
// without regard to case). `prefixes` lists the prefixes that make sense for
// the quantity.
template <std::size_t N>
std::optional<double> parse_quantity(std::string_view text, std::string_view unit,
                                     const std::array<Prefix, N>& prefixes) {
  const std::string s(trim(text));
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(s.c_str(), &end);
  if (end == s.c_str() || errno == ERANGE || !std::isfinite(value)) return std::nullopt;
  std::string_view rest = trim(std::string_view(end));
  if (rest.size() >= unit.size() && iequals(rest.substr(rest.size() - unit.size()), unit)) {
    rest.remove_suffix(unit.size());
  }
  rest = trim(rest);
  double factor = 1.0;
  if (!rest.empty()) {
    const auto p = std::find_if(prefixes.begin(), prefixes.end(), [&](const Prefix& x) { return rest == x.text; });
    if (p == prefixes.end()) return std::nullopt;
    factor = p->factor;
  }
  // "1e308k" is no quantity: a value beyond a double's reach is refused
  // here rather than carried on as infinity.
  const double scaled = value * factor;
  if (!std::isfinite(scaled)) return std::nullopt;
  return scaled;
}

}  // namespace

std::optional<double> parse_volts(std::string_view text) {
  // Upper-case prefixes as typed with caps lock or from old manuals
  // ("1US", "500MV"): no one means mega-volts or mega-seconds here.
  static constexpr std::array<Prefix, 7> kPrefixes = {{{"m", 1e-3},
                                                       {"M", 1e-3},
                                                       {"u", 1e-6},
                                                       {"U", 1e-6},
                                                       {"\u00b5", 1e-6},
                                                       {"k", 1e3},
                                                       {"K", 1e3}}};
  return parse_quantity(text, "V", kPrefixes);
}

std::optional<double> parse_seconds_ns(std::string_view text) {
  static constexpr std::array<Prefix, 9> kPrefixes = {{{"m", 1e-3},
                                                       {"M", 1e-3},
                                                       {"u", 1e-6},
                                                       {"U", 1e-6},
                                                       {"\u00b5", 1e-6},
                                                       {"n", 1e-9},
                                                       {"N", 1e-9},
                                                       {"k", 1e3},
                                                       {"K", 1e3}}};
  const auto s = parse_quantity(text, "s", kPrefixes);
  if (!s || !std::isfinite(*s * 1e9)) return std::nullopt;
  return *s * 1e9;
}

std::optional<double> parse_hertz(std::string_view text) {
  // Here M is mega and m milli, as written.
  static constexpr std::array<Prefix, 4> kPrefixes = {{{"k", 1e3}, {"K", 1e3}, {"M", 1e6}, {"m", 1e-3}}};
  return parse_quantity(text, "Hz", kPrefixes);
}

std::optional<long> parse_integer(std::string_view text) {
  const std::string s(trim(text));
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(s.c_str(), &end, 10);
  if (end == s.c_str() || *end != '\0' || errno == ERANGE) return std::nullopt;
  return value;
}

std::optional<int> whole_millivolts(double volts) {
  const double mv = volts * 1000.0;
  if (!std::isfinite(mv) || std::fabs(mv) > 1e9) return std::nullopt;
  const double whole = std::round(mv);
  if (std::fabs(mv - whole) > 1e-6 * std::max(1.0, std::fabs(whole))) return std::nullopt;
  return static_cast<int>(whole);
}

std::string format_range(int millivolts) {
  if (millivolts < 1000) return std::to_string(millivolts) + " mV";
  if (millivolts % 1000 == 0) return std::to_string(millivolts / 1000) + " V";
  return format_si(millivolts / 1000.0, "V");
}

std::string format_si(double value, std::string_view unit) {
  struct Scale {
    double factor;
    const char* prefix;
  };
  static constexpr Scale kScales[] = {{1e9, "G"},  {1e6, "M"},       {1e3, "k"}, {1.0, ""},
                                      {1e-3, "m"}, {1e-6, "\u00b5"}, {1e-9, "n"}, {1e-12, "p"}};
  // Below a picounit is rounding left over from a sum (the mean of a
  // sine), not a reading.
  if (std::fabs(value) < 1e-12) value = 0.0;
  if (value == 0.0 || !std::isfinite(value)) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", value);
    return std::string(buf) + " " + std::string(unit);
  }
  const double mag = std::fabs(value);
  const Scale* chosen = &kScales[std::size(kScales) - 1];
  for (const Scale& s : kScales) {
    // 999.6 m rounds to 1000 at three digits: take the larger prefix then.
    if (mag >= s.factor * 0.9995) {
      chosen = &s;
      break;
    }
  }
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.3g %s", value / chosen->factor, chosen->prefix);
  return std::string(buf) + std::string(unit);
}

}  // namespace velk::client
