// The file that --trace writes. The daemon usually runs as root, and the
// path may lie in a directory that others can write (/tmp), so the file is
// reached without following a symbolic link anywhere on the way, and only a
// file that can be nothing but an earlier trace is ever emptied.
#pragma once

#include <cstdio>
#include <string>

namespace velk {

// Opens (or creates, mode 0640) the trace file at `path`. Each directory
// component is opened in turn from "/" or the working directory, with
// O_NOFOLLOW, so a symbolic link anywhere in the path is refused, not
// followed; so is the last component when it is a link. An existing file
// must be a regular file of the daemon's own user with no other names, and
// either empty or beginning with the header line of a velklnx trace. The
// file is not emptied here (see empty_trace_file). On a refusal prints
// "velklnx: Unable to open trace file PATH: REASON" on `out` and returns
// null.
std::FILE* open_trace_file(const std::string& path, std::FILE* out = stdout);

// Empties a file open_trace_file returned, once the daemon knows it serves:
// a daemon refused because another one serves the key must leave that one's
// trace alone. False, with the message printed, when the system refuses.
bool empty_trace_file(std::FILE* file, const std::string& path, std::FILE* out = stdout);

}  // namespace velk
