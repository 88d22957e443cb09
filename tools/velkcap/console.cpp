/*
 * Carries the messages, the opening of the unit and the output shared by the commands. A command
 * calls open_for first: it returns the unit's description, or prints the reason and hands back an
 * exit code for the command to return. Results then go out through write_file or stdio, with
 * stdout_written as the closing check that they arrived. Messages about a lost daemon quote a
 * timeout held in one file-wide variable, which has to be set before lost_text is called.
 */
#include "console.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "guard.h"
#include "velkapi.h"

namespace velkcap {

void error(const std::string& s) { std::fprintf(stderr, "velkcap: %s\n", s.c_str()); }

void note(const Request& r, const std::string& s) {
  if (!r.quiet) std::fprintf(stderr, "velkcap: %s\n", s.c_str());
}

// Splits the time into whole seconds and nanoseconds: 1500.25 ms becomes 1 s and 500250000 ns. A
// signal ends the sleep early and the rest is not made up, so callers must not count on the full
// time.
void sleep_for_ms(double ms) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ms / 1000.0);
  ts.tv_nsec = static_cast<long>(std::fmod(ms, 1000.0) * 1e6);
  nanosleep(&ts, nullptr);
}

// Gives 0 when the library yields no key, so messages can be built from it without a check.
int32_t daemon_key() { return library_key(nullptr).value_or(0); }

// The first three statuses mean no usable daemon was reached and give kExitNoDaemon; a busy daemon
// or a unit that failed gives kExitFailure. Scripts can tell the two cases apart by that code.
int report_failed_open(const Request& r, const OpenResult& o) {
  const std::string k = std::to_string(daemon_key());
  const bool default_key = daemon_key() == kDefaultKey;
  switch (o.unit.status) {
    case VELK_STATUS_NO_DAEMON:
      error("no velklnx daemon serves key " + k + ": start one with `sudo velklnx" +
            (default_key ? std::string() : " -k " + k) + "` (or `velklnx" +
            (default_key ? std::string() : " -k " + k) + " --sim=1=7` for a simulated unit)");
      return kExitNoDaemon;
    case VELK_STATUS_UNTRUSTED:
      error("the segment on key " + k + " is not a velklnx daemon's (" + status_text(o.unit.status) +
            "); choose another key with -k");
      return kExitNoDaemon;
    case VELK_STATUS_NOT_PERMITTED:
      error("the segment on key " + k +
            " belongs to a daemon this user may not reach: join the daemon's group "
            "(velklnx --group) or run as that user");
      return kExitNoDaemon;
    case VELK_STATUS_BUSY:
      error("the daemon on key " + k + " is in use by PID " + std::to_string(o.busy_pid));
      return kExitFailure;
    default:
      error("the unit on port " + std::to_string(r.port) + " did not open: status " +
            std::to_string(o.unit.status) + ", " + status_text(o.unit.status, o.unit.hw_version));
      return kExitFailure;
  }
}

// Leaves *rc untouched on success, so it may be read only after a nullopt. After a returned
// UnitInfo the unit is open and the caller has to close it.
std::optional<UnitInfo> open_for(const Request& r, int* rc) {
  const OpenResult o = open_unit(r.port);
  if (!o.opened) {
    *rc = report_failed_open(r, o);
    return std::nullopt;
  }
  if (interrupted()) {
    // The open cannot be abandoned half way; stop as soon as it is done.
    close_unit(r.port);
    error(std::string(interrupt_name()) + " while the unit opened: nothing taken, nothing written");
    *rc = interrupt_exit_code();
    return std::nullopt;
  }
  if (o.unit.calibration.defaults) std::fprintf(stderr, "velkcap: warning: %s\n", status_text(o.unit.status).c_str());
  // The generator command is spared this warning because it does not depend on samples read back.
  if (!o.unit.reads_samples && r.command != CommandKind::kGenerator) {
    std::fprintf(stderr,
                 "velkcap: warning: the %d-channel unit (hardware version %d) delivers no converted samples "
                 "through this library; its values read 0\n",
                 o.unit.channels, o.unit.hw_version);
  }
  return o.unit;
}

std::string refusal_text(const Refusal& refusal) {
  const std::string name = option_for(refusal.setting, refusal.channel);
  return name.empty() ? refusal.message : name + " " + refusal.message;
}

namespace {
// Stays 0 until the setter runs; lost_text prints it only for VELK_STATUS_TIMED_OUT.
int g_daemon_timeout_s = 0;
}  // namespace

void set_daemon_timeout_for_messages(int seconds) { g_daemon_timeout_s = seconds; }

std::string lost_text(const DaemonLost& lost) {
  const std::string daemon = "the velklnx daemon on key " + std::to_string(daemon_key());
  const std::string status = " (status " + std::to_string(lost.status()) + ")";
  switch (lost.status()) {
    case VELK_STATUS_DAEMON_GONE: return daemon + " has gone away during a command";
    case VELK_STATUS_TIMED_OUT:
      return daemon + " has not answered for " + std::to_string(g_daemon_timeout_s) + " s: " + lost.what() + status;
    default: return daemon + ": " + lost.what() + status;
  }
}

namespace {

// One write may take only part of the text: of 10 bytes, 4 may go out, and the loop goes on with
// the other 6. A signal before any byte went repeats the call, and a result of 0 counts as failure
// so that the loop cannot spin.
bool write_all(int fd, std::string_view text, std::string* why) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *why = n < 0 ? std::strerror(errno) : "nothing could be written";
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool write_file(const std::string& path, std::string_view text, std::string* why) {
  if (path == "-") {
    // Whatever went out before through the streams goes first.
    std::cout.flush();
    if (std::fflush(stdout) != 0) {
      *why = std::strerror(errno);
      return false;
    }
    return write_all(STDOUT_FILENO, text, why);
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  // The first failure wins: a close error replaces *why only when the writing itself succeeded.
  bool ok = write_all(fd, text, why);
  // A file system that writes back late (NFS, a quota) reports at close.
  if (::close(fd) != 0 && ok) {
    *why = std::strerror(errno);
    ok = false;
  }
  return ok;
}

int stdout_written(const std::string& what) {
  // Cleared first so that a reason found below comes from this flush and not from some earlier
  // call; EIO stands in when the stream is marked failed but errno is still 0.
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  if (flushed && !std::ferror(stdout)) return kExitOk;
  // An error met before the flush left its reason in errno only if nothing
  // since has touched it; a full device or a closed pipe is met again here.
  const int reason = errno != 0 ? errno : EIO;
  std::clearerr(stdout);
  error("cannot write " + what + " to standard output: " + std::strerror(reason));
  return kExitFailure;
}

std::string pad_left(const std::string& s, std::size_t width) {
  std::size_t columns = 0;
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). "5 µs" is 5 bytes but 4
  // columns, so a width of 8 puts 4 spaces before it; text already as wide as asked comes back
  // unchanged.
  for (unsigned char c : s) columns += (c & 0xC0) != 0x80;
  return columns >= width ? s : std::string(width - columns, ' ') + s;
}

}  // namespace velkcap
