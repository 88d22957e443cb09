// The part of a daemon's trace that doctor puts in its report: only the
// doctor's own commands, replayable by a daemon that starts afresh.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "doctor.h"

namespace velkcap {
namespace {

// Literals joined by the compiler: GCC 12 at -O3 warns falsely of the
// bounds in std::string's operator+ on these.
#define HEADER \
    "# velklnx 0.1.0, backend sim \"1=7\", clock instant, images placeholders\n" \
    "# ns since start, then: ...\n"

TEST(DoctorTrace, KeepsTheHeaderAndTheCommandsFromTheFirstOpenOnWithTheGrantInForce) {
#define EARLIER                         \
  HEADER                                \
  "           0 C 0 open\n"             \
  "        1000 G 0378 3 ok\n"          \
  "        2000 W 0378 00\n"            \
  "        3000 E 0 ok=1 status=0\n"    \
  "        4000 C 7 close\n"            \
  "        5000 W 0378 00\n"            \
  "        6000 E 7 ok=1 status=0\n"
  const std::string earlier = EARLIER;
  const std::string doctors_fresh_daemon = HEADER
      "           0 C 0 open\n"
      "        1000 G 0378 3 ok\n"
      "        2000 W 0378 00\n";
  struct Case {
    const char* legend;
    std::string file;
    std::size_t from;
    std::string expected;
  } cases[] = {
      {"the doctor's open is the daemon's first: its own grant, nothing added", doctors_fresh_daemon,
       sizeof HEADER - 1, doctors_fresh_daemon},
      {"an earlier session is left out, and its grant written before the doctor's first access",
       EARLIER "        7000 C 0 open\n        8000 W 0378 00\n        9000 R 0379 ff\n", earlier.size(),
       HEADER
           "        7000 C 0 open\n# the grant the daemon held from an earlier open\nG 0378 3 ok\n"
           "        8000 W 0378 00\n        9000 R 0379 ff\n"},
      {"a grant released before the doctor's open is not in force",
       EARLIER "        6500 X 0378 3\n        7000 C 0 open\n        8000 G 0378 3 ok\n", earlier.size(),
       HEADER "        7000 C 0 open\n        8000 G 0378 3 ok\n"},
      {"no open since: nothing to send", earlier, earlier.size(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    std::istringstream in(c.file);
    EXPECT_EQ(trace_since(in, static_cast<std::streamoff>(c.from)), c.expected);
  }
}

#undef EARLIER
#undef HEADER

}  // namespace
}  // namespace velkcap
