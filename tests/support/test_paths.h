// Where the build put the programs that tests start.
#pragma once

namespace velk::test {
// Defined in test_paths.cpp, out of the optimiser's sight: GCC 12 folds a
// path it can see into a string concatenation and, for some lengths of the
// path, warns of a bounds overrun that is not there (-Warray-bounds,
// -Wrestrict). The name of a build directory must not decide whether the
// tests compile.
extern const char* const kDaemonPath;
extern const char* const kSourceDir;
extern const char* const kBinaryDir;
// Compiler flags a C client built by a test needs beside the library's own.
extern const char* const kClientCflags;
}  // namespace velk::test
