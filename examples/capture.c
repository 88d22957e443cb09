/* A small client: open a unit, take a triggered two-channel capture and
 * print what came back. Build against the installed library:
 *   cc capture.c $(pkg-config --cflags --libs velkapi) -o capture
 */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <velkapi.h>

#define SAMPLES 1000

static void sleep_ms(long ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, NULL);
}

int main(int argc, char** argv) {
  int port = argc > 1 ? atoi(argv[1]) : 1;
  static int16_t a[SAMPLES], b[SAMPLES];
  uint32_t interval = 0;
  uint8_t unused = 0;
  int i, polls;
  int16_t min_a = 32767, max_a = -32768, min_b = 32767, max_b = -32768;

  if (!velk_open_unit(port)) {
    printf("open of unit %d failed: status %d\n", port, (int)velk_get_status());
    return 1;
  }
  printf("unit %d: hardware version %d, product %d, status %d\n", port,
         (int)velk_get_hw_version(), (int)velk_get_product(), (int)velk_get_status());

  velk_set_range(0, 5000);
  velk_set_range(1, 5000);
  velk_set_dc(0, 1);
  velk_set_dc(1, 1);
  velk_set_channels(2);
  velk_set_oversample(1);
  velk_set_trigger(1, 0, 0, -50, 0);
  velk_set_frequency(1000);
  if (!velk_set_timebase(&interval, &unused, 5)) {
    printf("timebase refused\n");
    return 1;
  }
  if (!velk_run(SAMPLES)) {
    printf("capture did not start\n");
    return 1;
  }
  for (polls = 0; !velk_ready() && polls < 5000; ++polls) sleep_ms(1);
  velk_get_values(a, b, SAMPLES);
  for (i = 0; i < SAMPLES; ++i) {
    if (a[i] < min_a) min_a = a[i];
    if (a[i] > max_a) max_a = a[i];
    if (b[i] < min_b) min_b = b[i];
    if (b[i] > max_b) max_b = b[i];
  }
  printf("interval %u ns, %d samples per channel\n", (unsigned)interval, SAMPLES);
  printf("channel A: min %d max %d%s\n", min_a, max_a, velk_get_overflow(0) ? " (overflow)" : "");
  printf("channel B: min %d max %d%s\n", min_b, max_b, velk_get_overflow(1) ? " (overflow)" : "");
  for (i = 0; i < 10; ++i) printf("%4d %6d %6d\n", i, a[i], b[i]);
  velk_close_unit(port);
  return 0;
}
