#include "core.h"

namespace velk::api {
LibraryState& state() {
  static LibraryState s;
  return s;
}
}  // namespace velk::api
