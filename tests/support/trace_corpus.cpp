/*
 * Builds the list of corpus cases, plays a case against a daemon, and turns the resulting control
 * block into text that can be compared. Each case is data: a simulator string and a list of steps
 * whose setup functions write settings straight into the block. play_case() runs those steps in
 * order on one segment, so fields left by one command are still there for the next, and it leaves
 * the actual handing over to the caller's callback. block_report() then prints the final state,
 * and read_file() loads stored text, compressed or not.
 */
#include "trace_corpus.h"

#include <zlib.h>

#include <cstring>
#include <type_traits>

#include "test_paths.h"

namespace velk::test {

namespace {

void open_port(ControlBlock& cb, uint16_t port) {
  cb.block_size = kBlockSize;
  cb.port = port;
}

// A triggered two-channel capture of 16 samples: A on 5 V DC-coupled, B on
// 2 V, timebase 3, the trigger on A's rising edge at 0 with half the capture
// before it, the generator at 250 kHz. Words per sample as the library sets
// them for the unit's converter.
void capture_settings(ControlBlock& cb, unsigned hw) {
  cb.range[0] = 8;
  cb.range[1] = 7;
  cb.dc[0] = 1;
  cb.dc[1] = 0;
  cb.channels = 2;
  cb.mux = 0;
  cb.oversample = 1;
  cb.timebase = 3;
  // Multiplies the memory a capture takes: the 16 samples need 64 words on version 10, 32 on
  // versions 8, 9 and 11, and 16 on the others.
  cb.words_per_sample = hw == 10 ? 4 : (hw == 8 || hw == 9 || hw == 11) ? 2 : 1;
  cb.trigger_enabled = 1;
  cb.trigger_channel = 0;
  cb.trigger_direction = 0;
  cb.trigger_delay = -50;
  cb.trigger_threshold = 0;
  cb.signal_mode = 3;
  cb.signal_divider = 0;
  cb.rapid = 0;
  cb.sample_count = 16;
}

CorpusStep open_step(uint16_t port = 1) {
  // The port is captured by value because the function runs only when the case is played, long
  // after this call has returned.
  return {kCmdOpen, [port](ControlBlock& cb) { open_port(cb, port); }};
}

CorpusCase session(unsigned hw) {
  const std::string v = std::to_string(hw);
  CorpusCase c;
  c.name = "session-v" + v;
  c.sim = "1=" + v + ",a=sine/2/100000,b=gen";
  c.description = "hardware version " + v +
                  ": open, triggered capture of 16 samples with readout, single reading, close";
  c.steps.push_back(open_step());
  c.steps.push_back({kCmdRun, [hw](ControlBlock& cb) { capture_settings(cb, hw); }});
  // Polls up to 100 times and stops at the first nonzero ok. If none comes, play_case() still goes
  // on to the readout.
  c.steps.push_back({kCmdReady, nullptr, 100});
  // Writes the count again, so the readout does not depend on what the earlier commands left in
  // the field.
  c.steps.push_back({kCmdGetValues, [](ControlBlock& cb) { cb.sample_count = 16; }});
  c.steps.push_back({kCmdGetSingle, nullptr});
  c.steps.push_back({kCmdClose, nullptr});
  return c;
}

// A case of a single open. Nothing here requires the open to fail: the erased-EEPROM cases, which
// open with the default record, are built with it too.
CorpusCase failed_open(std::string name, std::string sim, std::string description,
                       uint16_t port = 1) {
  return {std::move(name), std::move(sim), std::move(description), {open_step(port)}};
}

// Taking the value by reference keeps an array's length in T, so all its elements go on one line,
// separated by spaces. A scalar timebase of 3 gives the line "timebase 3".
template <class T>
void put_field(std::string& out, const char* name, const T& value) {
  out += name;
  out += ' ';
  if constexpr (std::is_array_v<T>) {
    for (std::size_t i = 0; i < std::extent_v<T>; ++i) {
      if (i != 0) out += ' ';
      out += std::to_string(static_cast<long>(value[i]));
    }
  } else {
    out += std::to_string(static_cast<long>(value));
  }
  out += '\n';
}

}  // namespace

std::vector<CorpusCase> trace_corpus() {
  std::vector<CorpusCase> corpus;
  // Versions 3 to 12 inclusive give ten sessions, and the next loop ten erased-EEPROM cases; with
  // the four single ones below that makes 24. Names must stay unique, since they are the file
  // stems.
  for (unsigned hw = 3; hw <= 12; ++hw) corpus.push_back(session(hw));
  for (unsigned hw = 3; hw <= 12; ++hw) {
    const std::string v = std::to_string(hw);
    corpus.push_back(failed_open("erased-eeprom-v" + v, "1=" + v + ",eeprom=erased",
                                 "hardware version " + v +
                                     " with an erased EEPROM: open with the default record"));
  }
  corpus.push_back(failed_open("empty-port", "1=empty", "open of a port with nothing on it"));
  corpus.push_back(failed_open("dead-microcontroller", "1=7,mute",
                               "version 7 whose microcontroller does not answer"));
  corpus.push_back(
      failed_open("access-denied", "1=7,deny", "version 7 on a port the system refuses"));
  corpus.push_back(failed_open("no-such-port", "1=7", "open of port 4, which does not exist", 4));
  return corpus;
}

// The result tells whether the daemon came back after every command, not whether the commands
// succeeded: an open that leaves ok at 0 still counts as played.
bool play_case(const CorpusCase& c, Segment& segment,
               const std::function<bool(Segment&, uint16_t)>& issue) {
  for (const CorpusStep& step : c.steps) {
    // Setup runs once per step, before the first issue, so a repeated command sees the block as
    // its previous try left it.
    if (step.setup) step.setup(segment.block);
    for (unsigned i = 0; i < step.repeat_until_ok; ++i) {
      if (!issue(segment, step.command)) return false;
      if (segment.block.ok != 0) break;
    }
  }
  return true;
}

std::string block_report(const Segment& segment) {
  const ControlBlock& cb = segment.block;
  std::string out;
// The label is made from the field's own name, so the two cannot drift apart. Adding, renaming or
// moving a line below changes the report, and recorded .expect files then no longer match.
#define VELK_FIELD(f) put_field(out, #f, cb.f)
  VELK_FIELD(block_size);
  VELK_FIELD(command);
  VELK_FIELD(port);
  VELK_FIELD(ok);
  VELK_FIELD(status);
  VELK_FIELD(hw_version);
  VELK_FIELD(pic_version);
  VELK_FIELD(port_base);
  VELK_FIELD(status_port);
  VELK_FIELD(control_port);
  VELK_FIELD(test_mode);
  VELK_FIELD(test_value);
  VELK_FIELD(fixes);
  VELK_FIELD(nvr);
  VELK_FIELD(sample_count);
  VELK_FIELD(single_values);
  VELK_FIELD(memory_depth);
  VELK_FIELD(mux);
  VELK_FIELD(product);
  VELK_FIELD(delay_step);
  VELK_FIELD(trigger_lag);
  VELK_FIELD(channels);
  VELK_FIELD(range);
  VELK_FIELD(dc);
  VELK_FIELD(timebase);
  VELK_FIELD(oversample);
  VELK_FIELD(trigger_enabled);
  VELK_FIELD(trigger_channel);
  VELK_FIELD(trigger_direction);
  VELK_FIELD(lca_channels);
  VELK_FIELD(trigger_delay);
  VELK_FIELD(trigger_threshold);
  VELK_FIELD(delay_count);
  VELK_FIELD(signal_mode);
  VELK_FIELD(signal_divider);
  VELK_FIELD(lca_timebase);
  VELK_FIELD(lca_delay_count);
  VELK_FIELD(lca_trigger_channel);
  VELK_FIELD(lca_trigger_direction);
  VELK_FIELD(lca_mux);
  VELK_FIELD(pic_channels);
  VELK_FIELD(pic_range);
  VELK_FIELD(pic_dc);
  VELK_FIELD(trigger_address);
  VELK_FIELD(read_offset);
  VELK_FIELD(read_address);
  VELK_FIELD(stop_address);
  VELK_FIELD(running);
  VELK_FIELD(words_per_sample);
  VELK_FIELD(overflow);
  VELK_FIELD(rapid);
  VELK_FIELD(pic_setup_a);
  VELK_FIELD(pic_setup_b);
#undef VELK_FIELD
  // Twice the 16 samples a session asks for, so values beyond the readout show as well. The size
  // must agree with the label below.
  int16_t samples[32];
  std::memcpy(samples, segment.buffer, sizeof samples);
  put_field(out, "buffer[0..31]", samples);
  return out;
}

std::string corpus_dir() { return std::string(kSourceDir) + "/tests/traces"; }

bool read_file(const std::string& path, std::string& text) {
  // gzread passes a file that is not compressed through as it stands.
  gzFile f = gzopen(path.c_str(), "rb");
  // On this path the caller's text is left untouched; it is cleared only once the file is open.
  if (f == nullptr) return false;
  text.clear();
  char chunk[65536];
  int n;
  while ((n = gzread(f, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(n));
  // The loop ends with 0 at the end of the data and a negative value on a read error, in which
  // case text holds what was read before it.
  const bool good = n == 0;
  gzclose(f);
  return good;
}

}  // namespace velk::test
