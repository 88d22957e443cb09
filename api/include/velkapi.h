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

/* A status of the daemon's, beside the open command's codes 0 to 8 and 11:
 * a command other than open and close for a port that the daemon serving
 * now has not opened (a daemon restarted since the unit was opened). The
 * command did not run and ok is 0. */
#define VELK_STATUS_NOT_OPENED       12

/* Statuses of the library's own, reported by velk_get_status() when the
 * last call failed for one of these reasons; they never come from the
 * daemon and lie apart from its codes 0 to 12. */
#define VELK_STATUS_NO_DAEMON        20  /* no segment on the key, or no daemon holds it */
#define VELK_STATUS_UNTRUSTED        21  /* the segment's owner or mode is not the daemon's */
#define VELK_STATUS_NOT_PERMITTED    22  /* the segment exists but this user may not attach it */
#define VELK_STATUS_BUSY             23  /* another client process holds the daemon */
#define VELK_STATUS_DAEMON_GONE      24  /* the daemon died while a call waited */
#define VELK_STATUS_DAEMON_RESTARTED 25  /* the daemon was restarted since the unit was opened (or
                                            during the wait): the command did not run; open
                                            the unit again */
#define VELK_STATUS_OTHER_PROCESS    26  /* the unit was opened in another process (this one is
                                            a fork of it): nothing was sent; open it again */
#define VELK_STATUS_TIMED_OUT        27  /* the daemon did not finish the command within the
                                            command timeout; it still owns it */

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
/* A message for any status (0 to 12 and 20 to 27); never NULL. */
const char* velk_status_text(int32_t status);
/* The PID of the process that holds the daemon after a BUSY open, else 0. */
int32_t velk_busy_pid(void);
/* The longest a call waits for the daemon to finish a command, in
 * milliseconds; 0 (the default) waits as long as the daemon lives. A call
 * whose wait lasts longer fails with VELK_STATUS_TIMED_OUT; the daemon
 * still owns the command, and the next call waits for it first. Returns 1. */
int32_t velk_set_command_timeout(uint32_t ms);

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
void velk_get_four_values(void);
void velk_get_single(int16_t* values);
int32_t velk_get_overflow(int32_t channel);
int32_t velk_max_samples(void);
int32_t velk_set_rapid(int32_t enable);

#ifdef __cplusplus
}
#endif

#endif /* VELKAPI_H */
