// Loading the logic array against the recording port: the microcontroller
// handshake, the configuration stream, retries, and when a run reloads.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "port/clock.h"
#include "port/port.h"
#include "recording.h"
#include "sim/lca_config.h"
#include "sim/sim_backend.h"
#include "velk_block.h"
#include "link/driver.h"
#include "link/microcontroller.h"
#include "images/builders.h"
#include "images/loader.h"

namespace {

constexpr uint16_t kBase = 0x378;
// One opening write, then two writes for each of the eight bits of a byte. stream_writes()
// produces this length for a full stream, and streams_in() looks for it.
constexpr std::size_t kStreamWrites = 1 + 2 * 8 * velk::kLcaStreamBytes;

// The recording port with just enough of a unit behind it: a
// microcontroller that acknowledges every byte and answers each read with
// the next scripted byte, and a trace-address register that reads back what
// the serial link wrote (or, when the array is not configured, the status
// line floating high).
class ScriptedUnit : public velk::RecordingBackend {
 public:
  // The base class passes port reads to this callback, so every answer comes from status(). The
  // address is ignored there: the answer depends only on which command data() recognised last.
  explicit ScriptedUnit(bool wide) : wide_(wide) {
    set_read_callback([this](uint16_t address) { return status(address); });
  }

  // Each microcontroller read takes one byte from the front. Once the queue is empty, further
  // reads answer 0xFF, so a loader that reads more often than scripted sees all ones.
  std::deque<uint8_t> pic_answers;
  // Set to false to play an array without its configuration: the read-back is then ones in every
  // bit whatever was written, so a loopback cannot match.
  bool array_answers = true;
  // Called for every data-register write, after the model has seen it.
  std::function<void(uint8_t)> on_data;

  uint16_t trace_register() const { return trace_; }
  int pic_reads() const { return pic_reads_; }

  void write(uint16_t address, uint8_t value) override {
    velk::RecordingBackend::write(address, value);
    // Only the data register drives the model. Writes to the other registers are logged by the
    // base class and have no further effect.
    if (address != kBase) return;
    data(value);
    if (on_data) on_data(value);
  }

 private:
  // A mode lasts until the next recognised command, except that a trace write falls back to kIdle
  // after its last bit.
  enum class Mode { kIdle, kPicAck, kPicRead, kTraceWrite, kTraceRead };

  void data(uint8_t v) {
    // Has to be worked out before last_ is overwritten. Bit 7 is the clock and a bit counts only
    // when it goes from 0 to 1, so 0x48 followed by 0xC8 shifts in one bit, not two.
    const bool rising = (v & 0x80) && !(last_ & 0x80);
    last_ = v;
    // Eight writes fill the 64 bits exactly and older ones fall off the top, so a command is
    // recognised on its last write whatever came before it.
    history_ = history_ << 8 | v;
    // The configuration stream cannot be mistaken for a command: it consists of 0, 64, 128 and
    // 192, while the microcontroller commands are 4 and 6 and every byte of the serial commands
    // has bit 3 set.
    if (v == 4) {
      mode_ = Mode::kPicAck;
    } else if (v == 6) {
      mode_ = Mode::kPicRead;
      bit_ = 0;
      ++pic_reads_;
      // The answer is fixed when the read starts, so its eight status reads all come from the same
      // byte even if a test changes the queue meanwhile.
      answer_ = 0xFF;
      if (!pic_answers.empty()) {
        answer_ = pic_answers.front();
        pic_answers.pop_front();
      }
    } else if (history_ == kCommandWriteAddress) {
      // The write that completes the command is a rising edge too, but this branch consumes it, so
      // the first address bit comes from the next edge.
      mode_ = Mode::kTraceWrite;
      bit_ = 0;
      shift_ = 0;
    } else if (history_ == kCommandReadAddress) {
      mode_ = Mode::kTraceRead;
      bit_ = 0;
    } else if (mode_ == Mode::kTraceWrite && rising) {
      shift_ = static_cast<uint16_t>(shift_ << 1 | ((v >> 6) & 1));
      // The register takes its new value only with the last bit, so a read never returns a
      // half-shifted address. Fifteen bits make up a wide address and thirteen a narrow one.
      if (++bit_ == (wide_ ? 15 : 13)) {
        trace_ = shift_;
        mode_ = Mode::kIdle;
      }
    }
  }

  uint8_t status(uint16_t) {
    switch (mode_) {
      case Mode::kPicAck:
        return 0x08;
      case Mode::kPicRead:
        // Each status read consumes one bit, most significant first. The answer 0x3D, binary
        // 00111101, comes out as 0, 0, 8, 8, 8, 8, 0, 8.
        return ((answer_ >> (7 - bit_++)) & 1) ? 0x08 : 0x00;
      case Mode::kTraceRead: {
        // The read frame is one bit longer than the write frame: 16 against 15, or 14 against 13.
        // The extra leading bit is 0 when the array answers, as trace_ never reaches that far, and
        // 1 when the line floats high.
        const int width = wide_ ? 16 : 14;
        const uint16_t reported = array_answers ? trace_ : 0xFFFF;
        return ((reported >> (width - 1 - bit_++)) & 1) ? 0x80 : 0x00;
      }
      default:
        return 0;
    }
  }

  // The last eight data writes of lca_command(10) and lca_command(11).
  static constexpr uint64_t kCommandWriteAddress = 0x48C8088848C80888ull;
  // Each command bit takes two writes, clock low and then high, with its value in bit 6: 48 C8 is
  // a one and 08 88 is a zero. The four pairs here read 1, 0, 1, 1, which is 11; those of the
  // constant above read 1, 0, 1, 0, which is 10.
  static constexpr uint64_t kCommandReadAddress = 0x48C8088848C848C8ull;

  bool wide_;
  Mode mode_ = Mode::kIdle;
  uint8_t last_ = 0;
  uint64_t history_ = 0;
  int bit_ = 0;
  uint8_t answer_ = 0xFF;
  int pic_reads_ = 0;
  uint16_t shift_ = 0;
  uint16_t trace_ = 0;
};

struct Rig {
  // Versions 6 to 12 get the wide trace address, the others the narrow one. The status and control
  // registers follow the data register at offsets 1 and 2.
  explicit Rig(uint8_t hw = 7) : unit(hw >= 6 && hw <= 12) {
    cb.hw_version = hw;
    cb.port_base = kBase;
    cb.status_port = kBase + 1;
    cb.control_port = kBase + 2;
    port.grant(kBase);
    d.delay.set_us_factor(160);
    // Drops whatever the setup put in the log, so that the logs of two rigs start at the same
    // point and can be compared whole.
    unit.clear();
  }
  // Members are constructed in the order written here: cb refers into seg, port is built on unit,
  // and d on seg, port and clock. Moving one above something it uses would hand out an object that
  // does not exist yet.
  std::unique_ptr<velk::Segment> seg = std::make_unique<velk::Segment>();
  velk::ControlBlock& cb = seg->block;
  ScriptedUnit unit;
  velk::Port port{unit};
  velk::VirtualClock clock;
  velk::Driver d{*seg, port, clock};

  std::vector<uint8_t> data_writes() const { return unit.writes_to(kBase); }
};

std::vector<uint8_t> test_stream() {
  std::vector<uint8_t> s(velk::kLcaStreamBytes);
  // Neighbouring bytes differ by 37 or 38 modulo 256, so a dropped, repeated or swapped byte shows
  // up in a comparison. Byte 8, for example, is 296 + 1 = 297, stored as 41.
  for (std::size_t k = 0; k < s.size(); ++k) s[k] = static_cast<uint8_t>(k * 37 + (k >> 3));
  return s;
}

// The data-register writes that shift a stream into the array.
std::vector<uint8_t> stream_writes(const std::vector<uint8_t>& stream) {
  // The single opening write leaves bit 7 high before the first bit of the stream.
  std::vector<uint8_t> w{192};
  for (uint8_t byte : stream)
    for (int bit = 7; bit >= 0; --bit) {
      // Bits go out most significant first and inverted: a one keeps bit 6 low through both
      // writes, a zero keeps it high, and bit 7 goes from high to low in between. The byte 0xA0
      // therefore starts 128, 0, 192, 64, 128, 0.
      if ((byte >> bit) & 1) {
        w.push_back(128);
        w.push_back(0);
      } else {
        w.push_back(192);
        w.push_back(64);
      }
    }
  return w;
}

// The configuration stream sent in one log: every run of writes of 0, 64,
// 128, 192 that opens with 192 and is long enough to be one.
std::vector<std::vector<uint8_t>> streams_in(const std::vector<uint8_t>& writes) {
  std::vector<std::vector<uint8_t>> out;
  // Adding on the left rather than subtracting from size() keeps the unsigned arithmetic from
  // wrapping when the log is shorter than one stream; the result is then empty.
  for (std::size_t i = 0; i + kStreamWrites <= writes.size();) {
    bool is_stream = writes[i] == 192;
    // Any value with one of the low six bits set ends the candidate. The microcontroller commands
    // 4 and 6 are such values, so a window cannot stretch across a handshake.
    for (std::size_t j = i + 1; is_stream && j < i + kStreamWrites; ++j)
      is_stream = (writes[j] & 0x3F) == 0;
    if (!is_stream) {
      ++i;
      continue;
    }
    out.emplace_back(writes.begin() + static_cast<std::ptrdiff_t>(i),
                     writes.begin() + static_cast<std::ptrdiff_t>(i + kStreamWrites));
    // Skips the whole stream just taken, so one transmission is never counted twice at a later
    // offset.
    i += kStreamWrites;
  }
  return out;
}

TEST(LcaLoader, OneAttemptIsTheHandshakeAroundTheStream) {
  const std::vector<uint8_t> stream = test_stream();
  Rig rig;
  // In the order they are read: firmware version, ready (non-zero) and done (zero means the load
  // succeeded).
  rig.unit.pic_answers = {0x3D, 1, 0};
  const uint64_t t0 = rig.clock.now_ns();
  EXPECT_EQ(velk::lca_write_config(rig.d, stream.data()), 1);
  // The virtual clock is compared as well as the log, because a delay that is missing or too short
  // need not leave any trace among the port accesses.
  const uint64_t took = rig.clock.now_ns() - t0;
  EXPECT_EQ(rig.cb.pic_version, 0x3D);

  // The same steps performed one by one on a second unit with the same
  // answers, the stream written as the array expects it.
  Rig ref;
  ref.unit.pic_answers = {0x3D, 1, 0};
  const uint64_t r0 = ref.clock.now_ns();
  velk::write_to_pic(ref.d, 128);
  EXPECT_EQ(velk::read_pic(ref.d), 0x3D);
  velk::write_to_pic(ref.d, 16);
  // The two waits belong to the sequence being checked: one follows command 16, the other falls
  // between command 32 and the readiness read. Changing either in the loader has to be matched
  // here.
  ref.d.small_delay(40000);
  velk::write_to_pic(ref.d, 32);
  ref.d.small_delay(1000);
  EXPECT_EQ(velk::read_pic(ref.d), 1);
  for (uint8_t v : stream_writes(stream)) ref.d.outportb(kBase, v);
  velk::write_to_pic(ref.d, 32);
  EXPECT_EQ(velk::read_pic(ref.d), 0);

  EXPECT_EQ(rig.unit.log(), ref.unit.log());
  EXPECT_EQ(took, ref.clock.now_ns() - r0);
  const auto sent = streams_in(rig.data_writes());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], stream_writes(stream));
  EXPECT_EQ(rig.port.refused_accesses(), 0u);
}

TEST(LcaLoader, AttemptFailsOnTheMicrocontrollersAnswers) {
  const std::vector<uint8_t> stream = test_stream();
  struct Case {
    const char* legend;
    std::deque<uint8_t> answers;  // version, ready, done
    int result;
    std::size_t streams;
  };
  const Case cases[] = {
      {"not ready: nothing goes to the array", {0x3C, 0}, 0, 0},
      {"ready, then still configuring", {0x3C, 1, 1}, 0, 1},
      {"ready, then no answer (line high)", {0x3C, 0x80, 0xFF}, 0, 1},
      {"any non-zero readiness will do", {0x3C, 0xFF, 0}, 1, 1},
  };
  for (const Case& c : cases) {
    Rig rig;
    // The second answer decides whether a stream is sent at all, the third whether it was
    // accepted. A ready value of 0x80 passes, but a closing 0xFF does not, since only 0 means
    // done.
    rig.unit.pic_answers = c.answers;
    EXPECT_EQ(velk::lca_write_config(rig.d, stream.data()), c.result) << c.legend;
    EXPECT_EQ(rig.cb.pic_version, 0x3C) << c.legend;
    EXPECT_EQ(streams_in(rig.data_writes()).size(), c.streams) << c.legend;
    // A refused attempt stops after the version and readiness reads. The third read happens only
    // once a stream has been sent.
    EXPECT_EQ(rig.unit.pic_reads(), c.streams ? 3 : 2) << c.legend;
  }
}

TEST(LcaLoader, ConfigureRetriesWithTheOneStreamItBuilt) {
  struct Case {
    const char* legend;
    std::deque<uint8_t> answers;
    int result;
    uint8_t pic_version;
    int pic_reads;
    std::size_t streams;
  };
  // The expected counts are sums over attempts: two reads for a refusal, three when a stream goes
  // out. The last case is refused, rejected and refused, giving 2 + 3 + 2 = 7 reads and one
  // stream. The version left in the block is the one read by the latest attempt.
  const Case cases[] = {
      {"first attempt succeeds", {0x3B, 1, 0}, 1, 0x3B, 3, 1},
      {"refused once, then loaded", {0x3B, 0, 0x3C, 1, 0}, 1, 0x3C, 5, 1},
      {"stream rejected once, then loaded", {0x3B, 1, 7, 0x3E, 1, 0}, 1, 0x3E, 6, 2},
      {"three failures", {0x3B, 0, 0x3C, 1, 9, 0x3D, 0}, 0, 0x3D, 7, 1},
  };
  for (const Case& c : cases) {
    Rig rig(8);
    rig.cb.lca_timebase = 5;
    rig.cb.lca_delay_count = 17;
    rig.unit.pic_answers = c.answers;
    // A client rewriting the settings while the daemon loads must not
    // change what later attempts send.
    rig.unit.on_data = [&rig](uint8_t) { rig.cb.lca_timebase = 1; };
    // The expected stream is built on a separate rig from the settings as they stood before the
    // load, out of reach of the callback that changes the first rig's block.
    Rig expect(8);
    expect.cb.lca_timebase = 5;
    expect.cb.lca_delay_count = 17;
    std::vector<uint8_t> built(velk::kLcaStreamBytes);
    velk::make_lca_program(expect.d, built.data());

    EXPECT_EQ(velk::configure_lca(rig.d), c.result) << c.legend;
    EXPECT_EQ(rig.cb.pic_version, c.pic_version) << c.legend;
    EXPECT_EQ(rig.unit.pic_reads(), c.pic_reads) << c.legend;
    const auto sent = streams_in(rig.data_writes());
    EXPECT_EQ(sent.size(), c.streams) << c.legend;
    for (const auto& s : sent) EXPECT_EQ(s, stream_writes(built)) << c.legend;
    // An empty queue alone would not reveal a surplus attempt, since reads past the script still
    // get 0xFF; the exact read count above covers that.
    EXPECT_TRUE(rig.unit.pic_answers.empty()) << c.legend;
  }
}

// A control block as a unit left it after a load with settings that all
// match their copies.
void loaded(velk::ControlBlock& cb) {
  cb.delay_count = 12;
  cb.lca_delay_count = 12;
  cb.channels = 2;
  cb.lca_channels = 2;
  cb.timebase = 6;
  cb.lca_timebase = 6;
  cb.trigger_channel = 1;
  cb.lca_trigger_channel = 1;
  cb.trigger_direction = 1;
  cb.lca_trigger_direction = 1;
  cb.mux = 0;
  cb.lca_mux = 0;
  cb.words_per_sample = 1;
  cb.oversample = 1;
}

TEST(LcaLoader, ReloadDecision) {
  using Block = velk::ControlBlock;
  struct Case {
    const char* legend;
    uint8_t hw;
    void (*change)(Block&);
    bool array_answers;
    int required;
  };
  // The two odd delay rows need the copy compared at full width. 0x010C has the low byte 12, and
  // 0xFFFF has the low byte 255, so a comparison of low bytes alone would wrongly find both equal
  // to the requested count.
  const Case cases[] = {
      {"nothing changed", 7, [](Block&) {}, true, 0},
      {"nothing changed, four-channel unit", 10, [](Block&) {}, true, 0},
      {"nothing changed, first generation", 3, [](Block&) {}, true, 0},
      {"array lost its configuration", 7, [](Block&) {}, false, 1},
      {"array lost its configuration, four-channel unit", 10, [](Block&) {}, false, 1},
      {"delay count", 7, [](Block& c) { c.delay_count = 13; }, true, 1},
      {"channels", 7, [](Block& c) { c.channels = 0; }, true, 1},
      {"timebase", 7, [](Block& c) { c.timebase = 7; }, true, 1},
      {"first run after an open", 7, [](Block& c) { c.lca_timebase = 255; }, true, 1},
      {"trigger channel", 7, [](Block& c) { c.trigger_channel = 0; }, true, 1},
      {"trigger direction", 7, [](Block& c) { c.trigger_direction = 0; }, true, 1},
      {"mux", 7, [](Block& c) { c.mux = 1; }, true, 1},
      {"delay copy with a high byte", 7, [](Block& c) { c.lca_delay_count = 0x010C; }, true, 1},
      {"delay 255 against a copy of -1", 7,
       [](Block& c) { c.delay_count = 255; c.lca_delay_count = 0xFFFF; }, true, 1},
      {"delay 255 against a copy of 255", 7,
       [](Block& c) { c.delay_count = 255; c.lca_delay_count = 255; }, true, 0},
      {"words per sample only", 8, [](Block& c) { c.words_per_sample = 2; }, true, 0},
      {"oversampling only", 7, [](Block& c) { c.oversample = 16; }, true, 0},
      {"range and coupling only", 7, [](Block& c) { c.range[0] = 3; c.dc[1] = 1; }, true, 0},
      {"trigger threshold and enable only", 7,
       [](Block& c) { c.trigger_threshold = 900; c.trigger_enabled = 1; }, true, 0},
      {"stale channels copy", 7,
       [](Block& c) { c.lca_channels = 1; }, true, 1},
  };
  for (const Case& c : cases) {
    Rig rig(c.hw);
    loaded(rig.cb);
    c.change(rig.cb);
    rig.unit.array_answers = c.array_answers;
    // Taken after the row's change, so it holds the requested settings. The copies are compared
    // with it when a load is needed, and the entire block when it is not.
    velk::ControlBlock before = rig.cb;

    EXPECT_EQ(velk::lca_configure_required(rig.d), c.required) << c.legend;
    const velk::ControlBlock& cb = rig.cb;
    // A decision to reload also brings the copies up to date, so a caller that gets 1 and does not
    // load cannot rely on the settings comparison to ask again.
    if (c.required) {
      EXPECT_EQ(cb.lca_delay_count, before.delay_count) << c.legend;
      EXPECT_EQ(cb.lca_channels, before.channels) << c.legend;
      EXPECT_EQ(cb.lca_timebase, before.timebase) << c.legend;
      EXPECT_EQ(cb.lca_trigger_channel, before.trigger_channel) << c.legend;
      EXPECT_EQ(cb.lca_trigger_direction, before.trigger_direction) << c.legend;
      EXPECT_EQ(cb.lca_mux, before.mux) << c.legend;
    } else {
      EXPECT_EQ(std::memcmp(&cb, &before, sizeof cb), 0) << c.legend << ": block written";
    }
    // The decision itself never loads.
    EXPECT_TRUE(streams_in(rig.data_writes()).empty()) << c.legend;
    EXPECT_EQ(rig.unit.pic_reads(), 0) << c.legend;
  }
}

// The loopback runs only when every setting matches, and leaves the test
// pattern in the trace-address register.
TEST(LcaLoader, LoopbackPatternPerVersion) {
  struct Case {
    uint8_t hw;
    uint16_t pattern;
  };
  // 1444 is 0x5A4 and fits both address widths. Version 10 sets the two lowest bits, which turns
  // it into 0x5A7, or 1447.
  for (const Case& c : {Case{3, 1444}, Case{5, 1444}, Case{7, 1444}, Case{8, 1444}, Case{9, 1444},
                        Case{10, 1447}, Case{11, 1444}, Case{12, 1444}}) {
    Rig rig(c.hw);
    loaded(rig.cb);
    rig.cb.words_per_sample = 2;  // clears bit 0 on 8, 9, 11: the pattern has it clear
    EXPECT_EQ(velk::lca_configured(rig.d), 1) << int{c.hw};
    EXPECT_EQ(rig.unit.trace_register(), c.pattern) << int{c.hw};

    Rig changed(c.hw);
    loaded(changed.cb);
    changed.cb.timebase = 2;
    EXPECT_EQ(velk::lca_configure_required(changed.d), 1);
    // The settings are compared before the array is touched, so one difference is enough to decide
    // and nothing is written to the data register.
    EXPECT_TRUE(changed.data_writes().empty()) << int{c.hw} << ": loopback despite a change";
  }
}

// After a failed load the copies already hold the new settings; the next
// run finds the array by its loopback and loads again.
TEST(LcaLoader, FailedLoadIsFoundByTheNextRun) {
  Rig rig(6);
  loaded(rig.cb);
  rig.cb.timebase = 9;
  ASSERT_EQ(velk::lca_configure_required(rig.d), 1);
  // Three attempts, each giving a version and then a refusal, use up every retry of
  // configure_lca().
  rig.unit.pic_answers = {0x3C, 0, 0x3C, 0, 0x3C, 0};
  rig.unit.array_answers = false;
  EXPECT_EQ(velk::configure_lca(rig.d), 0);
  EXPECT_EQ(rig.cb.lca_timebase, 9);
  // The timebase copy already equals 9, so this result can only come from the loopback, which
  // reads all ones.
  EXPECT_EQ(velk::lca_configure_required(rig.d), 1);
}

// Loading the simulated unit of every version: the stream goes through the
// port bit by bit, the unit's logic array decodes it, and a run with the
// same settings finds it configured.
struct SimLoad {
  const char* legend;
  uint8_t hw, mux, timebase, trigger, direction, delay, channels, words_per_sample;
  velk::sim::LcaImage image;
  // The last three fields are what the unit should decode from the stream rather than inputs. A
  // channel_setting of -1 marks the rows whose image has no such setting to report.
  unsigned trigger_setting;
  int channel_setting;
  bool interleave;
};

class LcaLoadSim : public ::testing::TestWithParam<SimLoad> {
 protected:
  void SetUp() override {
    const SimLoad& c = GetParam();
    std::string error;
    // The specification string puts a unit of the row's version at position 1, the same number
    // unit() uses to fetch it.
    sim = velk::sim::make_sim("1=" + std::to_string(c.hw), clock, &error);
    ASSERT_TRUE(sim) << error;
    port = std::make_unique<velk::Port>(*sim);
    ASSERT_TRUE(port->grant(kBase));
    d = std::make_unique<velk::Driver>(*seg, *port, clock);
    d->delay.set_us_factor(160);
    velk::ControlBlock& cb = seg->block;
    cb.hw_version = c.hw;
    cb.port_base = kBase;
    cb.status_port = kBase + 1;
    cb.control_port = kBase + 2;
    cb.mux = c.mux;
    cb.timebase = c.timebase;
    cb.trigger_channel = c.trigger;
    cb.trigger_direction = c.direction;
    cb.delay_count = c.delay;
    cb.channels = c.channels;
    cb.words_per_sample = c.words_per_sample;
    // No row uses timebase 255, so the first comparison always finds a difference and the first
    // run always loads.
    cb.lca_timebase = 255;  // as an open leaves it
  }

  velk::sim::Unit& unit() { return *sim->unit(1); }

  velk::VirtualClock clock;
  // Destruction runs in reverse order, so the driver goes first, then the segment and the port,
  // and only then the backend and the clock they were built on.
  std::unique_ptr<velk::sim::SimBackend> sim;
  std::unique_ptr<velk::Port> port;
  std::unique_ptr<velk::Segment> seg = std::make_unique<velk::Segment>();
  std::unique_ptr<velk::Driver> d;
};

TEST_P(LcaLoadSim, LoadsAndReadsBackWhatWasAskedFor) {
  const SimLoad& c = GetParam();
  ASSERT_EQ(velk::lca_configure_required(*d), 1);
  ASSERT_EQ(velk::configure_lca(*d), 1);
  EXPECT_EQ(seg->block.pic_version, unit().firmware());
  EXPECT_EQ(unit().load_counters().accepted, 1u);

  const auto& s = unit().lca_settings();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->image, c.image);
  EXPECT_EQ(s->timebase, c.timebase);
  EXPECT_EQ(s->delay_count, c.delay);
  EXPECT_EQ(s->trigger_direction, c.direction);
  EXPECT_EQ(s->trigger_setting, c.trigger_setting);
  EXPECT_EQ(s->channel_setting, c.channel_setting);
  EXPECT_EQ(s->interleave, c.interleave);

  // The next run with nothing changed keeps the configuration; a change
  // loads again.
  EXPECT_EQ(velk::lca_configure_required(*d), 0);
  // Picks a neighbouring count that stays in range: 32 becomes 31, and a row with 0 uses 1 instead
  // of wrapping to 255.
  const uint8_t other_delay = static_cast<uint8_t>(c.delay == 0 ? 1 : c.delay - 1);
  seg->block.delay_count = other_delay;
  ASSERT_EQ(velk::lca_configure_required(*d), 1);
  ASSERT_EQ(velk::configure_lca(*d), 1);
  EXPECT_EQ(unit().lca_settings()->delay_count, other_delay);
  EXPECT_EQ(unit().load_counters().accepted, 2u);
  EXPECT_EQ(port->refused_accesses(), 0u);
}

TEST_P(LcaLoadSim, RetriesARefusalAndGivesUpAfterThreeFailures) {
  ASSERT_EQ(velk::lca_configure_required(*d), 1);
  unit().faults().refuse = 1;
  EXPECT_EQ(velk::configure_lca(*d), 1);
  // The counters accumulate over the whole test. The refused attempt sends no stream, hence two
  // attempts but one stream; three failed attempts later the total is 5.
  EXPECT_EQ(unit().load_counters().attempts, 2u);
  EXPECT_EQ(unit().load_counters().streams, 1u);

  unit().faults().fail = 3;
  EXPECT_EQ(velk::configure_lca(*d), 0);
  EXPECT_EQ(unit().load_counters().attempts, 5u);
  // The load before this one had succeeded, so this shows that a failed load also costs the unit
  // the configuration it had.
  EXPECT_FALSE(unit().lca_settings());
  // The copies already match; the failed loopback asks for the load.
  EXPECT_EQ(velk::lca_configure_required(*d), 1);
  EXPECT_EQ(velk::configure_lca(*d), 1);
  EXPECT_EQ(velk::lca_configure_required(*d), 0);
}

using velk::sim::LcaImage;
// Trigger setting equals trigger channel except in the one-word rows of versions 9 and 11, where
// it is 3 higher: channel 0 gives 3 and channel 1 gives 4. Interleaving is expected in the two
// rows that combine mux 1 with channels 0.
const SimLoad kSimLoads[] = {
    // legend        hw mux tb trig dir delay ch wps  image   trig_setting ch_setting interleave
    {"v3_nomux", 3, 0, 18, 2, 1, 32, 2, 1, LcaImage::kNomux, 2, -1, false},
    {"v4_withmux", 4, 1, 0, 1, 0, 5, 0, 1, LcaImage::kWithmux, 0, -1, true},
    {"v5_nomux", 5, 0, 9, 0, 0, 0, 2, 1, LcaImage::kNomux, 0, -1, false},
    {"v6_fast_interleaved", 6, 1, 4, 1, 1, 64, 0, 1, LcaImage::kFast, 1, -1, true},
    {"v7_slow", 7, 0, 5, 2, 0, 33, 2, 1, LcaImage::kSlow, 2, -1, false},
    {"v12_slow", 12, 0, 18, 0, 1, 1, 2, 1, LcaImage::kSlow, 0, -1, false},
    {"v8_pelk_two_words", 8, 0, 17, 1, 0, 64, 2, 2, LcaImage::kPelk, 1, 2, false},
    {"v9_tarn_one_word", 9, 0, 14, 0, 1, 20, 1, 1, LcaImage::kTarn, 3, 1, false},
    {"v10_quad", 10, 0, 19, 5, 1, 40, 14, 4, LcaImage::kQuad, 5, -1, false},
    {"v11_pelkhs_one_word", 11, 0, 19, 1, 0, 2, 0, 1, LcaImage::kPelkhs, 4, 0, false},
};

std::string sim_load_name(const ::testing::TestParamInfo<SimLoad>& param) {
  // GoogleTest builds the test name from this, so each legend must be unique and contain only
  // letters, digits and underscores.
  return param.param.legend;
}

INSTANTIATE_TEST_SUITE_P(AllVersions, LcaLoadSim, ::testing::ValuesIn(kSimLoads), sim_load_name);

}  // namespace
