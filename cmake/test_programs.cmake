# How the test programs are compiled (included from the top-level
# CMakeLists before the directories that define them).
#
# Most of a test file's compile time is spent optimising GoogleTest's macros
# and fixtures, which gains nothing when the tests run: the code under test
# (the daemon, the library, the simulated unit, velkcap's core) is built in
# libraries of its own with the build type's flags. So outside Debug the test
# programs are compiled with -O1 under GCC and -O0 under clang, whose -O1
# costs nearly what its -O3 does; that halves a test file's compile time
# under GCC. The benchmarks are not test programs: they keep the build
# type's flags.
#
# VELK_PCH precompiles GoogleTest's header with the standard headers the tests
# use most, once per test program (a quarter off each file's compile). It is
# off by default: ccache caches no compile that uses a precompiled header
# unless its sloppiness settings allow it, and a developer's rebuilds gain
# more from ccache. The test command turns it on; a missing include that it
# would hide still fails the default build.
option(VELK_PCH "Precompile GoogleTest's header for the test programs" OFF)

function(velk_test_program target)
  target_compile_options(${target} PRIVATE
    "$<$<NOT:$<CONFIG:Debug>>:$<IF:$<CXX_COMPILER_ID:Clang>,-O0,-O1>>")
  if(VELK_PCH)
    target_precompile_headers(${target} PRIVATE
      <gtest/gtest.h> <algorithm> <chrono> <cmath> <cstdint> <cstring> <functional> <memory>
      <sstream> <string> <thread> <vector>)
  endif()
endfunction()
