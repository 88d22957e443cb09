// The simulated unit's capture engine: trace memory written at the sample
// clock from the trace address, triggering on the decoded channel and edge,
// counting the post-trigger delay, and the done flag.
//
// How a capture runs
// ------------------
// D is the memory depth (8192 words on versions 3-5, 32768 on the others),
// step the delay block (256 resp. 512 words), Tw the word clock: the unit's
// minimum sample period << timebase. lag is 1500 >> timebase words on
// versions 6-12 and 0 on 3-5: the time of 1500 minimum periods that the
// daemon budgets as trigger_lag.
//
// Writing the threshold after the trace address A starts the capture: word k
// (k = 0, 1, ...) is sampled at t0 + k * Tw and written at (A + k) mod D. The
// address register reads the address of the last word written. The counter
// "reaches the mid-point" when the word at D/2 - 1 has been written, which
// first happens after n0 = ((D/2 - A - 1) mod D) + 1 words (1 to D).
//
// Without trigger. The trigger enable never reaches the logic array; the
// daemon's run sends delay count 0 exactly when the trigger is off (with it
// on, the delay count is at least 1), so delay count 0 means "no trigger".
// The capture ends, and freezes, when the counter reaches the mid-point after
// more than lag words (an arrival within the first lag words is skipped and
// the next one, D words later, ends it). The register then reads S = D/2 - 1.
//   The daemon writes A = 1.5 D - words - rm - am - lag (mod D), rm/am being
//   its read/arming margins (25/10, or 0/0 when words >= D - lag - 35). The
//   capture then ends after exactly n = words + rm + am + lag words for every
//   words up to D: when words > D - lag the first arrival comes after
//   words + lag - D <= lag words and is skipped. The read starts at
//   S + 1 - words - rm = D/2 - words - rm: all `words` words read were written
//   by this capture (am + lag words after its first) and end rm words before
//   its last; with words = D the read runs from the oldest word (D/2) to the
//   newest (D/2 - 1).
//   Examples (D 32768, timebase 0): 1000 words: A = 13849, the capture ends
//   after 2535 words, the read covers 15359..16358. 32768 words: A = 14884,
//   the capture ends after 34268 words, the read covers 16384..16383.
//
// With trigger (delay count dc >= 1). The comparator arms at the mid-point:
// the word written at D/2 (word n0) is the first that may fire it. It fires on
// the first sample of the trigger source that is past the threshold in the
// chosen direction while the source's sample before was not; T is the address
// of that word. The comparator's pipeline adds 5 words to the delay: the
// capture ends with the word at S = T + dc * step + 5. The daemon reads from
// S - dc * step - pre - 5 = T - pre, so the trigger word is the read's sample
// `pre`, and with a positive trigger_delay (pre < 0) the read begins -pre
// words after it.
//   Pre-trigger data: A = D/2 - pre' - am with pre' = |words * delay / 100|
//   truncated, while pre = words - post <= pre' + 1; with the arming margin of
//   10, T - pre >= A and every word read was written by this capture (as long
//   as pre + dc * step + 5 <= D: beyond that the end of the capture overwrites
//   the first words wanted, which the daemon's block granularity makes
//   unavoidable; without margins the rounding of pre may also reach one word
//   before A).
//   The full-memory delay (dc = D / step, chosen when no shorter count covers
//   the post-trigger span) ends exactly one memory length after T: its last word
//   overwrites T, S = T, and the daemon's read offset -pre again starts at
//   T - pre; every word that was not overwritten lies where the geometry
//   expects it.
//   Examples (D 32768, step 512, 1000 words): delay -50: A = 15874, dc 1,
//   offset -1017, read from T - 500; delay 0: A = 16374, dc 2, offset -1029,
//   read from T; delay 100: dc 4, offset -1053, read from T + 1000.
//
// The stop sequence freezes a capture that has not ended; after an end it
// changes nothing.
//
// Word layouts (what get_data_value must deliver):
// - 8-bit units (3-7, 12): converter A in the low byte, converter B in the
//   high byte, raw 0..255; on 6, 7 and 12 a larger voltage gives a smaller raw
//   value. The front end's channel mode routes: mode 0 puts input A on both
//   converters, mode 1 input B, mode 2 each its own. Interleaved (the image
//   says so), converter B samples at the word's tick and converter A half a
//   word later: the high byte is the earlier sample, as the readout's
//   unaveraged interleaved modes take it. With one input on both converters,
//   converter A carries the channel's offset plus the record's skew on channel
//   A, converter B the offset minus the skew on channel B.
// - 12-bit units (8, 11) and the 16-bit unit (9): one sign-extended sample per
//   word. Channel setting 0 stores channel A only, 1 channel B only, any other
//   setting both, A then B, two words per sample instant (sampled together).
// - Four-channel unit (10): four words per instant, A, B, C, D. Its trace
//   address arrives with bits 0 and 1 set, and the instants are aligned to it.
// Each instant starts at the trace address written, so the readout's rounding
// of its start address (bit 0 cleared with two words per instant) lands on
// channel A.
//
// Trigger sources by image and trigger setting:
// - NOMUX, WITHMUX, FAST, SLOW: 0 the samples of converter A, 1 those of
//   converter B (in the byte's own time), 2 the external trigger input.
//   NOMUX and WITHMUX leave settings 0 and 1 identical in the stream, so both
//   arrive as 0 and trigger on converter A: on channel A, or, interleaved, on
//   the one channel both converters sample, which the daemon only allows to be
//   the trigger channel.
// - PELK, TARN: 0 A, 1 B, 2 external, 3 the stored channel (B with channel
//   setting 1, else A). PELKHS: the same with 4 as the stored channel.
//   QUAD: 0 A, 1 B, 2 external, 3 C, 4 D. Any other setting never fires.
// The trigger word T is the source's word when the instant stores it, else
// the instant's first word.
// The external input is DC coupled and compared on channel B's range and
// calibration, which the daemon uses for the threshold of any trigger channel
// but 0.
//
// The comparator sees the top seven bits of the raw value, as the threshold
// arrives: raw >> 1 on the 8-bit units (the daemon's complement on 6, 7, 12
// makes its bits those of the raw value at the threshold), bits 11..5 of the
// 12-bit and bits 15..9 of the 16-bit value, signed. A sample is past the
// threshold when its voltage is at or above it; direction 0 fires on the
// change to past, 1 on the change back, on every version.
//
// Inputs and ranges. Channels A and C take the front end's range and
// coupling of A, and channel A's calibration; B and D those of B. Each
// converter path has a zero and a slope of its own, which the unit's record
// states as the factory measured them: a voltage V becomes the nearest code
// to zero + V * slope, clipped at 0..255, -2048..2047 or -32768..32767. The
// slope is the nominal one (full scale FS reading 128 codes from the zero on
// the 8-bit converters, 2048 or 32767 on the others) divided by the record's
// gain: a correction that applies the record right brings V back as
// V / FS * 2048 (32767 on the 16-bit unit), within a count. AC coupling
// removes the signal's mean. A gain of 0 in the record is taken as unity for
// the conversion (the readout then reads 0 whatever the input).
//
// Look-ahead: the trigger is searched for once, from the arming point, over
// 10 s of signal, but no more than 2^22 words and never less than 4 memory
// lengths; a trigger that has not come in that window never comes (done_at
// returns UINT64_MAX and done stays false until the stop). A source that
// never changes never fires.
//
// The lag as a hold-off: the daemon budgets trigger_lag for the time between
// the done point and its stop, but this unit freezes the memory by itself at
// the done point, so the stop's latency never matters. What the lag term in
// the untriggered trace address does need is the hold-off above: without it
// a capture of more than D - lag words would end at the first arrival, after
// fewer words than it reads. One side effect: the single reading (trace
// address D/2 - 45 at timebase 2, with no lag term) on versions 6-12 runs
// one extra memory length before it ends.
//
// Interleaved and averaged: the readout's averaged interleaved modes take the
// low byte as the earlier sample and give the skew to the high byte, the
// opposite of its unaveraged modes, which this unit follows. Averaged over an
// odd factor, the pair's two values therefore differ by about 2 * skew /
// factor offset counts; even factors are unaffected.
//
// Time: the signals' phase origin is the first start. Memory words are
// computed lazily: at most one memory length per call, however much time has
// passed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "analog.h"
#include "lca_config.h"

namespace velk::sim {

// What the microcontroller set the analogue front end to (decoded from the
// front-end bytes by the version's tables).
struct FrontEnd {
  bool programmed = false;
  std::array<uint8_t, 2> range{};  // range index per channel A, B
  std::array<bool, 2> dc{};
  int mode_index = 2;              // 0 A, 1 B, 2 both (channel-mode tables)
  double generator_hz = 0.0;       // 0 = off
};

struct UnitAnalog {
  unsigned hw_version = 0;
  uint32_t memory_depth = 0;        // words; 0 = the version's depth
  uint32_t min_period_ns = 0;       // from the unit's own record; 0 = read it from `record`
  std::array<uint8_t, 128> record{};  // the unit's own calibration record
  std::array<Signal, 4> inputs{};
  Signal external{};                // the external trigger input
};

class CaptureEngine {
 public:
  explicit CaptureEngine(const UnitAnalog& unit);

  std::vector<uint16_t>& memory() { return memory_; }
  const std::vector<uint16_t>& memory() const { return memory_; }

  // Run wrote the trace address and then the 7-bit threshold: start. Takes a
  // snapshot of the inputs, the record and the settings.
  void start(uint32_t trace_address, uint8_t threshold7, const LcaSettings& lca,
             const FrontEnd& fe, uint64_t now_ns);
  // A trace-address write that starts nothing (the open's loopback test, the
  // readout's start address): the register holds the value and a capture in
  // progress stops where it is.
  void load_address(uint32_t address);
  // Write the samples due up to now.
  void advance(uint64_t now_ns);
  // Started and not stopped (also once the capture has ended by itself).
  bool running() const;
  // The done flag as status bit 7 shows it.
  bool done(uint64_t now_ns);
  // The stop sequence: freeze the write address.
  void stop(uint64_t now_ns);
  // The address register as read_trace_address reports it, as of the last
  // advance, done or stop.
  uint32_t address() const;
  // For an instant clock: when the capture will be done (ns), or UINT64_MAX
  // when it never will with the current inputs (bounded look-ahead).
  uint64_t done_at(uint64_t now_ns);
  // The address of the word that fired the trigger, once it has been found
  // (for tests and traces); nothing without trigger or before one fired.
  std::optional<uint32_t> trigger_word(uint64_t now_ns);

 private:
  enum class Family : uint8_t { kOther, kBrisk, kTwelve, kSixteen };
  // One converter path: an input signal through the front end, in the
  // calibration of its channel and range.
  struct Path {
    Signal signal{};
    double mean = 0.0;     // subtracted when AC coupled
    int32_t offset = 0;    // the record's zero offset and gain of the path
    int32_t gain = 16384;
    double zero_code = 0.0;       // the code of 0 V
    double codes_per_volt = 0.0;  // negative on the downward-counting converters
    int32_t lowest = 0;           // the converter's code range
    int32_t highest = 0;
    bool constant = false;
  };
  static constexpr uint64_t kNever = UINT64_MAX;

  Path make_path(const Signal& s, bool ac, unsigned range, unsigned cal_channel, int32_t offset_delta) const;
  int32_t convert(const Path& p, uint64_t t_rel_ns) const;
  int comparator_level(int32_t raw) const;
  uint16_t word(uint64_t k) const;
  void resolve();
  uint64_t words_due(uint64_t now_ns) const;
  void write_words(uint64_t upto);

  const UnitAnalog& unit_;
  std::vector<uint16_t> memory_;
  uint32_t address_ = 0;  // the register while no capture has written a word
  bool running_ = false;
  bool started_ = false;

  // Snapshot of the capture.
  Family family_ = Family::kOther;
  uint32_t depth_ = 0;
  uint32_t start_ = 0;
  uint64_t t0_ = 0;       // start time, relative to the phase origin
  uint64_t origin_ = 0;
  bool have_origin_ = false;
  uint64_t tw_ = 1;       // word clock, ns
  double generator_hz_ = 0.0;
  unsigned wps_ = 1;      // words per sample instant
  bool interleave_ = false;
  std::array<int, 4> stored_{};  // path index of each word of an instant
  std::array<Path, 5> paths_{};  // 8-bit: converter A, B; else A, B, C, D; [4] external
  int source_ = -1;       // comparator path, -1 = none
  int source_slot_ = 0;   // its word within the instant
  bool source_late_ = false;  // 8-bit interleaved converter A: half a word later
  int threshold_ = 0;
  bool falling_ = false;
  uint64_t delay_words_ = 0;  // words written after the trigger word
  uint64_t holdoff_ = 0;
  uint64_t arm_ = 0;          // words written when the mid-point is reached
  bool triggered_capture_ = false;

  bool resolved_ = false;
  uint64_t total_ = kNever;   // words the capture writes before it ends
  uint64_t trigger_k_ = kNever;
  uint64_t written_ = 0;      // words written so far
  bool stopped_early_ = false;
};

}  // namespace velk::sim
