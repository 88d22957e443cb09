/* velkapi: client library for the velk printer-port oscilloscopes.
 *
 * A program links this library and talks to the velklnx daemon through one
 * System V shared-memory segment. Open a unit, choose its settings, run a
 * capture, poll for its end and fetch calibrated samples.
 *
 * Every integer argument travels in a 32-bit slot; where a parameter is
 * 16 bits wide only its low 16 bits are used. Results are 1/0 for done or
 * refused, or a value with 0 meaning refused.
 *
 * The library attaches only to the daemon's own live segment, lets one
 * client process hold a daemon at a time, ends every wait when the daemon
 * is gone, and never prints or exits: velk_get_status() then says why.
 */
#ifndef VELKAPI_H
#define VELKAPI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes, as velk_get_status() reports them. 0 to 13 come from the
 * daemon's open (and command) handling; 20 and up are the library's own and
 * never come from the daemon. Codes 9, 10 and 14 to 19 are not used. */
enum velk_status {
  VELK_STATUS_OPENED = 0,            /* the unit was opened */
  VELK_STATUS_BAD_PORT = 1,          /* port not 1 to 3, or no base address; also: no segment attached */
  VELK_STATUS_BAD_HW_VERSION = 2,    /* hardware version outside 3 to 12 */
  VELK_STATUS_BAD_FIRMWARE = 3,      /* microcontroller version not 0x3B to 0x3E */
  VELK_STATUS_NOT_LOADED = 4,        /* the logic array could not be loaded */
  VELK_STATUS_LOOPBACK_FAILED = 5,   /* the trace address did not read back */
  VELK_STATUS_DEFAULT_CALIBRATION = 6, /* the record failed its check: defaults in use (unit open) */
  VELK_STATUS_NO_ANSWER = 7,         /* no answer from the unit's microcontroller */
  VELK_STATUS_BLOCK_SIZE = 8,        /* library and daemon disagree on the control block */
  VELK_STATUS_NO_PORT_ACCESS = 11,   /* the system refused access to the port's registers */
  VELK_STATUS_NOT_OPENED = 12,       /* a command other than open and close for a port the serving
                                        daemon has not opened (it was restarted since): the command
                                        did not run and ok is 0 */
  VELK_STATUS_NO_IMAGES = 13,        /* the logic array's configuration data for the unit's version is
                                        not installed (velk_image_dir() names where the daemon looked);
                                        nothing was sent to the logic array */
  VELK_STATUS_NO_DAEMON = 20,        /* no segment on the key, or no daemon holds it */
  VELK_STATUS_UNTRUSTED = 21,        /* the segment's owner or mode is not the daemon's */
  VELK_STATUS_NOT_PERMITTED = 22,    /* the segment exists but this user may not attach it */
  VELK_STATUS_BUSY = 23,             /* another client process holds the daemon */
  VELK_STATUS_DAEMON_GONE = 24,      /* the daemon died while a call waited */
  VELK_STATUS_DAEMON_RESTARTED = 25, /* the daemon was restarted since the unit was opened (or during
                                        the wait): the command did not run; open the unit again */
  VELK_STATUS_OTHER_PROCESS = 26,    /* the unit was opened in another process (this one is a fork
                                        of it): nothing was sent; open it again */
  VELK_STATUS_TIMED_OUT = 27         /* the daemon did not finish the command within the command
                                        timeout; it still owns it */
};
/* The names C clients test with #ifdef keep working. */
#define VELK_STATUS_NO_DAEMON VELK_STATUS_NO_DAEMON
#define VELK_STATUS_UNTRUSTED VELK_STATUS_UNTRUSTED
#define VELK_STATUS_NOT_PERMITTED VELK_STATUS_NOT_PERMITTED
#define VELK_STATUS_BUSY VELK_STATUS_BUSY
#define VELK_STATUS_DAEMON_GONE VELK_STATUS_DAEMON_GONE
#define VELK_STATUS_DAEMON_RESTARTED VELK_STATUS_DAEMON_RESTARTED
#define VELK_STATUS_NOT_OPENED VELK_STATUS_NOT_OPENED
#define VELK_STATUS_NO_IMAGES VELK_STATUS_NO_IMAGES
#define VELK_STATUS_OTHER_PROCESS VELK_STATUS_OTHER_PROCESS
#define VELK_STATUS_TIMED_OUT VELK_STATUS_TIMED_OUT

/* Limits of the calls below. */
#define VELK_DEFAULT_KEY 8976          /* the segment's key unless VELK_KEY names another */
#define VELK_PORT_MIN 1                /* printer ports 1 to 3, one unit each */
#define VELK_PORT_MAX 3
#define VELK_BUFFER_VALUES 65536       /* signed 16-bit values in the sample buffer */
#define VELK_MAX_SAMPLES_ONE_CHANNEL 65536 /* per velk_get_values, one channel */
#define VELK_MAX_SAMPLES_TWO_CHANNELS 32768 /* per channel, both channels */
/* Channel modes of velk_set_channels: on two-channel units A, B or both; on
 * the four-channel unit 0 to 14, a mask of the channels minus one. */
#define VELK_CHANNELS_A 0
#define VELK_CHANNELS_B 1
#define VELK_CHANNELS_BOTH 2
#define VELK_CHANNEL_MODES_MAX 15      /* the most modes a unit has (velk_unit_info.channel_modes) */
/* The full scales of range indexes 0 to 10, in millivolts; a unit takes
 * those from velk_unit_info.lowest_range up. */
#define VELK_RANGE_COUNT 11
#define VELK_RANGES_MV {10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000}
#define VELK_OVERSAMPLE_MIN 1
#define VELK_OVERSAMPLE_MAX 16
/* Trigger positions in percent of the capture: -100 puts all of it before
 * the trigger, 1000 begins it ten capture lengths after. */
#define VELK_TRIGGER_DELAY_MIN (-100)
#define VELK_TRIGGER_DELAY_MAX 1000
#define VELK_TRIGGER_RISING 0
#define VELK_TRIGGER_FALLING 1
/* The signal generator makes 3 Hz to 250 kHz; 0 switches it off. */
#define VELK_GENERATOR_MIN_HZ 3
#define VELK_GENERATOR_MAX_HZ 250000
#define VELK_TIMEBASES_MAX 20          /* no unit takes more (velk_list_timebases) */
#define VELK_GAIN_ONE 16384            /* a calibration gain of 1.0 */
#define VELK_CALIBRATION_BYTES 128     /* the calibration record */

/* Connection and unit management */
int32_t velk_open_unit(int32_t port);
int32_t velk_set_unit(int32_t unit);
void velk_close_unit(int32_t unit);
int32_t velk_get_status(void);
int32_t velk_get_product(void);
int32_t velk_get_hw_version(void);
int32_t velk_test(int32_t mode, int32_t value);
int32_t velk_has_relays(void);
void velk_apply_fix(int32_t index, int32_t value);
/* A message for any status (see enum velk_status); never NULL. */
const char* velk_status_text(int32_t status);
/* The directory in which the serving daemon looks for the logic array's
 * configuration images (its --images, else the build's default); never
 * NULL. Valid until the next call. */
const char* velk_image_dir(void);
/* The PID of the process that holds the daemon after a BUSY open, else 0. */
int32_t velk_busy_pid(void);
/* The longest a call waits for the daemon to finish a command, in
 * milliseconds; 0 (the default) waits as long as the daemon lives. A call
 * whose wait lasts longer fails with VELK_STATUS_TIMED_OUT; the daemon
 * still owns the command, and the next call waits for it first. Returns 1. */
int32_t velk_set_command_timeout(uint32_t ms);

/* Describing the unit: what the current unit is and takes, read from what
 * its open left in the control block; no command is sent. */

/* The calibration record of the unit, raw and decoded. */
struct velk_calibration {
  int32_t defaults;        /* 1: the unit's own record failed its check, these are defaults */
  int32_t format;          /* record layout: 3, or 1 and 2 converted from the older one */
  char maker[3];           /* the maker's two-letter mark; unprintable bytes as '.' */
  char model[6];           /* up to five characters, the '?' padding removed */
  int32_t resolution_bits; /* converter bits as the record states them */
  int32_t channel_count;
  int32_t memory_kwords;   /* trace memory in units of 1024 words */
  int32_t interleave;      /* 1: both converters can sample one channel in turn */
  int32_t interleave_skew;
  int32_t relays;          /* 1: coupling relays */
  int32_t min_period_ns;   /* the shortest sample period */
  int32_t gains[2][VELK_RANGE_COUNT];   /* [channel A, B][range index]; VELK_GAIN_ONE is 1.0 */
  int32_t offsets[2][VELK_RANGE_COUNT]; /* in calibrated counts */
  uint8_t raw[VELK_CALIBRATION_BYTES];
};

/* Set `size` to sizeof(struct velk_unit_info) before the call: the library
 * fills no more than that many bytes and leaves in `size` how many it
 * filled, so that the struct can grow at its end without breaking programs
 * built against this one. */
struct velk_unit_info {
  uint32_t size;
  int32_t status;          /* as velk_get_status() */
  int32_t port;            /* 1 to 3 */
  int32_t hw_version;      /* 3 to 12 */
  char variant[8];         /* old, relay, brisk, unified, pelk, tarn, quad, pelk_hs */
  char product_name[24];   /* "8-bit unit", "12-bit unit", ... */
  int32_t product;         /* the product code (velk_get_product) */
  int32_t microcontroller_version;
  int32_t port_base;       /* I/O address of the port's data register */
  int32_t converter_bits;  /* 8, 12 or 16 */
  int32_t channels;        /* analogue inputs: 2, or 4 */
  int32_t full_scale;      /* calibrated counts at a range's full scale: 2048, or 32767 */
  int32_t sample_min;      /* the readout clamps samples to sample_min..sample_max and flags */
  int32_t sample_max;      /*   overflow there: -2047..2048, or -32767..32767 */
  int32_t reads_samples;   /* 0: velk_get_values delivers no converted samples (four-channel unit) */
  int32_t lowest_range;    /* the range index of ranges_mv[0] */
  int32_t range_count;     /* entries in ranges_mv */
  int32_t ranges_mv[VELK_RANGE_COUNT]; /* the full scales the unit takes, most sensitive first */
  int32_t channel_modes;   /* velk_set_channels takes modes 0 to channel_modes - 1 */
  int32_t highest_trigger_source; /* velk_set_trigger takes sources 0 to this */
  uint32_t memory_depth;   /* trace-memory words */
  /* Samples per channel the trace memory holds in each channel mode,
   * without trigger or interleaving; 0 beyond channel_modes. */
  uint32_t depth[VELK_CHANNEL_MODES_MAX];
  struct velk_calibration calibration;
};

/* Fills `info` for the current unit and returns 1 when that unit is open.
 * Otherwise returns 0 and fills only size, port and status: 1 before any
 * open, a library status from 20 when the open got no daemon, the open's
 * code after a failed one, VELK_STATUS_NOT_OPENED for a unit closed since.
 * Also 0, with nothing filled, for a NULL info or a size below 4. */
int32_t velk_get_unit_info(struct velk_unit_info* info);

/* One timebase of velk_list_timebases. */
struct velk_timebase {
  int32_t timebase;        /* the index to give velk_set_timebase */
  int32_t interleaved;     /* 1: both converters take turns on the one channel */
  uint64_t interval_ns;    /* the sample interval, oversampling included */
  uint32_t reported_ns;    /* the interval as velk_set_timebase stores it: 32 bits, wrapping */
  int32_t max_samples;     /* the largest capture per channel (velk_max_samples, within the buffer) */
};

/* Every timebase the current unit takes in channel mode `channels`, with
 * the oversampling, trigger and trigger position now set, fastest first:
 * what velk_set_channels(channels), velk_set_timebase and
 * velk_max_samples would give, without changing anything in the control
 * block. Writes at most `n` entries to `out` and returns how many
 * timebases there are (so out may be NULL with n 0); 0 when the unit is
 * not open or has no such channel mode. */
int32_t velk_list_timebases(int32_t channels, struct velk_timebase* out, int32_t n);

/* The limits above, for clients that cannot read this header (a Python
 * program through ctypes). `size` as in struct velk_unit_info. */
struct velk_limits {
  uint32_t size;
  int32_t buffer_values;
  int32_t max_samples_one_channel;
  int32_t max_samples_two_channels;
  int32_t channel_modes_max;
  int32_t range_count;
  int32_t ranges_mv[VELK_RANGE_COUNT];
  int32_t oversample_min, oversample_max;
  int32_t trigger_delay_min, trigger_delay_max;
  int32_t generator_min_hz, generator_max_hz;
  int32_t timebases_max;
  int32_t gain_one;
  int32_t calibration_bytes;
  int32_t port_min, port_max;
  int32_t default_key;
};

/* Fills `limits` (no more than its size) and returns 1; 0 for NULL or a
 * size below 4. Needs no open unit. */
int32_t velk_get_limits(struct velk_limits* limits);

/* The version of this library, "MAJOR.MINOR.PATCH", as every program of
 * the package reports it; never NULL. */
const char* velk_version(void);

/* Acquisition settings */
int32_t velk_set_range(int32_t channel, int32_t range);
int32_t velk_set_dc(int32_t channel, int32_t dc);
int32_t velk_set_channels(int32_t mode);
int32_t velk_set_timebase(uint32_t* interval, uint8_t* second, int32_t timebase);
int32_t velk_set_oversample(int32_t factor);
int32_t velk_set_trigger(int32_t enabled, int32_t channel, int32_t direction, int32_t delay,
                         int32_t threshold);
int32_t velk_set_frequency(int32_t frequency);

/* Capture and data */
int32_t velk_run(uint32_t count);
int32_t velk_ready(void);
void velk_stop(void);
void velk_get_values(int16_t* values_a, int16_t* values_b, uint32_t count);
/* Of the samples per channel the last velk_get_values copied, how many at the
 * end of the arrays the capture took: all of them when it ran to its end,
 * fewer when it was stopped before (the earlier ones are words the memory
 * held before the capture). */
int32_t velk_samples_taken(void);
void velk_get_four_values(void);
void velk_get_single(int16_t* values);
int32_t velk_get_overflow(int32_t channel);
int32_t velk_max_samples(void);
int32_t velk_set_rapid(int32_t enable);

#ifdef __cplusplus
}
#endif

#endif /* VELKAPI_H */
