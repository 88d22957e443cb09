// What every command does around its own work: talk to the person at the
// terminal, open the unit the request names (and say why when it does not
// open), and say what the unit refused.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "acquisition.h"
#include "cli.h"
#include "front_end.h"
#include "session.h"

namespace velkcap {

// "velkcap: ..." on standard error; note() only without --quiet.
void error(const std::string& s);
void note(const Request& r, const std::string& s);

void sleep_for_ms(double ms);

// The key of the daemon the library talks to, for messages.
int32_t daemon_key();

// Opens the unit of the request; nullopt, with the exit code in *rc and
// the reason said, when it did not open (the library has closed it again)
// or a stopping signal came while the open ran.
std::optional<UnitInfo> open_for(const Request& r, int* rc);

// Says why no unit opened, with what to do about it; the exit code.
int report_failed_open(const Request& r, const OpenResult& o);

// "--range-a 10 mV: not a range of this unit ..." for a refusal.
std::string refusal_text(const Refusal& refusal);

// What ended the session, in words: "the velklnx daemon on key 8976 has
// gone away during a command".
std::string lost_text(const DaemonLost& lost);
// The --daemon-timeout in force, for lost_text.
void set_daemon_timeout_for_messages(int seconds);

// Writes all of `text` to the file `path`, made or emptied first, or to
// standard output for "-". False, with the system's reason in *why, when it
// did not all arrive (a full disk, a closed pipe, a file that cannot be made).
bool write_file(const std::string& path, std::string_view text, std::string* why);

// Flushes what was printed on standard output; kExitOk, or kExitFailure
// said with the system's reason ("cannot write the readings to standard
// output: No space left on device") when any of it did not arrive.
int stdout_written(const std::string& what);

// Right-aligns `s` in `width` columns, counting characters, not bytes ("µ"
// is two).
std::string pad_left(const std::string& s, std::size_t width);

}  // namespace velkcap
