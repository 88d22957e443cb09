// One fuzz input for the daemon: a simulated setup, an optional honest
// open, then a short script of block writes, commands, writes during a
// command, unit faults and passing time. The seed generator writes inputs
// in the same format.
//
// Format: byte 0 picks the setup from sim_table(); byte 1 bit 0 asks for an
// honest open first, bits 1-2 its port (0 and 1 both port 1). Then records,
// each an opcode byte (taken modulo kOpCount) and its operands:
//   kOpCommand  code: 0-7 the commands, 8-15 as they are, others 0xFF00|code
//   kOpPoke     n (modulo 16, plus 1) times: offset (u16, modulo 276), value
//   kOpBlock    276 bytes over the block, the command word excepted
//   kOpDuring   port-access index (u24), offset (u16, modulo 276), value:
//               a client's write while the next command runs
//   kOpFault    a fault switch of the unit on the open's port
//   kOpTime     u16 milliseconds of virtual time pass
#pragma once

#include <cstddef>
#include <cstdint>

namespace velk::fuzz {

enum Op : uint8_t { kOpCommand, kOpPoke, kOpBlock, kOpDuring, kOpFault, kOpTime, kOpCount };

enum Fault : uint8_t {
  kFaultMuteFloat,
  kFaultMuteLow,
  kFaultMuteNone,
  kFaultRefuse,  // count in bits 3-4
  kFaultFail,    // count in bits 3-4
  kFaultUnplug,
  kFaultReplug,  // a fresh unit: the logic array is unconfigured again
  kFaultDeny,    // toggles the system's refusal of the port
  kFaultCount
};

inline constexpr unsigned kMaxCommands = 8;
inline constexpr unsigned kMaxRecords = 64;
inline constexpr unsigned kMaxDuring = 16;

// Runs one input; aborts when a check fails.
void run_daemon_input(const uint8_t* data, std::size_t size);

}  // namespace velk::fuzz
