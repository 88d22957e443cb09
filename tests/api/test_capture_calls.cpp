// The capture and data calls against a thread that plays the daemon on an
// in-memory segment: it waits for the command word to leave idle, notes the
// code and the fields the call wrote, answers, and writes idle again.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core.h"
#include "velk_block.h"
#include "velkapi.h"

namespace {

using velk::ControlBlock;
using velk::Segment;

// What the block held when a command was noticed, taken before the answer runs, so a test can tell
// which fields the call had written before its command word.
struct Seen {
  uint16_t code;
  uint32_t sample_count;
  uint8_t rapid;
};

// Holds the segment by reference, so it must be destroyed before the segment is. The tests make it
// a local variable, which ends before the fixture lets go of seg_.
class FakeDaemon {
 public:
  using Answer = std::function<void(Segment&, uint16_t)>;

  FakeDaemon(Segment& seg, Answer answer) : seg_(seg), answer_(std::move(answer)) {
    // Idle is stored before the thread starts, so the loop cannot take whatever the command word
    // held earlier for a call.
    velk::store_command(seg_.block, velk::kCmdIdle);
    thread_ = std::thread([this] { loop(); });
  }
  ~FakeDaemon() {
    // The loop checks stop_ once per pass, so the join waits for at most the pass in progress.
    // Destroying a thread that was not joined would end the program.
    stop_ = true;
    thread_.join();
  }

  std::vector<Seen> seen() {
    // Returns a copy made under the lock, because the loop may append to the vector from its own
    // thread.
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  void loop() {
    while (!stop_) {
      const uint16_t code = velk::load_command(seg_.block);
      if (code == velk::kCmdIdle) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        continue;
      }
      {
        // The command is recorded before idle is written back, so a call that waits for idle finds
        // its own entry in seen() once it returns. The lock is dropped before the answer runs.
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back({code, seg_.block.sample_count, seg_.block.rapid});
      }
      // A daemon built with nullptr has an empty function here: it changes nothing in the block
      // and only acknowledges the command.
      if (answer_) answer_(seg_, code);
      // Idle has to come last, since it releases the waiting caller, which then reads the fields
      // the answer filled in.
      velk::store_command(seg_.block, velk::kCmdIdle);
    }
  }

  Segment& seg_;
  Answer answer_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Seen> seen_;
  std::thread thread_;
};

class ApiCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The library state is global to the process, so each test starts from a default one and then
    // attaches its own segment.
    velk::api::state() = velk::api::LibraryState{};
    seg_ = std::make_unique<Segment>();
    velk::api::state().asp = seg_.get();
  }
  // Runs before seg_ is destroyed, so the global state does not keep a pointer to a freed segment.
  void TearDown() override { velk::api::state() = velk::api::LibraryState{}; }

  ControlBlock& cb() { return seg_->block; }

  std::unique_ptr<Segment> seg_;
};

// The factor 7 is odd, so after the cut to 16 bits no two indexes below 65536 share a value. A
// copy from the wrong place shows up: pattern(0) is 3, while pattern(32768) is -32765.
int16_t pattern(std::size_t i) { return static_cast<int16_t>(i * 7 + 3); }

void fill_buffer(Segment& seg, uint16_t code) {
  if (code != velk::kCmdGetValues) return;
  for (std::size_t i = 0; i < velk::kBufferValues; ++i) seg.buffer[i] = pattern(i);
}

// The answer reads ok on the daemon's thread through a reference, so the test changes it only
// between calls, while no command is pending.
TEST_F(ApiCapture, RunAndReadyHandTheArgumentsOverAndReturnOk) {
  int16_t ok = 0;
  FakeDaemon daemon(*seg_, [&](Segment& seg, uint16_t) { seg.block.ok = ok; });

  ok = 1;
  EXPECT_EQ(velk_run(1234), 1);
  ok = 0;
  EXPECT_EQ(velk_run(77), 0);
  ok = -1;  // widened with its sign
  EXPECT_EQ(velk_ready(), -1);
  ok = 1;
  EXPECT_EQ(velk_ready(), 1);
  velk_stop();

  const auto seen = daemon.seen();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].code, velk::kCmdRun);
  EXPECT_EQ(seen[0].sample_count, 1234u);
  EXPECT_EQ(seen[1].code, velk::kCmdRun);
  EXPECT_EQ(seen[1].sample_count, 77u);
  EXPECT_EQ(seen[2].code, velk::kCmdReady);
  EXPECT_EQ(seen[3].code, velk::kCmdReady);
  EXPECT_EQ(seen[4].code, velk::kCmdStop);
}

// The count is cut to the buffer's 65536 values, or to 32768 per channel when both are recorded.
// For 40000 values of both, the daemon sees 32768 and B is read from index 32768; for 10 of both,
// B starts at index 10, right behind A.
TEST_F(ApiCapture, GetValuesCopiesByChannelsWithinTheSampleBuffer) {
  constexpr int16_t kUntouched = 0x5A5A;
  // The 16 extra elements lie beyond the largest possible copy, so an overrun changes a marker and
  // not foreign memory.
  constexpr std::size_t kArray = velk::kBufferValues + 16;
  struct Case {
    const char* legend;
    uint8_t channels;
    uint32_t count;
    uint32_t sent;              // sample_count the daemon sees
    uint32_t copied_a, copied_b;  // values written into each array
    std::size_t b_from;         // buffer index of B's first value
  };
  const Case cases[] = {
      {"A only", 0, 10, 10, 10, 0, 0},
      {"B only", 1, 10, 10, 0, 10, 0},
      {"both: B follows A's count", 2, 10, 10, 10, 10, 10},
      {"interleaved A: one channel fills beyond half", 0, 50000, 50000, 50000, 0, 0},
      {"both, beyond half the buffer", 2, 40000, 32768, 32768, 32768, 32768},
      {"one channel, beyond the buffer", 0, 70000, 65536, 65536, 0, 0},
      {"largest count", 1, 0xFFFFFFFFu, 65536, 0, 65536, 0},
      {"quad channel set: nothing copied", 3, 10, 10, 0, 0, 0},
      {"count 0", 2, 0, 0, 0, 0, 0},
  };
  FakeDaemon daemon(*seg_, fill_buffer);
  std::vector<int16_t> a(kArray), b(kArray);
  for (const Case& c : cases) {
    std::fill(a.begin(), a.end(), kUntouched);
    std::fill(b.begin(), b.end(), kUntouched);
    // Clearing the buffer makes sure that the values found afterwards come from this call's answer
    // and not from the previous case.
    std::memset(seg_->buffer, 0, sizeof seg_->buffer);
    cb().channels = c.channels;

    velk_get_values(a.data(), b.data(), c.count);

    const auto seen = daemon.seen();
    // One daemon serves all cases and its list keeps growing, so the entry of the current call is
    // the last one.
    ASSERT_FALSE(seen.empty()) << c.legend;
    EXPECT_EQ(seen.back().code, velk::kCmdGetValues) << c.legend;
    EXPECT_EQ(seen.back().sample_count, c.sent) << c.legend;
    for (std::size_t i = 0; i < kArray; ++i) {
      const int16_t want_a = i < c.copied_a ? pattern(i) : kUntouched;
      const int16_t want_b = i < c.copied_b ? pattern(c.b_from + i) : kUntouched;
      if (a[i] != want_a || b[i] != want_b) {
        ADD_FAILURE() << c.legend << ": index " << i << " a " << a[i] << " b " << b[i];
        // Stops at the first wrong element, since one misplaced copy would otherwise report
        // thousands of failures.
        break;
      }
    }
  }
}

TEST_F(ApiCapture, GetValuesSkipsAChannelWithoutDestination) {
  FakeDaemon daemon(*seg_, fill_buffer);
  int16_t a[4] = {};
  cb().channels = 2;
  velk_get_values(a, nullptr, 4);
  EXPECT_EQ(a[3], pattern(3));
  cb().channels = 0;
  velk_get_values(nullptr, a, 4);  // A is the mode's channel and has no array
  // A null destination drops only the copy: both calls still sent their command.
  EXPECT_EQ(daemon.seen().size(), 2u);
}

TEST_F(ApiCapture, GetValuesStaysInsideTheBufferWhenTheDaemonRewritesChannels) {
  // Asked for one full channel, handed back a block that says two channels:
  // B's half must still end at the buffer's end.
  FakeDaemon daemon(*seg_, [](Segment& seg, uint16_t code) {
    fill_buffer(seg, code);
    seg.block.channels = 2;
  });
  std::vector<int16_t> a(velk::kBufferValues), b(velk::kBufferValues, 0x5A5A);
  cb().channels = 0;
  velk_get_values(a.data(), b.data(), 65536);
  // Element 32767 of B comes from the buffer's last index, 32768 + 32767 = 65535. The next element
  // keeps its marker, so the copy followed the new channel mode with the smaller limit.
  EXPECT_EQ(b[32767], pattern(65535));
  EXPECT_EQ(b[32768], 0x5A5A);
}

TEST_F(ApiCapture, GetSingleReturnsBothChannels) {
  FakeDaemon daemon(*seg_, [](Segment& seg, uint16_t) {
    seg.block.single_values[0] = -5;
    seg.block.single_values[1] = 1234;
  });
  int16_t values[2] = {};
  velk_get_single(values);
  EXPECT_EQ(values[0], -5);
  EXPECT_EQ(values[1], 1234);
  // Without a destination the command still goes out, which the second entry below confirms.
  velk_get_single(nullptr);
  const auto seen = daemon.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].code, velk::kCmdGetSingle);
  EXPECT_EQ(seen[1].code, velk::kCmdGetSingle);
}

// Any nonzero low half is stored as 1, so 5 replaces the armed state 2, and no command is sent.
// Switching off stores 0 and sends a stop, although no capture was started.
TEST_F(ApiCapture, RapidOffStopsEvenWithoutACapture) {
  FakeDaemon daemon(*seg_, nullptr);
  cb().rapid = 2;  // armed
  EXPECT_EQ(velk_set_rapid(5), 1);
  EXPECT_EQ(cb().rapid, 1);
  EXPECT_TRUE(daemon.seen().empty());

  EXPECT_EQ(velk_set_rapid(0x10000), 1);  // low 16 bits: off
  EXPECT_EQ(cb().rapid, 0);
  const auto seen = daemon.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].code, velk::kCmdStop);
  EXPECT_EQ(seen[0].rapid, 0);  // written before the command
}

// No daemon runs here, so the answer must come from the block alone. Channel 0x10000 is cut to 0
// and reads A's bit, -1 and 5 read bit 1, and the bits above these two (0xFFFC) do not count.
TEST_F(ApiCapture, OverflowReportsBitZeroForAAndBitOneForAnyOther) {
  struct Case {
    uint16_t overflow;
    int32_t channel;
    int32_t result;
  };
  const Case cases[] = {{1, 0, 1}, {1, 1, 0}, {1, 5, 0},       {2, 0, 0},
                        {2, 1, 1}, {2, 5, 1}, {2, -1, 1},      {3, 0, 1},
                        {3, 5, 1}, {0, 1, 0}, {1, 0x10000, 1}, {0xFFFC, 0, 0}};
  for (const Case& c : cases) {
    cb().overflow = c.overflow;
    EXPECT_EQ(velk_get_overflow(c.channel), c.result) << c.overflow << " " << c.channel;
  }
}

// Expected values start from the memory size times 1024, less 35: 32 gives 32733. A trigger takes
// two delay steps more, 32733 - 1024 = 31709. A delay of 100 first halves the memory, 32768 * 100
// / 200 = 16384, leaving 15325. Averaging and words divide, rounding down: 32733 / 16 = 2045. The
// cap of 65536 comes before mux doubles the result, hence 131072 in the last case.
TEST_F(ApiCapture, MaxSamplesKeepsTheMarginsAndNeverGoesNegative) {
  struct Case {
    const char* legend;
    uint16_t memory_size, delay_step;
    uint8_t trigger_enabled;
    int16_t trigger_delay;
    uint8_t mux;
    uint16_t oversample;
    uint8_t words;
    int32_t result;
  };
  const Case cases[] = {
      {"no trigger", 32, 512, 0, 0, 0, 1, 1, 32733},
      {"no trigger, two samples a word", 32, 512, 0, 0, 1, 1, 1, 65466},
      {"trigger before the capture", 32, 512, 1, -50, 0, 1, 1, 31709},
      {"trigger at the start", 32, 512, 1, 0, 0, 1, 1, 31709},
      {"trigger delayed a whole capture", 32, 512, 1, 100, 0, 1, 1, 15325},
      {"small memory", 8, 256, 0, 0, 0, 1, 1, 8157},
      {"small memory, trigger", 8, 256, 1, 0, 0, 1, 1, 7645},
      {"two words a sample", 32, 512, 0, 0, 0, 1, 2, 16366},
      {"averaging 16", 32, 512, 0, 0, 0, 16, 1, 2045},
      {"quad: four words", 32, 512, 0, 0, 0, 1, 4, 8183},
      {"no memory", 0, 512, 0, 0, 0, 1, 1, 0},
      {"no memory, trigger", 0, 512, 1, 50, 1, 1, 1, 0},
      {"delay + 100 wraps negative", 32, 512, 1, 32767, 0, 1, 1, 0},
      {"averaging and words never set count as 1", 32, 512, 0, 0, 0, 0, 0, 32733},
      {"words never set", 32, 512, 0, 0, 0, 2, 0, 16366},
      {"capped, returned whole", 128, 512, 0, 0, 0, 1, 1, 65536},
      {"capped with two samples a word", 128, 512, 0, 0, 1, 1, 1, 131072},
  };
  for (const Case& c : cases) {
    ControlBlock& b = cb();
    velk::put_u16(&b.nvr[velk::nvr::kMemorySize], c.memory_size);
    b.delay_step = c.delay_step;
    b.trigger_enabled = c.trigger_enabled;
    b.trigger_delay = c.trigger_delay;
    b.mux = c.mux;
    b.oversample = c.oversample;
    b.words_per_sample = c.words;
    EXPECT_EQ(velk_max_samples(), c.result) << c.legend;
  }
}

TEST_F(ApiCapture, QueriesAndGetFourValuesSendNoCommand) {
  FakeDaemon daemon(*seg_, nullptr);
  // Copied after the daemon's constructor has written idle, so that write does not count as a
  // difference.
  const ControlBlock before = cb();
  velk_get_four_values();
  velk_get_overflow(0);
  velk_max_samples();
  EXPECT_EQ(std::memcmp(&before, &cb(), sizeof before), 0);
  EXPECT_TRUE(daemon.seen().empty());
}

TEST_F(ApiCapture, EveryCallBeforeAttachReturnsAtOnceAndWritesNothing) {
  velk::api::state().asp = nullptr;  // no daemon either: a wait would hang
  // Each array holds its own marker, so a write to any of the checked elements would show, and to
  // which one.
  int16_t a[2] = {11, 11}, b[2] = {22, 22}, single[2] = {33, 33};
  EXPECT_EQ(velk_run(100), 0);
  EXPECT_EQ(velk_ready(), 0);
  velk_stop();
  velk_get_values(a, b, 2);
  velk_get_four_values();
  velk_get_single(single);
  EXPECT_EQ(velk_get_overflow(0), 0);
  EXPECT_EQ(velk_max_samples(), 0);
  EXPECT_EQ(velk_set_rapid(0), 0);
  EXPECT_EQ(a[1], 11);
  EXPECT_EQ(b[1], 22);
  EXPECT_EQ(single[0], 33);
  EXPECT_EQ(single[1], 33);
}

}  // namespace
