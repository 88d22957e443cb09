/*
 * Simulates a capture by computing its memory words from the input signals when somebody asks, not
 * as time passes. start() freezes the settings into converter paths, a trigger source and word
 * counts; resolve() then works out once how many words the capture will write, and advance() fills
 * in those due by now. Words are numbered from 0 at the start address, and total_, written_, arm_
 * and trigger_k_ all use that numbering or count. The engine keeps a reference to its UnitAnalog,
 * which must outlive it.
 */
#include "capture.h"

#include <algorithm>
#include <cmath>

#include "models.h"

namespace velk::sim {
namespace {

bool later_generation(unsigned hw) { return unit_model(hw).later_generation; }

constexpr uint32_t kLagWordsAtTimebase0 = 1500;
constexpr uint32_t kTriggerPipelineWords = 5;
constexpr uint64_t kLookAheadMaxWords = uint64_t{1} << 22;
constexpr uint64_t kLookAheadNs = 10'000'000'000ull;
// With a period of at most 32 bits, this cap keeps the word clock below 2^56 ns, so the shift in
// start() cannot overflow.
constexpr unsigned kMaxTimebaseShift = 24;

uint16_t read16(const std::array<uint8_t, 128>& r, unsigned at) {
  return static_cast<uint16_t>(r[at] | (r[at + 1] << 8));
}

// Offsets and gains as the daemon will find them in the record: the current
// layout, or the older one (ranges 2 to 10 only) that the daemon converts.
struct RecordView {
  const std::array<uint8_t, 128>& r;
  bool old() const {
    const auto format = static_cast<int8_t>(r[4]);
    return format == 1 || format == 2;
  }
  uint16_t offset(unsigned ch, unsigned range) const {
    // The older tables begin at range 2, so ranges 0 and 1 borrow its entry; range 4 of channel 0
    // is read at 14 + 2 * 2 = 18.
    if (old()) return read16(r, (ch ? 32 : 14) + 2 * (std::max(range, 2u) - 2));
    // Eleven two-byte entries make 22 bytes per channel: channel 1, range 3 is read at 12 + 22 + 6
    // = 40.
    return read16(r, 12 + 22 * ch + 2 * range);
  }
  uint16_t gain(unsigned ch, unsigned range) const {
    if (old()) return read16(r, (ch ? 68 : 50) + 2 * (std::max(range, 2u) - 2));
    return read16(r, 56 + 22 * ch + 2 * range);
  }
  int skew() const { return static_cast<int8_t>(r[old() ? 97 : 111]); }
  int32_t min_period_ns() const {
    if (old()) {
      const auto rate = static_cast<int16_t>(read16(r, 12));
      // The older record holds a rate, not a period: 50 gives 20 ns. A result of 0 makes start()
      // fall back to 1000 ns.
      return rate > 0 ? 1000 / rate : 0;
    }
    return static_cast<int16_t>(read16(r, 114));
  }
};

// Saturates at UINT64_MAX, which is also kNever, so an end time too large to represent reads as
// one that never comes.
uint64_t sat_mul(uint64_t a, uint64_t b) {
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}

uint64_t sat_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

CaptureEngine::CaptureEngine(const UnitAnalog& unit) : unit_(unit) {
  depth_ = unit.memory_depth ? unit.memory_depth : (later_generation(unit.hw_version) ? 32768u : 8192u);
  memory_.assign(depth_, 0);
}

// Reads family_ and generator_hz_, so start() must set both before it builds a path.
CaptureEngine::Path CaptureEngine::make_path(const Signal& s, bool ac, unsigned range, unsigned cal_channel,
                                             int32_t offset_delta) const {
  const RecordView rec{unit_.record};
  // 10 is the last index of kRangeMillivolts and of the record's tables.
  range = std::min(range, 10u);
  Path p;
  p.signal = s;
  p.mean = ac ? signal_mean(s) : 0.0;
  const double full_scale_v = kRangeMillivolts[range] / 1000.0;
  const uint16_t off = rec.offset(cal_channel, range);
  const uint16_t gain = rec.gain(cal_channel, range);
  switch (family_) {
    case Family::kOther:
    case Family::kBrisk:
      // The readout's offsets are 16-bit values, sums included.
      p.offset = static_cast<uint16_t>(off + offset_delta);
      p.gain = gain;
      break;
    case Family::kTwelve:
      p.offset = static_cast<int16_t>(off);
      p.gain = gain;
      break;
    case Family::kSixteen:
      p.offset = static_cast<int16_t>(off);
      p.gain = static_cast<int16_t>(gain);
      break;
  }
  // Keeps the division below finite and its sign positive; a 16-bit unit's gain can be negative
  // after the cast.
  if (p.gain <= 0) p.gain = 16384;

  // The path's own zero and slope, which its record states: the zero offset
  // in the converter's scale and the gain (16384 = 1) that takes the
  // converter's counts to the calibrated scale, where full scale is 2048
  // counts (32767 on the 16-bit unit). The 8-bit converters count in whole
  // codes, the record in sixteenths of one; the brisk converters count
  // downwards, their zero given from the top of the scale (4095 sixteenths).
  const double analog_gain = 16384.0 / p.gain;
  switch (family_) {
    case Family::kOther:
      // With offset 2048, unity gain and a 1 V range, 0 V is code 128 and 0.5 V is 128 + 64 = 192.
      p.zero_code = p.offset / 16.0;
      p.codes_per_volt = 128.0 / full_scale_v * analog_gain;
      p.lowest = 0;
      p.highest = 255;
      break;
    case Family::kBrisk:
      p.zero_code = (4095.0 - p.offset) / 16.0;
      p.codes_per_volt = -128.0 / full_scale_v * analog_gain;
      p.lowest = 0;
      p.highest = 255;
      break;
    case Family::kTwelve:
      p.zero_code = p.offset;
      p.codes_per_volt = 2048.0 / full_scale_v * analog_gain;
      p.lowest = -2048;
      p.highest = 2047;
      break;
    case Family::kSixteen:
      p.zero_code = p.offset;
      p.codes_per_volt = 32767.0 / full_scale_v * analog_gain;
      p.lowest = -32768;
      p.highest = 32767;
      break;
  }
  p.constant = signal_is_constant(s, generator_hz_);
  return p;
}

// The converter as built: the input moves the code from the path's zero by
// its slope, the code is the nearest one, and the converter clips at the
// ends of its range. Nothing here knows how the readout corrects.
int32_t CaptureEngine::convert(const Path& p, uint64_t t_rel_ns) const {
  const double v = signal_voltage(p.signal, t_rel_ns, generator_hz_) - p.mean;
  const double x = p.zero_code + v * p.codes_per_volt;
  // Clipping comes before rounding, so lround only sees values within the code range. The negated
  // comparison also sends a NaN to the lowest code.
  if (!(x > p.lowest)) return p.lowest;
  if (!(x < p.highest)) return p.highest;
  return static_cast<int32_t>(std::lround(x));
}

// The top seven bits of a raw value, oriented so that a larger level means a
// larger input voltage.
int CaptureEngine::comparator_level(int32_t raw) const {
  switch (family_) {
    case Family::kOther:
      return raw >> 1;
    case Family::kBrisk:
      // Negated because these codes fall as the voltage rises: raw 200 becomes -100 and raw 100
      // becomes -50, the higher level. start() negates the threshold to match.
      return -(raw >> 1);
    case Family::kTwelve:
      return raw >> 5;
    case Family::kSixteen:
      return raw >> 9;
  }
  return 0;
}

void CaptureEngine::start(uint32_t trace_address, uint8_t threshold7, const LcaSettings& lca,
                          const FrontEnd& fe, uint64_t now_ns) {
  const unsigned hw = unit_.hw_version;
  const RecordView rec{unit_.record};
  depth_ = unit_.memory_depth ? unit_.memory_depth : (later_generation(hw) ? 32768u : 8192u);
  // At an unchanged depth the old contents stay, so addresses this capture does not reach still
  // hold earlier words.
  if (memory_.size() != depth_) memory_.assign(depth_, 0);
  const uint32_t step = later_generation(hw) ? 512 : 256;
  const uint32_t steps = depth_ / step;

  switch (unit_model(hw).converter) {
    case Converter::kOld: family_ = Family::kOther; break;
    case Converter::kBrisk: family_ = Family::kBrisk; break;
    case Converter::kTwelve: family_ = Family::kTwelve; break;
    case Converter::kSixteen: family_ = Family::kSixteen; break;
  }
  const bool eight_bit = family_ == Family::kOther || family_ == Family::kBrisk;

  // Set by the first start only, so later captures see the signals carry on in phase instead of
  // restarting.
  if (!have_origin_) {
    origin_ = now_ns;
    have_origin_ = true;
  }
  t0_ = now_ns >= origin_ ? now_ns - origin_ : 0;
  generator_hz_ = fe.generator_hz;

  int64_t period = unit_.min_period_ns ? int64_t{unit_.min_period_ns} : rec.min_period_ns();
  // The period must be positive, because tw_ is a divisor in resolve() and words_due().
  if (period <= 0) period = 1000;
  const unsigned shift = std::min(lca.timebase, kMaxTimebaseShift);
  tw_ = static_cast<uint64_t>(period) << shift;
  // Halves with each timebase step: 1500, 750, 375 words, and 0 from timebase 11 on. The cap at 31
  // keeps the shift defined for a 32-bit value.
  const uint64_t lag = later_generation(hw) ? (kLagWordsAtTimebase0 >> std::min(lca.timebase, 31u)) : 0;

  // Converter paths and the words of one sample instant.
  const std::array<bool, 2> ac{!fe.dc[0], !fe.dc[1]};
  const std::array<unsigned, 2> range{fe.range[0], fe.range[1]};
  interleave_ = eight_bit && lca.interleave;
  if (eight_bit) {
    wps_ = 1;
    const int skew = rec.skew();
    if (fe.mode_index == 0 || fe.mode_index == 1) {
      const unsigned x = static_cast<unsigned>(fe.mode_index);
      const Signal& in = unit_.inputs[x];
      // Both converters sample the same input here, and the skew goes to just one of them: added
      // on converter A for input 0, subtracted on converter B for input 1.
      paths_[0] = make_path(in, ac[x], range[x], x, x == 0 ? skew : 0);
      paths_[1] = make_path(in, ac[x], range[x], x, x == 1 ? -skew : 0);
    } else {
      paths_[0] = make_path(unit_.inputs[0], ac[0], range[0], 0, 0);
      paths_[1] = make_path(unit_.inputs[1], ac[1], range[1], 1, 0);
    }
  } else {
    for (unsigned ch = 0; ch < 4; ++ch) {
      paths_[ch] = make_path(unit_.inputs[ch], ac[ch & 1], range[ch & 1], ch & 1, 0);
    }
    if (unit_model(hw).inputs == 4) {
      wps_ = 4;
      stored_ = {0, 1, 2, 3};
    } else if (lca.channel_setting == 0 || lca.channel_setting == 1) {
      wps_ = 1;
      stored_ = {lca.channel_setting, 0, 0, 0};
    } else {
      wps_ = 2;
      stored_ = {0, 1, 0, 0};
    }
  }
  paths_[4] = make_path(unit_.external, false, range[1], 1, 0);

  // Trigger source by image and setting.
  const unsigned ts = lca.trigger_setting;
  source_ = -1;
  switch (lca.image) {
    case LcaImage::kNomux:
    case LcaImage::kWithmux:
    case LcaImage::kFast:
    case LcaImage::kSlow:
      source_ = ts == 0 ? 0 : ts == 1 ? 1 : ts == 2 ? 4 : -1;
      break;
    case LcaImage::kPelk:
    case LcaImage::kTarn:
    case LcaImage::kPelkhs: {
      const unsigned stored_setting = lca.image == LcaImage::kPelkhs ? 4 : 3;
      if (ts <= 1) {
        source_ = static_cast<int>(ts);
      } else if (ts == 2) {
        source_ = 4;
      } else if (ts == stored_setting) {
        source_ = lca.channel_setting == 1 ? 1 : 0;
      }
      break;
    }
    case LcaImage::kQuad:
      // Settings 3 and 4 become paths 2 and 3, because path 4 is the external input, reached by
      // setting 2.
      source_ = ts <= 1 ? static_cast<int>(ts) : ts == 2 ? 4 : ts <= 4 ? static_cast<int>(ts) - 1 : -1;
      break;
  }
  // Stays 0 when the source is not among the stored words, so the trigger is then reported at the
  // instant's first word.
  source_slot_ = 0;
  if (!eight_bit && source_ >= 0) {
    for (unsigned i = 0; i < wps_; ++i) {
      if (stored_[i] == source_) {
        source_slot_ = static_cast<int>(i);
        break;
      }
    }
  }
  source_late_ = interleave_ && source_ == 0;
  falling_ = lca.trigger_direction != 0;
  if (eight_bit) {
    threshold_ = family_ == Family::kBrisk ? -int{threshold7 & 0x7F} : int{threshold7 & 0x7F};
  } else {
    // Sign-extends the seven bits to match comparator_level(): 0x7F becomes -1 and 0x40 becomes
    // -64.
    threshold_ = (threshold7 & 0x40) ? int{threshold7 & 0x7F} - 128 : int{threshold7 & 0x7F};
  }

  const uint32_t dc = std::min(lca.delay_count, steps);
  triggered_capture_ = dc != 0;
  // With 512-word steps a count of 2 gives 1024 + 5 = 1029 words. The full count gives exactly the
  // depth, which puts the last word at the trigger word's own address.
  delay_words_ = dc < steps ? uint64_t{dc} * step + kTriggerPipelineWords : depth_;
  holdoff_ = lag;
  start_ = trace_address % depth_;
  // Adding depth_ first keeps the unsigned difference from wrapping, and the outer + 1 gives a
  // range of 1 to depth_. A start exactly at the mid-point needs a whole memory length, not 0
  // words.
  arm_ = (depth_ / 2 + depth_ - start_ - 1) % depth_ + 1;

  written_ = 0;
  total_ = kNever;
  trigger_k_ = kNever;
  // Makes the next query decide the end afresh from the values set above.
  resolved_ = false;
  stopped_early_ = false;
  started_ = true;
  running_ = true;
}

// Decide once when the capture ends: at the mid-point without trigger, or
// after the delay that follows the first trigger within the look-ahead.
void CaptureEngine::resolve() {
  // The answer depends only on what start() stored, so one search serves advance(), done_at() and
  // trigger_word() alike.
  if (resolved_) return;
  resolved_ = true;
  if (!triggered_capture_) {
    // With depth 32768, a hold-off of 1500 and start address 16000, the first arrival after 384
    // words is skipped and the capture ends after 33152.
    uint64_t n = arm_;
    while (n <= holdoff_) n += depth_;
    total_ = n;
    return;
  }
  // total_ stays kNever, so the capture runs until stopped, and a search that could not succeed is
  // spared.
  if (source_ < 0 || paths_[static_cast<unsigned>(source_)].constant) return;
  const Path& src = paths_[static_cast<unsigned>(source_)];
  const uint64_t window =
      std::max<uint64_t>(4ull * depth_, std::min<uint64_t>(kLookAheadNs / tw_, kLookAheadMaxWords));
  const uint64_t stride = wps_;  // comparator samples are one per instant
  const uint64_t slot = static_cast<uint64_t>(source_slot_);
  const uint64_t late = source_late_ ? tw_ / 2 : 0;
  // These times must match those word() uses, or the trigger would fire on a sample other than the
  // one stored.
  auto time_of = [&](uint64_t m) { return t0_ + m * stride * tw_ + late; };
  auto past = [&](uint64_t m) { return comparator_level(convert(src, time_of(m))) >= threshold_; };

  // The first instant whose source word is at or after arm_, rounded up: arm_ 2535, slot 1 and
  // stride 2 give instant 1267, whose word is 1267 * 2 + 1 = 2535.
  const uint64_t first = arm_ > slot ? (arm_ - slot + stride - 1) / stride : 0;
  const uint64_t last = (arm_ + window) / stride;
  // Starts from the sample before arming, so an edge that completes on the first armed sample
  // still fires.
  bool prev = past(first == 0 ? 0 : first - 1);
  for (uint64_t m = first; m <= last; ++m) {
    const bool now = past(m);
    // A change has happened, and its new state decides the direction: past for rising, not past
    // for falling.
    if (now != prev && now != falling_) {
      trigger_k_ = m * stride + slot;
      // The + 1 turns the last word's index into a count: trigger word 3000 with a delay of 517
      // ends at word 3517, after 3518 words.
      total_ = trigger_k_ + delay_words_ + 1;
      return;
    }
    prev = now;
  }
}

// Capped by total_, so resolve() must have run first; otherwise words beyond the end would count
// as due.
uint64_t CaptureEngine::words_due(uint64_t now_ns) const {
  const uint64_t now_rel = now_ns >= origin_ ? now_ns - origin_ : 0;
  if (now_rel < t0_) return 0;
  // Word 0 is due at the start itself, hence the + 1: with a 100 ns clock, 250 ns after the start
  // makes 3 words due.
  const uint64_t due = sat_add((now_rel - t0_) / tw_, 1);
  return std::min(due, total_);
}

uint16_t CaptureEngine::word(uint64_t k) const {
  if (family_ == Family::kOther || family_ == Family::kBrisk) {
    const uint64_t t = t0_ + k * tw_;
    int32_t a;
    int32_t b;
    if (interleave_) {
      b = convert(paths_[1], t);
      a = convert(paths_[0], t + tw_ / 2);
    } else {
      a = convert(paths_[0], t);
      b = convert(paths_[1], t);
    }
    return static_cast<uint16_t>((a & 0xFF) | ((b & 0xFF) << 8));
  }
  // The words of an instant share one sample time: with four words per instant, word 6 is slot 2
  // of instant 1, sampled at 4 * tw_.
  const uint64_t instant = k / wps_;
  const auto slot = static_cast<unsigned>(k % wps_);
  const uint64_t t = t0_ + instant * wps_ * tw_;
  return static_cast<uint16_t>(convert(paths_[stored_[slot]], t));
}

void CaptureEngine::write_words(uint64_t upto) {
  if (upto <= written_) return;
  // Only the last memory length of words can still be in the memory.
  const uint64_t from = std::max(written_, upto > depth_ ? upto - depth_ : 0);
  for (uint64_t k = from; k < upto; ++k) {
    memory_[(start_ + k) % depth_] = word(k);
  }
  // Counts the skipped words too, so address() stays right after a long gap between calls.
  written_ = upto;
}

void CaptureEngine::advance(uint64_t now_ns) {
  if (!running_) return;
  resolve();
  write_words(words_due(now_ns));
}

bool CaptureEngine::running() const { return running_; }

// Advances the capture itself, so polling this alone is enough to bring it to its end. The flag
// survives a later stop().
bool CaptureEngine::done(uint64_t now_ns) {
  if (!started_ || stopped_early_) return false;
  advance(now_ns);
  return total_ != kNever && written_ >= total_;
}

void CaptureEngine::stop(uint64_t now_ns) {
  if (!running_) return;
  // Writes what was due before freezing, so the stop falls at now_ns and not at the previous call.
  advance(now_ns);
  if (written_ < total_) {
    stopped_early_ = true;
    // Lowering the end to what was written also keeps trigger_word() from reporting a trigger
    // beyond the freeze.
    total_ = written_;
  }
  running_ = false;
}

void CaptureEngine::load_address(uint32_t address) {
  if (running_ && written_ < total_) {
    stopped_early_ = true;
    total_ = written_;
  }
  running_ = false;
  // Makes address() return the loaded value and done() report false until the next start().
  started_ = false;
  address_ = address;
}

uint32_t CaptureEngine::address() const {
  if (!started_) return address_;
  if (written_ == 0) return start_;
  // The last word written has index written_ - 1; the case of no words is handled above because it
  // would step back before the start.
  return static_cast<uint32_t>((start_ + written_ - 1) % depth_);
}

uint64_t CaptureEngine::done_at(uint64_t) {
  if (!started_ || stopped_early_) return kNever;
  resolve();
  if (total_ == kNever) return kNever;
  // The last word has index total_ - 1, so this is the first instant at which words_due() reaches
  // total_: 2535 words at 100 ns end 253400 ns after the start.
  return sat_add(origin_, sat_add(t0_, sat_mul(total_ - 1, tw_)));
}

std::optional<uint32_t> CaptureEngine::trigger_word(uint64_t now_ns) {
  if (!started_ || !triggered_capture_) return std::nullopt;
  resolve();
  // resolve() looks ahead of the clock, so the trigger stays hidden until its own word is due.
  if (trigger_k_ == kNever || words_due(now_ns) <= trigger_k_) return std::nullopt;
  return static_cast<uint32_t>((start_ + trigger_k_) % depth_);
}

}  // namespace velk::sim
