/*
 * Returns at once, leaving the driver and both pointers' targets untouched.
 */
#include "commands.h"

namespace velk {

void velk_driver_get_values(Driver&, int16_t*, int16_t*, uint32_t) {}

}  // namespace velk
