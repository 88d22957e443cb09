/*
 * Wraps the library's calls so that a lost daemon surfaces as DaemonLost, while a failed open is
 * returned as data. The unit's description supplies the status that open_unit reports, and the key
 * is read from the environment on every request.
 */
#include "session.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "velkapi.h"

namespace velk::client {

namespace {

constexpr const char* kKeyVariable = "VELK_KEY";

}  // namespace

std::string status_text(int status, int hw_version) {
  const std::string text = velk_status_text(status);
  if (status == VELK_STATUS_NO_IMAGES) {
    return text + " (" + (hw_version > 0 ? "hardware version " + std::to_string(hw_version) + "; " : "") +
           "the daemon looks in " + velk_image_dir() + ")";
  }
  return text == "unknown status" ? text + " " + std::to_string(status) : text;
}

bool ends_session(int status) { return status == VELK_STATUS_NOT_OPENED || status >= VELK_STATUS_NO_DAEMON; }

void set_command_timeout(uint32_t ms) { velk_set_command_timeout(ms); }

void check_session() {
  const int status = velk_get_status();
  if (ends_session(status)) throw DaemonLost(status);
}

std::optional<int32_t> library_key(std::string* problem) {
  const char* text = std::getenv(kKeyVariable);
  if (text == nullptr) return kDefaultKey;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  // Rejects an empty value, trailing characters ("12x"), overflow of long, and numbers outside 1
  // to INT32_MAX. strtol itself still accepts leading blanks and a plus sign.
  if (end == text || *end != '\0' || errno != 0 || value <= 0 || value > INT32_MAX) {
    if (problem) *problem = std::string(kKeyVariable) + " must be a decimal number > 0, not \"" + text + "\"";
    return std::nullopt;
  }
  return static_cast<int32_t>(value);
}

OpenResult open_unit(int port) {
  OpenResult r;
  // A failed open is no lost session: its status says why.
  r.opened = velk_open_unit(port) != 0;
  r.unit = describe_unit(port);
  if (r.unit.status == VELK_STATUS_BUSY) r.busy_pid = velk_busy_pid();
  return r;
}

void close_unit(int port) {
  // Can throw DaemonLost after the close, so a destructor calling this has to catch it.
  library_call([&] { velk_close_unit(port); });
}

}  // namespace velk::client
