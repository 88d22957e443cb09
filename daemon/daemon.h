// The daemon's command loop: it sleeps on the command word until a client
// wakes it or its look period has passed, hands a command to the driver
// operation that performs it, marks the block idle again, wakes the client
// and spins a little for the client's next command. The look period is
// 10 ms while another process has the segment attached (so a client that
// only writes the word is served within 10 ms as ever) and 100 ms while
// none has: an idle daemon costs next to nothing, and a client of the
// library wakes it at once anyway. One Daemon serves one segment; several
// can live in one process.
#pragma once

#include <cstdint>

#include "port/clock.h"
#include "port/port.h"
#include "port/trace.h"
#include "velk_block.h"
#include "link/driver.h"

namespace velk {

// The poll period of the loop while a client is attached: the longest it
// sleeps between looks; and while nobody is.
inline constexpr unsigned kPollMicroseconds = 10000;
inline constexpr unsigned kIdlePollMicroseconds = 100000;

// Where command 5 puts its values. Channel B's values follow channel A's
// `count` values when both are read, so the count is limited to what fits:
// 32768 per channel with two channels, 65536 with one. Any `channels` other
// than 0, 1 and 2 is no readout at all (`call` false).
struct GetValuesCall {
  bool call = false;
  int16_t* values_a = nullptr;
  int16_t* values_b = nullptr;
  uint32_t count = 0;
};
GetValuesCall get_values_destinations(Segment& segment, uint8_t channels, uint32_t sample_count);

class Daemon {
 public:
  // The daemon drives `backend` and times its delay loop with `clock`; both
  // must outlive it.
  Daemon(Segment& segment, PortBackend& backend, Clock& clock);
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // Writes idle into the command word, so that whatever the segment held
  // (the zero of a new segment, the open of a client that started first) is
  // never taken as a command.
  void start();

  // One look at the command word: a value other than idle is performed and
  // then replaced by idle, unless the word holds another command by then,
  // and whoever waits on the word is woken. Returns whether a command was
  // found.
  bool serve_one();

  // The dispatch of one command code; codes other than 0 to 7 do nothing.
  // Commands 1 to 6 for a port this daemon has not opened (the block's
  // `port`, read once) are refused with ok 0 and status 12: that unit was
  // opened by an earlier daemon, whose grants, loaded logic array and
  // delay calibration this one does not have.
  void access_driver(uint16_t command);

  // Whether an open of `port` succeeded in this daemon's lifetime.
  bool opened(uint16_t port) const;

  // Sleeps on the command word, at most one poll period, before every look,
  // and spins for the next command after each one, forever.
  [[noreturn]] void run();

  // The segment's id, whose attach count chooses the look period; without
  // it (a daemon in a test) the period is always the attached one.
  void watch_attachments(int shmid) { shmid_ = shmid; }
  // The look period now: kPollMicroseconds while a process other than the
  // daemon has the segment attached, else kIdlePollMicroseconds.
  unsigned poll_period_us() const;

  // The port trace (null: none) hears of every wait and of each command's
  // start and end, and is flushed after every command, so that what a
  // command did is on disk when it has ended, even if a signal ends the
  // daemon later.
  void trace_to(TraceWriter* writer);

  Segment& segment() { return segment_; }
  ControlBlock& block() { return segment_.block; }
  Port& port() { return port_; }
  Driver& driver() { return driver_; }

 private:
  Segment& segment_;
  Port port_;
  Driver driver_;
  TraceWriter* trace_ = nullptr;
  uint8_t opened_ports_ = 0;  // bit p-1 for port p
  bool woke_a_sleeper_ = false;  // the last command's client was asleep on the word
  int shmid_ = -1;
};

}  // namespace velk
