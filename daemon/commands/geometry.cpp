#include "geometry.h"

#include "velkmath.h"

namespace velk {

namespace {

// Plain 32-bit additions and subtractions of the geometry wrap modulo 2^32.
int32_t wrap(uint32_t v) { return static_cast<int32_t>(v); }
uint32_t bits(int32_t v) { return static_cast<uint32_t>(v); }

}  // namespace

CaptureGeometry capture_geometry(const CaptureSettings& s) {
  CaptureGeometry g{};

  uint32_t words = mulu32u32(s.sample_count, s.oversample);
  if (s.mux != 0) words = bits(divu32u32(wrap(words + 1), 2));  // two samples share a word
  words = mulu32u32(words, s.words_per_sample);
  // The capture never asks for more words than the unit has.
  const uint32_t limit = static_cast<uint32_t>(s.memory_size) * 1024u;
  if (wrap(words) > wrap(limit)) words = limit;
  g.words = words;

  // The lag halves with each timebase step; past 31 steps nothing is left.
  g.lag = s.timebase >= 32 ? 0 : static_cast<int16_t>(shru32(s.trigger_lag, s.timebase));

  // A capture that fills the memory to within lag + 35 words has no room
  // for the margins.
  if (words < s.memory_depth - bits(g.lag + 35)) {
    g.arming_margin = 10;
    g.read_margin = 25;
  }

  const int32_t depth = wrap(s.memory_depth);
  const uint32_t one_and_half = bits(muldivs32s16(depth, 3, 2));
  const uint32_t am = bits(g.arming_margin);
  const uint32_t rm = bits(g.read_margin);

  if (s.trigger_enabled == 0) {
    g.delay_count = 0;
    g.trigger_address =
        modu32u32(one_and_half - words - rm - am - bits(g.lag), s.memory_depth);
    g.read_offset = wrap(1u - words - rm);
    return g;
  }

  if (s.trigger_delay < 0) {
    // The pre-trigger share of the capture, rounded toward zero.
    const uint32_t pre_share = bits(muldivs32s16(wrap(words), s.trigger_delay, 100));
    g.trigger_address = modu32u32(one_and_half + pre_share - am, s.memory_depth);
  } else {
    g.trigger_address = bits(divu32u32(depth, 2)) - am;
  }

  const int16_t post_percent = static_cast<int16_t>(s.trigger_delay + 100);
  const int32_t post = muldivs32s16(wrap(words), post_percent, 100);
  const int32_t pre = wrap(words - bits(post));
  const int16_t steps = static_cast<int16_t>(divu32u32(depth, s.delay_step));

  // The smallest number of delay blocks, at least 1, that covers the
  // post-trigger span.
  for (int32_t i = 1; i < steps; ++i) {
    const uint32_t span = static_cast<uint32_t>(i) * s.delay_step;
    if (wrap(span) >= post) {
      g.delay_count = static_cast<uint8_t>(i);
      g.read_offset = wrap(0u - span - bits(pre) - 5u);
      return g;
    }
  }
  g.delay_count = static_cast<uint8_t>(steps);
  g.read_offset = wrap(0u - bits(pre));
  return g;
}

SingleWaitBound single_wait_bound(int16_t min_period_ns, uint32_t memory_depth) {
  constexpr uint64_t kMarginNs = 1'000'000'000;
  constexpr uint64_t kNsPerPoll = 1000;
  constexpr uint64_t kMaxWords = 65536;
  const uint64_t period =
      min_period_ns > 0 ? static_cast<uint64_t>(min_period_ns) << kSingleTimebase : 0;
  const uint64_t words = memory_depth < kMaxWords ? memory_depth : kMaxWords;
  const uint64_t ns = 4 * words * period + kMarginNs;
  return {ns, ns / kNsPerPoll};
}

}  // namespace velk
