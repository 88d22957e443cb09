#include "commands.h"

namespace velk {

void velk_driver_get_single(Driver&) {}

}  // namespace velk
