/* A small client: open a unit, take a triggered two-channel capture and
 * print what came back, in millivolts. Needs velklnx running (VELK_KEY
 * names its key when it was started with -k).
 *
 *   cc capture.c $(pkg-config --cflags --libs velkapi) -o capture
 *   ./capture [PORT]        PORT 1 to 3, default 1
 */
#define _POSIX_C_SOURCE 199309L /* nanosleep */

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <velkapi.h>

#define SAMPLES 1000
#define RANGE_MV 5000
#define READY_WAIT_MS 2000

static void sleep_ms(long ms) {
  struct timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = (ms % 1000) * 1000000L;
  nanosleep(&ts, NULL);
}

/* Calibrated samples span +-2048 counts of the range's full scale, +-32767
 * on the 16-bit unit (hardware version 9). */
static long to_mv(int16_t value, long full_scale) { return (long)value * RANGE_MV / full_scale; }

static void summary(const char* name, const int16_t* v, int overflow, long full_scale) {
  int16_t lo = v[0], hi = v[0];
  long sum = 0;
  int i;
  for (i = 0; i < SAMPLES; ++i) {
    if (v[i] < lo) lo = v[i];
    if (v[i] > hi) hi = v[i];
    sum += v[i];
  }
  printf("channel %s: min %ld mV, max %ld mV, mean %ld mV%s\n", name, to_mv(lo, full_scale),
         to_mv(hi, full_scale), to_mv((int16_t)(sum / SAMPLES), full_scale),
         overflow ? " (overflow)" : "");
}

int main(int argc, char** argv) {
  int port = argc > 1 ? atoi(argv[1]) : 1;
  static int16_t a[SAMPLES], b[SAMPLES];
  uint32_t interval = 0;
  uint8_t unused = 0;
  long full_scale;
  int i, waited;

  if (port < 1 || port > 3) {
    printf("usage: %s [PORT]   (PORT 1 to 3)\n", argv[0]);
    return 2;
  }
  if (!velk_open_unit(port)) {
    const int32_t status = velk_get_status();
    printf("open of unit %d failed: status %d, %s\n", port, (int)status, velk_status_text(status));
    return 1;
  }
  printf("unit %d: hardware version %d, product %d, status %d\n", port,
         (int)velk_get_hw_version(), (int)velk_get_product(), (int)velk_get_status());
  full_scale = velk_get_hw_version() == 9 ? 32767 : 2048;

  /* Settings first, the timebase last: it derives the sample interval from
   * the channels, trigger and averaging chosen before it. */
  velk_set_range(0, RANGE_MV);
  velk_set_range(1, RANGE_MV);
  velk_set_dc(0, 1);
  velk_set_dc(1, 1);
  velk_set_channels(2);
  velk_set_oversample(1);
  velk_set_trigger(1, 0, 0, -50, 0); /* A rising through 0 V, mid-capture */
  velk_set_frequency(1000);          /* the unit's own generator */
  if (!velk_set_timebase(&interval, &unused, 5)) {
    printf("timebase refused\n");
    velk_close_unit(port);
    return 1;
  }
  printf("interval %u ns, %d samples per channel (at most %d)\n", (unsigned)interval, SAMPLES,
         (int)velk_max_samples());

  if (!velk_run(SAMPLES)) {
    printf("capture did not start\n");
    velk_close_unit(port);
    return 1;
  }
  for (waited = 0; !velk_ready(); ++waited) {
    if (waited >= READY_WAIT_MS) {
      /* get_values stops the capture and reads what the memory holds. */
      printf("no trigger within %d ms: showing what was recorded\n", READY_WAIT_MS);
      break;
    }
    sleep_ms(1);
  }
  velk_get_values(a, b, SAMPLES);
  summary("A", a, velk_get_overflow(0), full_scale);
  summary("B", b, velk_get_overflow(1), full_scale);
  for (i = 0; i < SAMPLES; i += SAMPLES / 10) {
    printf("%4d %7.3f us %6ld mV %6ld mV\n", i, (double)i * interval / 1000.0,
           to_mv(a[i], full_scale), to_mv(b[i], full_scale));
  }
  velk_close_unit(port);
  return 0;
}
