// What every command does around its own work: talk to the person at the
// terminal, open the unit the request names (and say why when it does not
// open), and say what the unit refused.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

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

// Right-aligns `s` in `width` columns, counting characters, not bytes ("µ"
// is two).
std::string pad_left(const std::string& s, std::size_t width);

}  // namespace velkcap
