// Where the build put the programs that tests start.
#pragma once

namespace velk::test {
inline constexpr const char* kDaemonPath = VELKLNX_PATH;
inline constexpr const char* kSourceDir = VELK_SOURCE_DIR;
inline constexpr const char* kBinaryDir = VELK_BINARY_DIR;
// Compiler flags a C client built by a test needs beside the library's own.
inline constexpr const char* kClientCflags = VELK_CLIENT_CFLAGS;
}  // namespace velk::test
