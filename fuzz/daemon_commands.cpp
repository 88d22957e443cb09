/*
 * Plays a byte string as a script against a daemon on a simulated unit and checks after each
 * command that it changed only what it may. run_daemon_input builds the rig, may open a port
 * first, then decodes records: pokes, block images, faults and time act between commands, while
 * interfering writes queue up for the next one. Each command goes through perform, which snapshots
 * the block, fills the sample buffer with a pattern, serves the command and compares. A broken
 * rule ends in die.
 */
#include "daemon_commands.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "daemon.h"
#include "harness.h"

namespace velk::fuzz {

namespace {

// Whatever is laid out from port_base up to, but not including, test_mode counts as a port field
// in perform's refusal check, so the order of the block's fields matters here.
constexpr uint16_t kPortFieldsBegin = offsetof(ControlBlock, port_base);
constexpr uint16_t kPortFieldsEnd = offsetof(ControlBlock, test_mode);
constexpr uint16_t kSampleCountAt = offsetof(ControlBlock, sample_count);
constexpr uint16_t kChannelsAt = offsetof(ControlBlock, channels);
constexpr uint16_t kCommandAt = offsetof(ControlBlock, command);

// The buffer holds a pattern before each command, so that every value a
// command writes shows.
int16_t pattern_at(std::size_t i) { return static_cast<int16_t>(0x5A5A ^ (i * 40503u)); }

struct Setup {
  Clock* clock = nullptr;
  sim::SimBackend* sim = nullptr;
  CheckingBackend* checking = nullptr;
  Daemon* daemon = nullptr;
  Segment* seg = nullptr;
  const sim::SimDescription* description = nullptr;
  int port = 1;
  bool denied = false;
};

// Bytes from 16 up move to the top of the 16-bit range, 0x10 becoming 0xFF10, so the script also
// tries codes with a high byte set.
uint16_t command_code(uint8_t c) {
  if (c < 16) return c;
  return static_cast<uint16_t>(0xFF00u | c);
}

bool poked_any(const std::vector<uint16_t>& poked, uint16_t begin, uint16_t end) {
  return std::any_of(poked.begin(), poked.end(), [&](uint16_t o) { return o >= begin && o < end; });
}

// The highest buffer index (exclusive) command 5 may write for the given
// channel selection and count, or 0 when it must write nothing.
std::size_t buffer_limit(uint8_t channels, uint32_t sample_count) {
  constexpr uint32_t kWhole = kBufferValues;
  switch (channels) {
    case 0:
    case 1: {
      // An odd count of interleaved samples ends with a whole pair.
      const uint64_t n = std::min<uint64_t>(sample_count, kWhole) + 1;
      // A count of 5 gives 6; a count at or above kWhole gives kWhole, the added one being cut off
      // again.
      return static_cast<std::size_t>(std::min<uint64_t>(n, kWhole));
    }
    case 2:
      // Capping before doubling keeps the product inside the buffer; a count of 0x80000000 doubled
      // first would wrap to 0.
      return 2u * std::min(sample_count, kWhole / 2);
    default:
      return 0;
  }
}

void perform(Setup& s, uint16_t code, const std::vector<Interference>& during) {
  ControlBlock& cb = s.seg->block;
  uint8_t before[kBlockSize];
  std::memcpy(before, &cb, kBlockSize);
  for (std::size_t i = 0; i < kBufferValues; ++i) s.seg->buffer[i] = pattern_at(i);

  const Port& port = s.daemon->port();
  const uint16_t base = cb.port_base;
  // Taken before the command is served, so that it describes the ports the command started with.
  const bool names_grant = port.holds(base) && cb.status_port == base + 1 && cb.control_port == base + 2;
  const uint64_t refused_before = port.refused_accesses();
  const uint8_t channels = cb.channels;
  const uint32_t sample_count = cb.sample_count;

  // The writes are scheduled before the command is stored and served, and the schedule is emptied
  // afterwards so that none reaches a later command. What was poked and the access count are
  // copied out before that.
  s.checking->schedule(during);
  store_command(cb, code);
  const bool served = s.daemon->serve_one();
  const std::vector<uint16_t> poked = s.checking->poked();
  const uint64_t accesses = s.checking->command_accesses();
  s.checking->schedule({});

  // The daemon writes idle only over the command it took: a command word
  // written meanwhile (another client's, or a hostile one) stays.
  if (!poked_any(poked, kCommandAt, kCommandAt + 2) && load_command(cb) != kCmdIdle)
    die("command word not idle after a command", load_command(cb));
  if (served != (code != kCmdIdle)) die("idle taken as a command, or a command missed", code);

  const uint64_t refused = port.refused_accesses() - refused_before;
  const bool open = code == kCmdOpen;
  // An open is held to this whatever ports the block names. A write into the port fields during
  // the command lifts the check, since the refusal may then stem from the poked port.
  if ((names_grant || open) && !poked_any(poked, kPortFieldsBegin, kPortFieldsEnd) && refused != 0)
    die("access outside the port the block names and the daemon holds", code, refused);

  const auto* after = reinterpret_cast<const uint8_t*>(&cb);
  for (const Range& r : daemon_never_writes()) {
    for (uint16_t o = r.begin; o < r.end; ++o) {
      if (after[o] != before[o] && std::find(poked.begin(), poked.end(), o) == poked.end())
        die("the daemon wrote a block field it never writes", code, o);
    }
  }

  // No poked byte is excused below: scheduled writes are tied to port accesses, and such a code
  // must make none.
  const bool unknown = code > kCmdClose;
  if (unknown) {
    for (uint16_t o = 0; o < kBlockSize; ++o) {
      if (o == offsetof(ControlBlock, command) || o == offsetof(ControlBlock, command) + 1) continue;
      if (after[o] != before[o]) die("a code that is no command changed the block", code, o);
    }
  }
  if (unknown && accesses != 0)
    die("a code that is no command reached the unit", code, accesses);

  std::size_t limit = 0;
  if (code == kCmdGetValues) {
    const bool counted = !poked_any(poked, kSampleCountAt, kSampleCountAt + 4) &&
                         !poked_any(poked, kChannelsAt, kChannelsAt + 1);
    // With two channels and a count of 100, indexes 0 to 199 may change. If the count or the
    // channel selection was overwritten during the command, the daemon may have used either value,
    // so the whole buffer is allowed. For other commands the limit stays 0 and the whole pattern
    // must survive.
    limit = counted ? buffer_limit(channels, sample_count) : kBufferValues;
    if (counted && channels > 2) {
      if (accesses != 0)
        die("command 5 with no channel set reached the unit", channels);
      if (cb.overflow != get_u16(before + offsetof(ControlBlock, overflow)) &&
          !poked_any(poked, offsetof(ControlBlock, overflow), offsetof(ControlBlock, overflow) + 2))
        die("command 5 with no channel set changed the overflow flags", channels);
    }
  }
  for (std::size_t i = limit; i < kBufferValues; ++i) {
    if (s.seg->buffer[i] != pattern_at(i)) die("sample buffer written beyond the command's values", code, i);
  }
}

// With eight faults, the low three bits pick one and bits 3-4 carry its count: 0x1B is
// kFaultRefuse with a count of 3. Faults on a unit are skipped while the port has none.
void apply_fault(Setup& s, uint8_t f) {
  sim::Unit* unit = s.sim->unit(s.port);
  switch (static_cast<Fault>(f % kFaultCount)) {
    case kFaultMuteFloat:
      if (unit) unit->faults().mute = sim::Mute::kFloating;
      break;
    case kFaultMuteLow:
      if (unit) unit->faults().mute = sim::Mute::kLow;
      break;
    case kFaultMuteNone:
      if (unit) unit->faults().mute = sim::Mute::kNone;
      break;
    case kFaultRefuse:
      if (unit) unit->faults().refuse = (f >> 3) & 3u;
      break;
    case kFaultFail:
      if (unit) unit->faults().fail = (f >> 3) & 3u;
      break;
    case kFaultUnplug:
      s.sim->remove(s.port);
      break;
    case kFaultReplug: {
      const auto& pc = s.description->ports[static_cast<std::size_t>(s.port - 1)];
      // A port described without a unit gets a default one, so a replug can fill a port that began
      // empty.
      s.sim->install(s.port, pc.unit ? *pc.unit : sim::UnitConfig{});
      break;
    }
    case kFaultDeny:
      s.denied = !s.denied;
      s.sim->deny_access(s.port, s.denied);
      break;
    case kFaultCount:
      break;
  }
}

}  // namespace

void run_daemon_input(const uint8_t* data, std::size_t size) {
  static GuardedSegment guarded;
  const std::vector<sim::SimDescription>& descriptions = sim_descriptions();

  Reader in(data, size);
  const sim::SimDescription& description = descriptions[in.u8() % descriptions.size()];
  const uint8_t flags = in.u8();

  // The segment is shared by all inputs, so it is cleared before the rig is built; otherwise a
  // result would depend on the previous input.
  guarded.clear();
  Segment& seg = guarded.segment();
  Rig rig(seg, description);

  Setup s;
  s.clock = &rig.clock;
  s.sim = &rig.sim;
  s.checking = &rig.checking;
  s.daemon = &rig.daemon;
  s.seg = &seg;
  s.description = &description;
  // Flags 0x05 ask for an open on port 2. The port stays within 1 to 3, which the index port - 1
  // relies on.
  s.port = std::max(1, (flags >> 1) & 3);
  s.denied = description.ports[static_cast<std::size_t>(s.port - 1)].deny_access;

  if (flags & 1) {
    honest_open(seg.block, static_cast<uint16_t>(s.port));
    perform(s, kCmdOpen, {});
  }

  std::vector<Interference> during;
  unsigned commands = 0;
  // The opening command above is not counted, so up to nine commands can run.
  for (unsigned r = 0; r < kMaxRecords && !in.empty() && commands < kMaxCommands; ++r) {
    auto* block = reinterpret_cast<uint8_t*>(&seg.block);
    switch (static_cast<Op>(in.u8() % kOpCount)) {
      case kOpCommand:
        perform(s, command_code(in.u8()), during);
        during.clear();
        ++commands;
        break;
      case kOpPoke: {
        const unsigned n = in.u8() % 16u + 1;
        for (unsigned i = 0; i < n; ++i) {
          const uint16_t at = in.u16() % kBlockSize;
          const uint8_t v = in.u8();
          // The value is read before this test, so a skipped write still uses up its operands and
          // the following records keep their meaning.
          if (at != offsetof(ControlBlock, command) && at != offsetof(ControlBlock, command) + 1)
            block[at] = v;
        }
        break;
      }
      case kOpBlock: {
        uint8_t bytes[kBlockSize];
        std::memcpy(bytes, block, kBlockSize);
        in.bytes(bytes, kBlockSize);
        // The present command word is put back, so only perform issues commands.
        std::memcpy(bytes + offsetof(ControlBlock, command), block + offsetof(ControlBlock, command), 2);
        std::memcpy(block, bytes, kBlockSize);
        break;
      }
      case kOpDuring: {
        Interference i{};
        i.at = in.u24();
        i.offset = static_cast<uint16_t>(in.u16() % kBlockSize);
        i.value = in.u8();
        // A full queue drops the write after its operands are read.
        if (during.size() < kMaxDuring) {
          during.push_back(i);
          std::sort(during.begin(), during.end(),
                    [](const Interference& a, const Interference& b) { return a.at < b.at; });
        }
        break;
      }
      case kOpFault:
        apply_fault(s, in.u8());
        break;
      case kOpTime:
        // Widened first, because 65535 ms in nanoseconds does not fit 32 bits.
        rig.clock.advance_ns(static_cast<uint64_t>(in.u16()) * 1'000'000u);
        break;
      case kOpCount:
        break;
    }
  }
}

}  // namespace velk::fuzz
