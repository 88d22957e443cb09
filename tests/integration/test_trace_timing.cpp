// The daemon's timed port trace of opens and a capture, decoded as someone
// checking the timing would: every wait the wire protocols prescribe is
// there, right where its protocol puts it, with its argument, and none is
// shorter than prescribed; every command has its start and end lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "daemon_process.h"
#include "link/delay.h"
#include "private_segment.h"
#include "velkapi.h"

namespace velk::test {
namespace {

// One line of the trace.
struct Event {
  int line = 0;
  uint64_t time = 0;
  char kind = 0;          // W R G X D C E
  uint16_t address = 0;   // W R G X
  unsigned value = 0;     // W R: the byte; D: the argument; C E: the code
  uint64_t measured = 0;  // D
  std::string rest;       // C: the name; E: "ok=.. status=.."; G: ok/refused
};

std::vector<Event> read_trace(const std::string& path) {
  std::ifstream in(path);
  std::vector<Event> events;
  std::string text;
  int number = 0;
  while (std::getline(in, text)) {
    ++number;
    if (text.empty() || text[0] == '#') continue;
    std::istringstream fields(text);
    Event e;
    e.line = number;
    std::string kind;
    fields >> e.time >> kind;
    if (!fields || kind.size() != 1) {
      ADD_FAILURE() << "line " << number << " is not a timed trace line: " << text;
      continue;
    }
    e.kind = kind[0];
    std::string a;
    switch (e.kind) {
      case 'W': case 'R': case 'G': case 'X':
        fields >> a >> std::hex >> e.value;
        e.address = static_cast<uint16_t>(std::stoul(a, nullptr, 16));
        if (e.kind == 'G' || e.kind == 'X') {
          fields.clear();
          fields >> e.rest;
        }
        break;
      case 'D': fields >> e.value >> e.measured; break;
      case 'C': case 'E': fields >> e.value; std::getline(fields >> std::ws, e.rest); break;
      default: ADD_FAILURE() << "line " << number << ": unknown kind " << kind;
    }
    events.push_back(e);
  }
  return events;
}

// Walks the port accesses and waits of a trace and recognises the wire
// protocols' transfers in it, on the registers of the port granted last.
// Each transfer must carry its waits exactly where the protocol puts them;
// a wait anywhere else is a failure. What it found is counted for the test
// to check.
class ProtocolChecker {
 public:
  explicit ProtocolChecker(const std::vector<Event>& events) {
    for (const Event& e : events)
      if (e.kind != 'C' && e.kind != 'E') ev_.push_back(e);
  }

  struct Found {
    std::vector<unsigned> pic_bytes;     // bytes written to the microcontroller
    std::vector<unsigned> pic_answers;   // bytes read from it
    int eeprom_reads = 0;
    std::vector<unsigned> other_waits;   // waits between transfers, in order
  };

  Found run() {
    while (i_ < ev_.size()) {
      const Event& e = ev_[i_];
      if (e.kind == 'G') {
        data_ = e.address;
        status_ = static_cast<uint16_t>(e.address + 1);
        control_ = static_cast<uint16_t>(e.address + 2);
        ++i_;
      } else if (is(e, 'W', data_, 0x04)) {
        pic_write();
      } else if (is(e, 'W', data_, 0x06)) {
        pic_read();
      } else if (is(e, 'W', control_, 0x08) && next_is_wait()) {
        eeprom_read();
      } else if (e.kind == 'D') {
        between_transfers();
      } else {
        ++i_;
      }
    }
    return found_;
  }

 private:
  static bool is(const Event& e, char kind, uint16_t address, unsigned value) {
    return e.kind == kind && e.address == address && e.value == value;
  }
  bool next_is_wait() const { return i_ + 1 < ev_.size() && ev_[i_ + 1].kind == 'D'; }

  const Event& take() {
    static const Event kEnd{};
    return i_ < ev_.size() ? ev_[i_++] : kEnd;
  }
  void expect_write(uint16_t address, std::initializer_list<unsigned> values, const char* what) {
    const Event& e = take();
    bool ok = e.kind == 'W' && e.address == address;
    if (ok) {
      ok = false;
      for (unsigned v : values) ok = ok || e.value == v;
    }
    EXPECT_TRUE(ok) << "line " << e.line << ": expected " << what;
  }
  void expect_wait(unsigned n, const char* what) {
    const Event& e = take();
    EXPECT_TRUE(e.kind == 'D' && e.value == n)
        << "line " << e.line << ": expected small_delay(" << n << ") " << what;
  }
  unsigned last_value() const { return ev_[i_ - 1].value; }

  // Request, acknowledge, eight bit cells of 20-unit halves, closing pulse.
  void pic_write() {
    take();
    expect_wait(500, "after the request");
    int acks = 0;
    while (i_ < ev_.size() && ev_[i_].kind == 'R' && ev_[i_].address == status_) {
      ++i_;
      ++acks;
    }
    EXPECT_GE(acks, 1) << "line " << ev_[i_ - 1].line << ": no wait for the acknowledge";
    unsigned byte = 0;
    for (int bit = 0; bit < 8; ++bit) {
      expect_write(data_, {1, 3}, "a bit cell");
      if (last_value() == 1) byte |= 1u << bit;
      expect_wait(20, "in a bit cell");
      expect_write(data_, {0, 2}, "the bit cell's second half");
      expect_wait(20, "after a bit cell");
    }
    expect_write(data_, {1}, "the closing pulse");
    expect_wait(20, "in the closing pulse");
    expect_write(data_, {0}, "the end of the closing pulse");
    found_.pic_bytes.push_back(byte);
    write_ended_at_ = i_;
  }

  void pic_read() {
    take();
    expect_wait(40, "after the read request");
    expect_write(data_, {3}, "the first clock");
    expect_wait(20, "after the first clock");
    unsigned byte = 0;
    for (int bit = 0; bit < 8; ++bit) {
      const Event& sample = take();
      EXPECT_TRUE(sample.kind == 'R' && sample.address == status_)
          << "line " << sample.line << ": expected the bit's sample";
      byte = byte << 1 | ((sample.value >> 3) & 1);
      expect_write(data_, {3}, "the clock high");
      expect_wait(20, "with the clock high");
      expect_write(data_, {2}, "the clock low");
      expect_wait(20, "with the clock low");
    }
    expect_write(data_, {3}, "the closing pulse");
    expect_wait(20, "in the closing pulse");
    expect_write(data_, {2}, "the end of the closing pulse");
    expect_wait(20, "after the closing pulse");
    found_.pic_answers.push_back(byte);
    read_ended_at_ = i_;
  }

  // Deselect, select, start bit, opcode and address, seventeen samples:
  // every half clock period a small_delay(100).
  void eeprom_read() {
    take();
    expect_wait(100, "after the deselect");
    expect_write(control_, {0}, "the select");
    expect_wait(100, "after the select");
    int pairs = 0;
    while (i_ < ev_.size() && ev_[i_].kind == 'W') {
      expect_write(control_, {0, 2}, "a command bit");
      expect_wait(100, "in a command bit");
      expect_write(control_, {4, 6}, "a command bit's clock");
      expect_wait(100, "after a command bit");
      ++pairs;
    }
    EXPECT_TRUE(pairs == 1 + 8 || pairs == 1 + 10)
        << "line " << ev_[i_ - 1].line << ": " << pairs << " bits for start, opcode and address";
    for (int sample = 0; sample < 17; ++sample) {
      const Event& r = take();
      EXPECT_TRUE(r.kind == 'R' && r.address == status_) << "line " << r.line << ": expected a sample";
      expect_write(control_, {0}, "a data clock low");
      expect_wait(100, "with the data clock low");
      expect_write(control_, {4}, "a data clock high");
      expect_wait(100, "with the data clock high");
    }
    expect_write(control_, {8}, "the deselect at the end");
    ++found_.eeprom_reads;
  }

  // The waits that follow a transfer rather than belong to one: after the
  // open's clearing of the data register, between the configuration
  // handshake's commands, after a version query nobody answered.
  void between_transfers() {
    const Event& wait = ev_[i_];
    const Event* before = i_ > 0 ? &ev_[i_ - 1] : nullptr;
    const bool after_clear = before != nullptr && is(*before, 'W', data_, 0) && wait.value == 1000;
    const bool after_write = i_ == write_ended_at_;
    const unsigned last_byte = after_write ? found_.pic_bytes.back() : 0;
    const bool load_wait = after_write && ((last_byte == 16 && wait.value == 40000) ||
                                           (last_byte == 32 && wait.value == 1000));
    const bool unanswered = i_ == read_ended_at_ && found_.pic_answers.back() == 255 && wait.value == 5000;
    EXPECT_TRUE(after_clear || load_wait || unanswered)
        << "line " << wait.line << ": small_delay(" << wait.value << ") where no protocol waits";
    found_.other_waits.push_back(wait.value);
    ++i_;
  }

  std::vector<Event> ev_;
  std::size_t i_ = 0;
  uint16_t data_ = 0, status_ = 0, control_ = 0;
  std::size_t write_ended_at_ = SIZE_MAX;  // where the last transfer ended
  std::size_t read_ended_at_ = SIZE_MAX;
  Found found_;
};

TEST(TraceTiming, EveryPrescribedWaitOfAnOpenAndACaptureIsThereAndNeverShort) {
  char name[] = "/tmp/velk-trace-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string path = name;
  PrivateSegment seg;
  {
    DaemonProcess daemon = DaemonProcess::serving(
        seg.key(), {"--sim=1=7,a=sine/1/1000;2=7,mute", "--clock=instant", "--trace=" + path});
    ASSERT_TRUE(daemon.serving()) << daemon.output();
    const ProcessResult r = run_client(seg.key(), [] {
      ASSERT_EQ(velk_open_unit(1), 1);
      velk_set_range(0, 5000);
      velk_set_range(1, 5000);
      velk_set_channels(2);
      uint32_t interval = 0;
      uint8_t unused = 0;
      velk_set_timebase(&interval, &unused, 5);
      ASSERT_EQ(velk_run(1000), 1);
      while (!velk_ready()) {
      }
      int16_t a[1000], b[1000];
      velk_get_values(a, b, 1000);
      velk_close_unit(1);
      EXPECT_EQ(velk_open_unit(2), 0);  // nothing answers on port 2
      EXPECT_EQ(velk_get_status(), 7);
    });
    ASSERT_TRUE(r.passed()) << r.describe();
  }
  const std::vector<Event> events = read_trace(path);
  ASSERT_FALSE(events.empty());

  // Time runs forward; each wait lasts at least its units of 4.768 us.
  for (std::size_t i = 1; i < events.size(); ++i)
    EXPECT_GE(events[i].time, events[i - 1].time) << "line " << events[i].line;
  int waits = 0;
  for (const Event& e : events) {
    if (e.kind != 'D') continue;
    ++waits;
    EXPECT_GE(e.measured, e.value * uint64_t{kDelayUnitNs}) << "line " << e.line;
  }

  // Commands in order, each a start line and then an end line with its
  // result: open, run, ready until done, get values, close on port 1; the
  // failed open of port 2 and the library's close after it.
  std::vector<std::string> commands;
  for (const Event& e : events) {
    if (e.kind != 'C' && e.kind != 'E') continue;
    commands.push_back(std::string(1, e.kind) + " " + std::to_string(e.value) + " " + e.rest);
  }
  const std::vector<std::string> head = {
      "C 0 open", "E 0 ok=1 status=0",  //
      "C 2 run",  "E 2 ok=1 status=0",  //
      "C 3 ready"};
  const std::vector<std::string> tail = {
      "C 5 get_values", "E 5 ok=1 status=0",  //
      "C 7 close",      "E 7 ok=1 status=0",  //
      "C 0 open",       "E 0 ok=0 status=7",  //
      "C 7 close",      "E 7 ok=0 status=7"};
  ASSERT_GE(commands.size(), head.size() + tail.size());
  EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.begin() + head.size()), head);
  EXPECT_EQ(std::vector<std::string>(commands.end() - tail.size(), commands.end()), tail);
  for (std::size_t i = head.size() - 1; i < commands.size() - tail.size(); i += 2) {
    EXPECT_EQ(commands[i], "C 3 ready");
    EXPECT_EQ(commands[i + 1].substr(0, 7), "E 3 ok=") << commands[i + 1];
  }

  // The protocols' own waits, where they belong.
  ProtocolChecker checker(events);
  const ProtocolChecker::Found found = checker.run();
  // Words 0 to 5 and then 0 to 63 of the calibration record.
  EXPECT_EQ(found.eeprom_reads, 70);
  // Open of port 1: the cleared data register, the configuration load's
  // two waits; the run's reload; the open of port 2: the cleared register
  // and a wait after each of three unanswered version queries.
  EXPECT_EQ(found.other_waits,
            (std::vector<unsigned>{1000, 40000, 1000, 40000, 1000, 1000, 5000, 5000, 5000}));
  ASSERT_GE(found.pic_bytes.size(), 2u);
  EXPECT_EQ(found.pic_answers.front(), 7u);  // the hardware version
  // 54 waits in an EEPROM read with the 8-bit command, 18 in a byte to the
  // microcontroller, 20 in a byte from it.
  int counted = static_cast<int>(found.other_waits.size()) + found.eeprom_reads * 54;
  counted += static_cast<int>(found.pic_bytes.size()) * 18 + static_cast<int>(found.pic_answers.size()) * 20;
  EXPECT_EQ(counted, waits) << "every wait of the trace belongs to a transfer";
  std::remove(path.c_str());
}

}  // namespace
}  // namespace velk::test
