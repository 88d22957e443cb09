// The C face of the measurements: the very code velkcap reports with, for
// programs that load libvelkclient. No C++ type or exception crosses it.
#include <cmath>
#include <exception>
#include <limits>
#include <vector>

#include "c_face.h"
#include "measure.h"
#include "velkclient.h"

// c_measurements hands the enum over by plain cast, so the two lists must agree in value. If one
// is reordered the build stops here, before callers can be given the wrong kind of trace.
static_assert(static_cast<int>(velk::client::Periodicity::kFlat) == VELK_TRACE_FLAT);
static_assert(static_cast<int>(velk::client::Periodicity::kPeriodic) == VELK_TRACE_PERIODIC);
static_assert(static_cast<int>(velk::client::Periodicity::kSlow) == VELK_TRACE_SLOW);
static_assert(static_cast<int>(velk::client::Periodicity::kIrregular) == VELK_TRACE_IRREGULAR);

namespace velk::client {

// Flattens the statistics for C, which has no optional: a value that was not measured becomes NaN,
// so callers must test for it before use.
velk_measurements c_measurements(const TraceStats& st) {
  constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
  velk_measurements m{};
  m.min_v = st.min_v;
  m.max_v = st.max_v;
  m.mean_v = st.mean_v;
  m.rms_v = st.rms_v;
  // Taken from the extremes because amplitude_v holds only half the peak-to-peak.
  m.vpp_v = st.max_v - st.min_v;
  m.periodicity = static_cast<int32_t>(st.periodicity);
  m.frequency_hz = st.frequency_hz.value_or(kNone);
  m.period_s = st.period_s.value_or(kNone);
  m.duty_cycle = st.duty_cycle.value_or(kNone);
  m.rise_time_s = st.rise_time_s.value_or(kNone);
  // TraceStats leaves below_hz at 0.0 for other traces; NaN keeps that from passing for a measured
  // limit.
  m.below_hz = st.periodicity == Periodicity::kSlow ? st.below_hz : kNone;
  return m;
}

}  // namespace velk::client

// Scales the counts to volts and measures them, with no capture struct needed. Returns 1 with out
// filled, or 0 with out untouched.
extern "C" __attribute__((visibility("default"))) int32_t velk_measure(const int16_t* counts, uint32_t n,
                                                                       double interval_s, double volts_per_count,
                                                                       double flat_below_v,
                                                                       velk_measurements* out) {
  // The negated comparisons refuse NaN as well as zero and negative values. A NaN flat limit is
  // refused because no swing compares below it, so even a still trace would not count as flat.
  if (counts == nullptr || out == nullptr || n == 0 || !(interval_s > 0) || !(volts_per_count > 0) ||
      !std::isfinite(interval_s) || !std::isfinite(volts_per_count) || std::isnan(flat_below_v)) {
    return 0;
  }
  try {
    std::vector<double> volts(n);
    for (uint32_t i = 0; i < n; ++i) volts[i] = counts[i] * volts_per_count;
    *out = velk::client::c_measurements(velk::client::measure(volts, interval_s, flat_below_v));
    return 1;
  } catch (const std::exception&) {
    return 0;  // out of memory for the volts
  }
}
