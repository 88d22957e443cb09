/*
 * Both commands return at once and leave the driver untouched.
 */
#include "commands.h"

namespace velk {

void velk_driver_open(Driver&) {}
void velk_driver_test(Driver&) {}

}  // namespace velk
