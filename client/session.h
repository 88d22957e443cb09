// The session with the daemon: opening and closing the unit on a printer
// port, the library's statuses in words, and the one rule every call
// follows: when the library reports that its daemon is gone, was
// restarted, or no longer serves this session, the session is over, and
// the call says so with DaemonLost instead of handing back stale results.
// Nothing here prints or exits; the front ends do.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "unit_description.h"
#include "velkapi.h"

namespace velk::client {

// The message for any status of the open or the library; an unknown one is
// named by its number. For status 13 (the logic array's configuration data
// not installed) with the unit's hardware version, when known, and the
// directory the daemon searched.
std::string status_text(int status, int hw_version = 0);

// Whether the library ended the session: its statuses from 20 up (no
// daemon, not its segment, not permitted, busy, gone, restarted, a unit of
// another process, a command not finished within the command timeout, and
// any later), and the daemon's "unit not opened" that a restarted daemon
// gives a client that kept its block.
bool ends_session(int status);

class DaemonLost : public std::runtime_error {
 public:
  explicit DaemonLost(int status) : std::runtime_error(status_text(status)), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// The longest one library command may keep a call waiting for a daemon
// that is stopped or hangs, in milliseconds; 0 (the default) waits as long
// as the daemon lives. A command that takes longer ends the session.
void set_command_timeout(uint32_t ms);

// Throws DaemonLost when the library reports that the session is over.
void check_session();

// Runs library call `f`, then checks the session.
template <class F>
decltype(auto) library_call(F&& f) {
  if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
    f();
    check_session();
  } else {
    auto result = f();
    check_session();
    return result;
  }
}

// The key the library uses when VELK_KEY does not name another.
inline constexpr int32_t kDefaultKey = VELK_DEFAULT_KEY;

// The key of the daemon the library talks to: VELK_KEY when set (decimal,
// above 0), else the default. nullopt, with *problem, for a VELK_KEY the
// library would refuse.
std::optional<int32_t> library_key(std::string* problem);

struct OpenResult {
  bool opened = false;
  UnitInfo unit;     // identification and status, also of a failed open
  int busy_pid = 0;  // the process holding the daemon, after status 23
};

// The unit on `port` (1 to 3). A failed open has been closed again.
OpenResult open_unit(int port);
void close_unit(int port);

}  // namespace velk::client
