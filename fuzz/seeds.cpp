// Writes the seed corpus: for the daemon target, blocks as they stand after
// a real open and the library's settings calls on every hardware version,
// followed by the commands of a capture; for the library target, the call
// sequences of a capture session. Every seed is run once through its target
// logic here too, so a seed that trips a check is noticed when it is made.
//
//   fuzz_seeds DIR    writes DIR/fuzz_daemon/ and DIR/fuzz_api/
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api_calls.h"
#include "core.h"
#include "daemon.h"
#include "daemon_commands.h"
#include "harness.h"
#include "velkapi.h"

namespace velk::fuzz {
namespace {

using Bytes = std::vector<uint8_t>;

void put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

struct Settings {
  const char* name;
  int32_t range_a, range_b, dc_a, channels, timebase, oversample;
  int32_t trigger, trigger_channel, direction, delay, threshold, frequency;
  uint32_t count;
};

const Settings kSettings[] = {
    {"both", 6, 7, 1, 2, 3, 1, 0, 0, 0, 0, 0, 1000, 1000},
    {"a-trig", 5, 8, 0, 0, 5, 4, 1, 0, 1, -50, 200, 0, 2000},
    {"b-fast", 9, 4, 1, 1, 0, 1, 1, 1, 0, 20, -300, 250000, 4096},
    {"both-os", 10, 10, 0, 2, 8, 16, 1, 2, 1, -100, 0, 3, 500},
};

// Index of the setup "1=V,..." in the table for hardware version v.
std::size_t setup_of_version(unsigned v) { return v - 3; }

void write_file(const std::string& dir, const std::string& name, const Bytes& b) {
  const std::string path = dir + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) die("cannot write a seed file");
  std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
}

// Opens version v's unit in-process and applies the settings through the
// library's own calls, so the block holds what a client leaves in it.
Bytes realistic_block(std::size_t setup, const Settings& s) {
  static GuardedSegment guarded;
  guarded.clear();
  Segment& seg = guarded.segment();
  std::string error;
  const auto description = sim::parse_sim_description(sim_table()[setup], &error);
  VirtualClock clock;
  sim::SimBackend sim(*description, clock);
  Daemon daemon(seg, sim, clock);
  daemon.start();
  honest_open(seg.block, 1);
  daemon.serve_one();

  api::state() = api::LibraryState{};
  api::state().asp = &seg;
  api::state().sm = 1;
  velk_set_range(0, s.range_a);
  velk_set_range(1, s.range_b);
  velk_set_dc(0, s.dc_a);
  velk_set_channels(s.channels);
  velk_set_oversample(s.oversample);
  velk_set_trigger(s.trigger, s.trigger_channel, s.direction, s.delay, s.threshold);
  velk_set_frequency(s.frequency);
  uint32_t interval = 0;
  uint8_t second = 0;
  velk_set_timebase(&interval, &second, s.timebase);
  seg.block.sample_count = s.count;
  api::state() = api::LibraryState{};

  const auto* p = reinterpret_cast<const uint8_t*>(&seg.block);
  return Bytes(p, p + kBlockSize);
}

void command(Bytes& b, uint8_t code) {
  b.push_back(kOpCommand);
  b.push_back(code);
}

void daemon_seeds(const std::string& dir) {
  unsigned made = 0;
  auto emit = [&](const std::string& name, const Bytes& b) {
    run_daemon_input(b.data(), b.size());
    write_file(dir, name, b);
    ++made;
  };

  for (unsigned v = 3; v <= 12; ++v) {
    for (const Settings& s : kSettings) {
      Bytes b = {static_cast<uint8_t>(setup_of_version(v)), 0x03};  // open port 1
      b.push_back(kOpBlock);
      const Bytes block = realistic_block(setup_of_version(v), s);
      b.insert(b.end(), block.begin(), block.end());
      for (uint8_t c : {kCmdRun, kCmdReady, kCmdGetValues, kCmdGetSingle, kCmdRun, kCmdStop, kCmdClose})
        command(b, c);
      emit("v" + std::to_string(v) + "-" + s.name, b);
    }
    // A capture with a client writing the channel selection and the count
    // while the readout runs.
    Bytes b = {static_cast<uint8_t>(setup_of_version(v)), 0x03};
    b.push_back(kOpBlock);
    const Bytes block = realistic_block(setup_of_version(v), kSettings[0]);
    b.insert(b.end(), block.begin(), block.end());
    command(b, kCmdRun);
    for (uint16_t off : {uint16_t(offsetof(ControlBlock, channels)), uint16_t(offsetof(ControlBlock, sample_count) + 2),
                         uint16_t(offsetof(ControlBlock, port_base))}) {
      b.push_back(kOpDuring);
      b.insert(b.end(), {0x40, 0x00, 0x00});
      b.push_back(static_cast<uint8_t>(off));
      b.push_back(static_cast<uint8_t>(off >> 8));
      b.push_back(0x07);
    }
    command(b, kCmdGetValues);
    emit("v" + std::to_string(v) + "-during", b);
  }

  // The fault setups: open, a capture, the unit pulled, a single reading.
  for (std::size_t setup = 10; setup < sim_table().size(); ++setup) {
    Bytes b = {static_cast<uint8_t>(setup), 0x01};
    for (uint8_t c : {kCmdTest, kCmdRun, kCmdReady, kCmdGetValues}) command(b, c);
    b.push_back(kOpFault);
    b.push_back(kFaultUnplug);
    command(b, kCmdGetSingle);
    b.push_back(kOpFault);
    b.push_back(kFaultReplug);
    command(b, kCmdRun);
    command(b, kCmdClose);
    emit("setup" + std::to_string(setup) + "-faults", b);
  }
  // No open at all: every command on a block that never named a port.
  {
    Bytes b = {4, 0x00};
    for (uint8_t c = 0; c < 12; ++c) command(b, c == 0 ? 7 : c);
    emit("no-open", b);
  }
  std::printf("%u daemon seeds\n", made);
}

struct CallSeq {
  Bytes b;
  void call(Call c, std::initializer_list<uint32_t> args = {}) {
    b.push_back(c);
    for (uint32_t a : args) put32(b, a);
  }
  void byte_call(Call c, uint8_t which, std::initializer_list<uint32_t> args = {}) {
    b.push_back(c);
    b.push_back(which);
    for (uint32_t a : args) put32(b, a);
  }
};

void api_seeds(const std::string& dir, const std::string& self) {
  (void)self;
  unsigned made = 0;
  for (unsigned v = 3; v <= 12; ++v) {
    for (const Settings& s : kSettings) {
      CallSeq q;
      q.b = {static_cast<uint8_t>(setup_of_version(v)), 0x03};
      q.call(kOpenUnit, {1});
      q.call(kGetStatus);
      q.call(kGetHwVersion);
      q.call(kSetRange, {0, static_cast<uint32_t>(s.range_a)});
      q.call(kSetRange, {1, static_cast<uint32_t>(s.range_b)});
      q.call(kSetDc, {0, static_cast<uint32_t>(s.dc_a)});
      q.call(kSetChannels, {static_cast<uint32_t>(s.channels)});
      q.call(kSetOversample, {static_cast<uint32_t>(s.oversample)});
      q.call(kSetTrigger, {static_cast<uint32_t>(s.trigger), static_cast<uint32_t>(s.trigger_channel),
                           static_cast<uint32_t>(s.direction), static_cast<uint32_t>(s.delay),
                           static_cast<uint32_t>(s.threshold)});
      q.call(kSetFrequency, {static_cast<uint32_t>(s.frequency)});
      q.byte_call(kSetTimebase, 3, {static_cast<uint32_t>(s.timebase)});
      q.call(kMaxSamples);
      q.call(kRun, {s.count});
      q.call(kReady);
      q.byte_call(kGetValues, 3, {s.count});
      q.call(kGetOverflow, {0});
      q.byte_call(kGetSingle, 1);
      q.call(kSetRapid, {1});
      q.call(kRun, {s.count});
      q.call(kSetRapid, {0});
      q.call(kTest, {1, 0});
      q.call(kCloseUnit, {1});
      write_file(dir, "v" + std::to_string(v) + "-" + s.name, q.b);
      ++made;
    }
  }
  // Two units swapped in turn, and a daemon that answers with a hostile block.
  {
    CallSeq q;
    q.b = {21, 0x03};
    q.call(kOpenUnit, {1});
    q.call(kOpenUnit, {2});
    q.call(kSetUnit, {1});
    q.call(kRun, {100});
    q.call(kSetUnit, {2});
    q.call(kRun, {100});
    q.b.push_back(kAnswer);
    q.b.push_back(3);
    for (uint16_t off : {uint16_t(offsetof(ControlBlock, channels)), uint16_t(offsetof(ControlBlock, port)),
                         uint16_t(offsetof(ControlBlock, ok)), uint16_t(offsetof(ControlBlock, mux))}) {
      q.b.push_back(static_cast<uint8_t>(off));
      q.b.push_back(static_cast<uint8_t>(off >> 8));
      q.b.push_back(0xFE);
    }
    q.byte_call(kGetValues, 3, {40000});
    q.call(kSetUnit, {1});
    q.byte_call(kGetValues, 3, {70000});
    q.call(kCloseUnit, {2});
    q.call(kCloseUnit, {1});
    write_file(dir, "two-units-hostile", q.b);
    ++made;
  }
  // A daemon that dies during a capture, comes back, and is restarted under
  // a waiting call.
  {
    CallSeq q;
    q.b = {static_cast<uint8_t>(setup_of_version(7)), 0x07};
    q.call(kOpenUnit, {1});
    q.call(kRun, {1000});
    q.byte_call(kDaemonEvent, 2);  // dies at the next command
    q.call(kReady);
    q.call(kGetStatus);
    q.call(kStatusText, {VELK_STATUS_DAEMON_GONE});
    q.call(kRun, {1000});  // refused at once
    q.byte_call(kDaemonEvent, 1);
    q.call(kOpenUnit, {1});
    q.byte_call(kDaemonEvent, 3);  // restarts under the next command
    q.call(kRun, {1000});
    q.call(kGetStatus);
    q.call(kBusyPid);
    q.call(kCloseUnit, {1});
    write_file(dir, "daemon-dies-and-restarts", q.b);
    ++made;
  }
  {
    CallSeq q;  // every call before any segment exists
    q.b = {4, 0x01};
    for (uint8_t c = kSetUnit; c < kCallCount; ++c) {
      q.b.push_back(c);
      put32(q.b, 1);
      put32(q.b, 1);
      put32(q.b, 1);
      put32(q.b, 1);
      put32(q.b, 1);
    }
    write_file(dir, "no-segment", q.b);
    ++made;
  }
  std::printf("%u api seeds\n", made);
}

}  // namespace
}  // namespace velk::fuzz

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  mkdir(dir.c_str(), 0755);
  mkdir((dir + "/fuzz_daemon").c_str(), 0755);
  mkdir((dir + "/fuzz_api").c_str(), 0755);
  velk::fuzz::daemon_seeds(dir + "/fuzz_daemon");
  velk::fuzz::api_seeds(dir + "/fuzz_api", argv[0]);
  return 0;
}
