// Which segment key a client uses: the environment variable that names a
// daemon started with -k, and the one parser both the library and velkcap
// read it with.
#pragma once

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace velk {

inline constexpr const char* kKeyVariable = "VELK_KEY";

// A decimal key greater than 0 that fits 32 bits, with nothing before or
// after it; nullopt for anything else.
inline std::optional<int32_t> parse_key(const char* text) {
  if (text == nullptr) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || value <= 0 || value > INT32_MAX)
    return std::nullopt;
  return static_cast<int32_t>(value);
}

}  // namespace velk
