/* velkclient: the measurements of velk's client layer for programs in any
 * language: levels, frequency and edge timing of one trace of calibrated
 * samples, as velkcap and its live screen report them.
 *
 * A pure function: no unit, daemon or state is involved; it never prints. */
#ifndef VELKCLIENT_H
#define VELKCLIENT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What the frequency of a trace is. */
#define VELK_TRACE_FLAT 0      /* swings less than the flat limit */
#define VELK_TRACE_PERIODIC 1  /* frequency_hz from the whole periods it holds */
#define VELK_TRACE_SLOW 2      /* moves, but too few crossings for a period: below below_hz */
#define VELK_TRACE_IRREGULAR 3 /* crossings that keep no period (noise, or one each way of an uneven wave) */

/* Results; a quantity that was not measured is NaN. */
struct velk_measurements {
  double min_v, max_v, mean_v, rms_v;
  double vpp_v;       /* max_v - min_v */
  int32_t periodicity; /* VELK_TRACE_... */
  double frequency_hz, period_s;
  double duty_cycle;   /* 0..1, the share of each whole period above the mid level */
  double rise_time_s;  /* 10 % to 90 % of the swing, the mean over the rising edges */
  double below_hz;     /* VELK_TRACE_SLOW: the frequency lies below this (two periods per trace) */
};

/* Measures `n` calibrated counts taken every `interval_s` seconds, each
 * `volts_per_count` volts (the range's full scale over the unit's full-scale
 * count); a trace swinging less than `flat_below_v` volts is flat (velkcap
 * takes a fiftieth of the range). Returns 1, or 0 with nothing written when
 * `counts` or `out` is NULL, `n` is 0 or a scale is not a positive number. */
int32_t velk_measure(const int16_t* counts, uint32_t n, double interval_s, double volts_per_count,
                     double flat_below_v, struct velk_measurements* out);

#ifdef __cplusplus
}
#endif

#endif /* VELKCLIENT_H */
