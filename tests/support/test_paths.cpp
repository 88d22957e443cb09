/*
 * Turns macros the build defines into string constants that tests link against.
 */
#include "test_paths.h"

namespace velk::test {
const char* const kDaemonPath = VELKLNX_PATH;
const char* const kSourceDir = VELK_SOURCE_DIR;
const char* const kBinaryDir = VELK_BINARY_DIR;
const char* const kClientCflags = VELK_CLIENT_CFLAGS;
}  // namespace velk::test
