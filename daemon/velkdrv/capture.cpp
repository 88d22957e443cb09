#include "commands.h"

namespace velk {

void velk_driver_run(Driver&) {}
void velk_driver_ready(Driver&) {}
void velk_driver_stop(Driver&) {}
void velk_driver_close(Driver&) {}

}  // namespace velk
