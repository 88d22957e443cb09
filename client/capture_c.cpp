// The C face of the writers and of a capture's measurements: a capture that
// a program in another language took through velkapi, written by the very
// code velkcap writes with. No C++ type or exception crosses it.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include "c_face.h"
#include "sigrok_writer.h"
#include "summary.h"
#include "svg_plot.h"
#include "timebase.h"
#include "velkclient.h"
#include "writers.h"

// C linkage keeps the names unmangled for callers in other languages, and default visibility
// exports them even where the build hides the library's other symbols.
#define VELK_CLIENT_API extern "C" __attribute__((visibility("default")))

namespace velk::client {

// Turns the caller's flat struct into the CaptureResult that the writers take, with exactly one
// trace, or nullopt when a field is out of range. The sample counts are copied, so the result does
// not depend on the caller's buffers afterwards. rapid and free_running_in_place keep their
// defaults of 0 and false, as nothing is read for them.
std::optional<CaptureResult> result_from_c(const velk_capture* c) {
  // size is the caller's own idea of the struct's length. A shorter one is refused before the copy
  // below can read past its end; a longer one passes, and only the part known here is read.
  if (c == nullptr || c->size < sizeof(velk_capture)) return std::nullopt;
  // Read each field once: the caller's memory is the caller's.
  const velk_capture in = *c;
  // Written as a negated comparison so that a NaN interval is refused too. The limit of count to
  // samples matters further down, where first_sample is an unsigned difference that would
  // otherwise wrap around. The trigger channel is checked only when a trigger was asked for.
  if (!(in.interval_ns > 0) || !std::isfinite(in.interval_ns) || in.full_scale <= 0 ||
      in.sample_min >= in.sample_max ||
      in.count > in.samples || in.ending < VELK_ENDING_COMPLETE || in.ending > VELK_ENDING_NO_TRIGGER ||
      (in.trigger && (in.trigger_channel < 0 || in.trigger_channel > 1)) ||
      !std::isfinite(in.trigger_level_v)) {
    return std::nullopt;
  }
  CaptureResult r;
  // The fields are given by position, so their order must follow UnitSummary. strnlen bounds the
  // variant to its array, which may be filled without a terminator.
  r.setup.unit = UnitSummary{in.port,
                             in.hw_version,
                             in.product,
                             in.status,
                             std::string(in.variant, strnlen(in.variant, sizeof in.variant)),
                             in.converter_bits,
                             in.full_scale,
                             in.sample_min,
                             in.sample_max};
  Trace trace;
  for (std::size_t ch = 0; ch < 2; ++ch) {
    const velk_capture_channel& from = in.channel[ch];
    ChannelSetup& to = r.setup.channel[ch];
    to.enabled = from.taken != 0;
    // For a channel not taken, the range and the counts pointer are not looked at, and its counts
    // stay empty, which is how trace_length tells it from a taken one.
    if (!to.enabled) continue;
    // A null pointer is accepted when count is 0: a capture stopped before its first sample is
    // still a capture with settings to describe.
    if (from.range_mv <= 0 || (from.counts == nullptr && in.count > 0)) return std::nullopt;
    to.range_mv = from.range_mv;
    to.dc = from.dc != 0;
    if (in.count > 0) trace.counts[ch].assign(from.counts, from.counts + in.count);
    trace.overflow[ch] = from.overflow != 0;
  }
  r.setup.timebase = in.timebase;
  r.setup.interval_ns = in.interval_ns;
  r.setup.oversample = in.oversample;
  r.setup.samples = in.samples;
  r.setup.trigger = TriggerSetup{in.trigger != 0, in.trigger_channel, in.trigger_falling != 0,
                                 in.trigger_level_v, in.trigger_position,
                                 static_cast<int16_t>(in.trigger_threshold)};
  // Any negative value becomes -1, "left as it was"; 0 stays apart from it, as describe_setup has
  // a line of its own for off.
  r.setup.generator_hz = in.generator_hz < 0 ? -1 : in.generator_hz;
  r.traces.push_back(std::move(trace));
  r.ending = in.ending == VELK_ENDING_INTERRUPTED ? Ending::kInterrupted
             : in.ending == VELK_ENDING_NO_TRIGGER ? Ending::kNoTrigger
                                                   : Ending::kComplete;
  // Nonzero marks a capture cut short: 10000 samples asked for and 2500 kept give 7500.
  r.first_sample = in.samples - in.count;
  return r;
}

}  // namespace velk::client

namespace {

using velk::client::CaptureResult;

// Runs the writer for the format into a string. Each raw format shares a case with its plain one
// and differs only in the flag passed on. Any value not listed would come out as the summary, so
// the caller must check the range first.
std::string format_text(const CaptureResult& r, int32_t format) {
  std::ostringstream out;
  switch (format) {
    case VELK_FORMAT_CSV:
    case VELK_FORMAT_CSV_RAW:
      velk::client::write_csv(out, r, format == VELK_FORMAT_CSV_RAW);
      break;
    case VELK_FORMAT_JSON:
    case VELK_FORMAT_JSON_RAW:
      velk::client::write_json(out, r, format == VELK_FORMAT_JSON_RAW);
      break;
    case VELK_FORMAT_SVG:
      velk::client::write_svg(out, r);
      break;
    case VELK_FORMAT_DESCRIPTION:
      for (const std::string& line : velk::client::describe_setup(r)) out << line << "\n";
      break;
    default:  // VELK_FORMAT_SUMMARY
      out << velk::client::summary_text(r);
      break;
  }
  return out.str();
}

}  // namespace

// Returns the text as a block that the caller owns and must give back through velk_free_text. Null
// means an unknown format, a refused capture or no memory, and length is then left as it was.
VELK_CLIENT_API char* velk_format_capture(const velk_capture* capture, int32_t format, uint64_t* length) {
  if (format < VELK_FORMAT_CSV || format > VELK_FORMAT_SUMMARY) return nullptr;
  try {
    const auto r = velk::client::result_from_c(capture);
    if (!r) return nullptr;
    const std::string text = format_text(*r, format);
    // malloc rather than new, to match the free in velk_free_text. The extra byte takes the
    // terminator that c_str() supplies; the length reported leaves it out.
    auto* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out == nullptr) return nullptr;
    std::memcpy(out, text.c_str(), text.size() + 1);
    if (length != nullptr) *length = text.size();
    return out;
  } catch (const std::exception&) {
    return nullptr;  // out of memory
  }
}

// Takes text from velk_format_capture, so that it is released by the same C runtime that allocated
// it. Null does nothing.
VELK_CLIENT_API void velk_free_text(char* text) { std::free(text); }

// Returns 1 once the file is written, and then leaves why untouched. Every failure, thrown or
// returned, ends in the shared tail, which copies the reason out and returns 0.
VELK_CLIENT_API int32_t velk_write_sigrok(const velk_capture* capture, const char* path, char* why,
                                          uint32_t why_size) {
  std::string reason;
  try {
    const auto r = velk::client::result_from_c(capture);
    if (!r) reason = "not a capture";
    else if (path == nullptr || *path == '\0') reason = "no path";
    else if (velk::client::write_sigrok(path, *r, &reason)) return 1;
  } catch (const std::exception& e) {
    reason = e.what();
  }
  // The test for 0 also protects the subtraction below, which would wrap on an unsigned size.
  if (why != nullptr && why_size > 0) {
    // A long reason is cut to fit and still terminated: with why_size 8, "not a capture" becomes
    // "not a c".
    const std::size_t n = std::min<std::size_t>(reason.size(), why_size - 1);
    std::memcpy(why, reason.data(), n);
    why[n] = '\0';
  }
  return 0;
}

// Measures one channel of the only trace that result_from_c builds. Returns 1 with out filled, or
// 0 with out untouched.
VELK_CLIENT_API int32_t velk_measure_channel(const velk_capture* capture, int32_t channel,
                                             velk_measurements* out) {
  if (out == nullptr || channel < 0 || channel > 1) return 0;
  try {
    const auto r = velk::client::result_from_c(capture);
    // The order matters: r must hold a capture before it is looked into. A channel not taken, or a
    // capture with no samples, has nothing to measure.
    if (!r || !r->setup.channel[static_cast<std::size_t>(channel)].enabled ||
        velk::client::trace_length(*r) == 0) {
      return 0;
    }
    *out = velk::client::c_measurements(velk::client::channel_stats(*r, 0, channel));
    return 1;
  } catch (const std::exception&) {
    return 0;
  }
}

// Returns a position in the caller's list, or -1 when there is no list, no match or no memory.
VELK_CLIENT_API int32_t velk_nearest_interval(const double* intervals_ns, uint32_t n, double wanted_ns) {
  if (intervals_ns == nullptr || n == 0) return -1;
  try {
    std::vector<velk::client::Timebase> list;
    list.reserve(n);
    // Entries that are not finite are skipped without renumbering the others: from NaN, 10, 20 the
    // candidates carry the positions 1 and 2.
    for (uint32_t i = 0; i < n; ++i) {
      // Positions as indexes: the caller's list need not be a unit's whole.
      if (std::isfinite(intervals_ns[i])) list.push_back({static_cast<int>(i), intervals_ns[i], 0});
    }
    const auto near = velk::client::nearest_timebase(list, wanted_ns);
    return near ? near->index : -1;
  } catch (const std::exception&) {
    return -1;
  }
}

// Applies kept_overflow to a plain array and returns 1 or 0, whatever nonzero value flagged had.
VELK_CLIENT_API int32_t velk_kept_overflow(int32_t flagged, const int16_t* kept, uint32_t n, uint32_t asked,
                                           int32_t sample_min, int32_t sample_max) {
  // Samples announced but not given cannot be searched for a clamped one, so the unit's flag
  // stands as it came.
  if (kept == nullptr && n > 0) return flagged != 0 ? 1 : 0;
  try {
    velk::client::UnitSummary unit;
    // The two clamp limits are all that kept_overflow reads of the unit; the rest can stay at its
    // defaults.
    unit.lowest_count = sample_min;
    unit.highest_count = sample_max;
    const std::vector<int16_t> samples(kept, kept + n);
    return velk::client::kept_overflow(unit, flagged != 0, samples, asked) ? 1 : 0;
  } catch (const std::exception&) {
    // Without memory for the copy the flag is passed on unrefined, so a possible overflow is
    // reported rather than dropped.
    return flagged != 0 ? 1 : 0;
  }
}
