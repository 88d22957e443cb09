/* velkclient: velk's client layer for programs in any language: the
 * measurements of a trace (levels, frequency and edge timing, as velkcap
 * and its live screen report them) and velkcap's writers (CSV, JSON, SVG,
 * sigrok session files, the summary), for a capture a program took through
 * velkapi.
 *
 * Pure functions: no unit, daemon or state is involved; they never print. */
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

/* How a capture ended. */
#define VELK_ENDING_COMPLETE 0    /* by itself: the trigger came, or none was asked for */
#define VELK_ENDING_INTERRUPTED 1 /* stopped by the person */
#define VELK_ENDING_NO_TRIGGER 2  /* stopped for want of a trigger, or before it completed */

/* One channel of a capture. */
struct velk_capture_channel {
  int32_t taken;          /* 1: the channel was taken; the rest is read only then */
  int32_t range_mv;       /* its range's full scale */
  int32_t dc;             /* 1 DC, 0 AC coupling */
  int32_t overflow;       /* the readout's flag */
  const int16_t* counts;  /* the capture's `count` calibrated samples */
};

/* A capture as a program took it: the unit (as velk_get_unit_info
 * describes it), the settings applied, and what came back. Set `size` to
 * sizeof(struct velk_capture). */
struct velk_capture {
  uint32_t size;
  int32_t port, hw_version, product, status;
  char variant[8];        /* velk_unit_info.variant */
  int32_t converter_bits;
  int32_t full_scale;     /* calibrated counts at full scale */
  int32_t sample_min;     /* the readout clamps to sample_min..sample_max */
  int32_t sample_max;
  int32_t timebase;
  double interval_ns;     /* the sample interval, oversampling included */
  int32_t oversample;
  int32_t trigger;        /* 1: a trigger was asked for */
  int32_t trigger_channel; /* 0 A, 1 B */
  int32_t trigger_falling;
  double trigger_level_v;
  int32_t trigger_position; /* percent of the capture, as velk_set_trigger takes it */
  int32_t trigger_threshold;
  int32_t generator_hz;   /* set with this capture: the frequency reached, 0 off; -1 not set */
  uint32_t samples;       /* asked for, per channel */
  uint32_t count;         /* taken: the last `count` of those asked for (velk_samples_taken) */
  int32_t ending;         /* VELK_ENDING_... */
  struct velk_capture_channel channel[2]; /* A, B */
};

/* The formats of velk_format_capture. */
#define VELK_FORMAT_CSV 0          /* velkcap capture's CSV: volts */
#define VELK_FORMAT_CSV_RAW 1      /* the same in calibrated counts */
#define VELK_FORMAT_JSON 2         /* velkcap capture -f json: volts */
#define VELK_FORMAT_JSON_RAW 3     /* the same in calibrated counts */
#define VELK_FORMAT_SVG 4          /* velkcap capture --svg: a scope screen */
#define VELK_FORMAT_DESCRIPTION 5  /* the lines that describe the capture (the CSV's header) */
#define VELK_FORMAT_SUMMARY 6      /* velkcap capture --summary: a line per channel */

/* The capture in `format` as a NUL-terminated text that the caller frees
 * with velk_free_text; its length, without the NUL, in *length when length
 * is not NULL. NULL when the capture is not one (NULL, a size below
 * sizeof(struct velk_capture), a channel taken without samples, more
 * samples taken than asked for, an interval or scale that is not positive)
 * or the format is unknown. */
char* velk_format_capture(const struct velk_capture* capture, int32_t format, uint64_t* length);
void velk_free_text(char* text);

/* Writes the capture as a sigrok session file (.sr) at `path`, as
 * velkcap capture -f sr does. Returns 1, or 0 with the reason in `why` (at
 * most why_size bytes with its NUL; why may be NULL). */
int32_t velk_write_sigrok(const struct velk_capture* capture, const char* path, char* why,
                          uint32_t why_size);

/* velk_measure of channel 0 (A) or 1 (B) of the capture, with the flat
 * limit velkcap takes (a fiftieth of the channel's range). Returns 1, or 0
 * with nothing written for a channel not taken or a capture as
 * velk_format_capture refuses it. */
int32_t velk_measure_channel(const struct velk_capture* capture, int32_t channel,
                             struct velk_measurements* out);

/* The overflow flag of a channel's `n` samples kept of the `asked` that a
 * read copied (velk_samples_taken of them): the library's flag, `flagged`,
 * covers the whole read, so for a capture stopped before its end it stands
 * only where a kept sample sits at the unit's clamp (sample_min or
 * sample_max of velk_get_unit_info). Returns 1 or 0. */
int32_t velk_kept_overflow(int32_t flagged, const int16_t* kept, uint32_t n, uint32_t asked,
                           int32_t sample_min, int32_t sample_max);

/* Of `n` sample intervals in ns (a unit's timebases, as velk_list_timebases
 * gives them), the position of the one nearest `wanted_ns` on a logarithmic
 * scale, as velkcap chooses it (a tie goes to the shorter interval); -1
 * when the wish lies more than half a step (a factor of sqrt 2) beyond the
 * shortest or the longest, or no interval is above 0. */
int32_t velk_nearest_interval(const double* intervals_ns, uint32_t n, double wanted_ns);

#ifdef __cplusplus
}
#endif

#endif /* VELKCLIENT_H */
