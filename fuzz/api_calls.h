// The records of a library fuzz input: one velk_ call each, with its
// arguments (32-bit values, little-endian) after the opcode; kAttach,
// kAnswer and kDaemonEvent prepare the segment, the daemon's next answer
// and its liveness token.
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
  kStatusText,
  kBusyPid,
  kDaemonEvent,  // the daemon dies or comes back, now or at the next command
  kGetUnitInfo,
  kListTimebases,
  kVersion,
  kGetLimits,
  kSetCommandTimeout,
  kCallCount
};

}  // namespace velk::fuzz
