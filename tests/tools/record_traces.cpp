// Records the trace corpus from the simulated unit: for each case of
// trace_corpus(), DIR/NAME.trace (every port access, wait and command, as
// velklnx --trace writes it) and DIR/NAME.expect (the block after the last command).
//
//   velk_record_traces DIR [NAME...]     all cases, or the ones named
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "daemon.h"
#include "port/clock.h"
#include "port/trace.h"
#include "sim/sim_backend.h"
#include "trace_corpus.h"

namespace {

bool record(const velk::test::CorpusCase& c, const std::string& dir, const std::string& date) {
  velk::VirtualClock clock;
  std::string error;
  auto sim = velk::sim::make_sim_backend(c.sim, clock, &error);
  if (!sim) {
    std::fprintf(stderr, "%s: simulated units \"%s\" refused: %s\n", c.name.c_str(), c.sim.c_str(),
                 error.c_str());
    return false;
  }
  const std::string trace_path = dir + "/" + c.name + ".trace";
  std::FILE* out = std::fopen(trace_path.c_str(), "w");
  if (out == nullptr) {
    std::perror(trace_path.c_str());
    return false;
  }
  // Timed as velklnx --trace writes it: waits and command marks between
  // the accesses, on the virtual clock.
  velk::TraceWriter writer(out, &clock);
  velk::TraceBackend tracer(*sim, writer);
  tracer.write_header(c.name + ": " + c.description + "\nsimulated units \"" + c.sim +
                      "\", clock instant\nrecorded " + date + " by scripts/record-traces");
  auto segment = std::make_unique<velk::Segment>();
  velk::Daemon daemon(*segment, tracer, clock);
  daemon.trace_to(&writer);
  daemon.start();
  const bool played = velk::test::play_case(c, *segment, [&](velk::Segment& s, uint16_t code) {
    velk::store_command(s.block, code);
    return daemon.serve_one();
  });
  tracer.flush();
  std::fclose(out);

  const std::string expect_path = dir + "/" + c.name + ".expect";
  std::FILE* expect = std::fopen(expect_path.c_str(), "w");
  if (expect == nullptr) {
    std::perror(expect_path.c_str());
    return false;
  }
  std::fputs(velk::test::block_report(*segment).c_str(), expect);
  std::fclose(expect);
  return played;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [NAME...]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const std::vector<std::string> wanted(argv + 2, argv + argc);
  char date[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%d", std::gmtime(&now));

  int failures = 0;
  for (const auto& c : velk::test::trace_corpus()) {
    bool take = wanted.empty();
    for (const auto& w : wanted) take = take || w == c.name;
    if (!take) continue;
    if (record(c, dir, date)) {
      std::printf("%s\n", c.name.c_str());
    } else {
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
