// The records of a library fuzz input: one velk_ call each, with its
// arguments (32-bit values, little-endian) after the opcode; kAttach and
// kAnswer prepare the segment and the daemon's next answer.
#pragma once

#include <cstdint>

namespace velk::fuzz {

enum Call : uint8_t {
  kAttach,
  kAnswer,  // n block writes (offset u16, value) for the next command's answer
  kOpenUnit,
  kSetUnit,
  kCloseUnit,
  kGetStatus,
  kGetProduct,
  kGetHwVersion,
  kTest,
  kHasRelays,
  kApplyFix,
  kSetRange,
  kSetDc,
  kSetChannels,
  kSetTimebase,
  kSetOversample,
  kSetTrigger,
  kSetFrequency,
  kRun,
  kReady,
  kStop,
  kGetValues,
  kGetFourValues,
  kGetSingle,
  kGetOverflow,
  kMaxSamples,
  kSetRapid,
  kCallCount
};

}  // namespace velk::fuzz
