// libFuzzer entry: every velk_ call of the client library with arbitrary
// arguments, before and after an open, against a daemon that answers with
// any block content.
//
// The library waits for the daemon by sleeping on the command word (a futex
// wait of at most 1 ms) between looks at it. This program supplies its own
// syscall (and usleep, should the futex be refused), so the wait stays in
// one thread: each sleep inside a call plays the daemon once (the real
// command loop on the simulated unit, or none), then writes whatever the
// input says into the block, then idle.
//
// Format: byte 0 picks the setup from sim_table(); byte 1 bit 0 lets the
// real daemon perform the commands, bit 1 attaches the segment before the
// first call (else only calls that need no segment run until an attach
// record), bit 2 puts a liveness token beside it that kDaemonEvent records
// kill or restart. Then records, an opcode byte (modulo kCallCount) and its operands.
#include <dlfcn.h>
#include <linux/futex.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core.h"
#include "daemon.h"
#include "daemon_token.h"
#include "api_calls.h"
#include "harness.h"
#include "velkapi.h"

namespace velk::fuzz {

namespace {

constexpr unsigned kMaxCalls = 32;
constexpr std::size_t kMaxAnswer = 64;

// What happens to the daemon at the next command it is handed.
enum class Event : uint8_t { kNone, kDies, kRestarts };

struct Responder {
  Segment* seg = nullptr;
  Daemon* daemon = nullptr;  // null: no daemon, the answer alone
  std::vector<std::pair<uint16_t, uint8_t>> answer;
  unsigned commands = 0;
  int semid = -1;  // the token set, when the input has one (and the claim set beside it)
  Event event = Event::kNone;
  bool lost = false;  // a call gave up on a command the daemon never took
};

// Private semaphore sets laid out as the daemon's token and claim sets,
// made once and removed at exit.
int token_set() {
  static const int semid = [] {
    const int id = semget(IPC_PRIVATE, token::kTokenSemCount, 0600);
    if (id >= 0) std::atexit([] { semctl(token_set(), 0, IPC_RMID); });
    return id;
  }();
  return semid;
}

int claim_set() {
  static const int semid = [] {
    const int id = semget(IPC_PRIVATE, token::kClaimSemCount, 0600);
    if (id >= 0) std::atexit([] { semctl(claim_set(), 0, IPC_RMID); });
    return id;
  }();
  return semid;
}

void set_sem(int semid, int sem, int value) { semctl(semid, sem, SETVAL, value); }

Responder* g_responder = nullptr;

void respond() {
  Responder& r = *g_responder;
  ControlBlock& cb = r.seg->block;
  if (load_command(cb) == kCmdIdle) return;
  if (r.semid >= 0 && semctl(r.semid, token::kToken, GETVAL) == token::kTokenFree) return;
  const Event event = r.event;
  r.event = Event::kNone;
  if (event == Event::kDies) {
    // The command stays in the word; only the token says no one is there.
    set_sem(r.semid, token::kToken, token::kTokenFree);
    return;
  }
  ++r.commands;
  if (event == Event::kRestarts) {
    // A new daemon's start-up: idle without the command, a new generation.
    const int generation = semctl(r.semid, token::kGeneration, GETVAL);
    set_sem(r.semid, token::kGeneration, (generation + 1) % token::kGenerationLimit);
  } else if (r.daemon != nullptr) {
    r.daemon->serve_one();
  }
  auto* bytes = reinterpret_cast<uint8_t*>(&cb);
  for (const auto& [offset, value] : r.answer) {
    if (offset == offsetof(ControlBlock, command) || offset == offsetof(ControlBlock, command) + 1) continue;
    bytes[offset] = value;
  }
  r.answer.clear();
  store_command(cb, kCmdIdle);
}

void check(bool good, const char* what, long value) {
  if (!good) die(what, static_cast<unsigned long>(value));
}

template <typename T>
std::unique_ptr<T[]> exact(std::size_t n) {
  return std::unique_ptr<T[]>(new T[n == 0 ? 1 : n]);
}

// VELK_FUZZ_TRACE=1 prints each call of a replayed input.
bool tracing() {
  static const bool on = std::getenv("VELK_FUZZ_TRACE") != nullptr;
  return on;
}

void one_call(Reader& in, Responder& r, bool& attached) {
  const Call call = static_cast<Call>(in.u8() % kCallCount);
  if (tracing()) {
    const ControlBlock* cb = api::block();
    std::fprintf(stderr, "call %d after %u commands; block ports %#x %#x %#x\n", call, r.commands,
                 cb ? cb->port_base : 0, cb ? cb->status_port : 0, cb ? cb->control_port : 0);
  }
  switch (call) {
    case kAttach:
      api::state().asp = r.seg;
      api::state().sm = 1;
      attached = true;
      break;
    case kAnswer: {
      const unsigned n = in.u8() % 16u + 1;
      for (unsigned i = 0; i < n && r.answer.size() < kMaxAnswer; ++i) {
        const uint16_t at = static_cast<uint16_t>(in.u16() % kBlockSize);
        r.answer.emplace_back(at, in.u8());
      }
      break;
    }
    case kOpenUnit: {
      // Without a segment the call would create the real one on the key.
      const int32_t port = static_cast<int32_t>(in.u32());
      if (!attached) break;
      const int32_t ok = velk_open_unit(port);
      check(ok >= 0 && ok <= 255, "velk_open_unit result", ok);
      break;
    }
    case kSetUnit: {
      const int32_t v = velk_set_unit(static_cast<int32_t>(in.u32()));
      check(v == 0 || v == 1, "velk_set_unit result", v);
      break;
    }
    case kCloseUnit:
      velk_close_unit(static_cast<int32_t>(in.u32()));
      break;
    case kGetStatus:
      velk_get_status();
      break;
    case kGetProduct:
      check(velk_get_product() >= 0, "velk_get_product", 0);
      break;
    case kGetHwVersion:
      check(velk_get_hw_version() >= 0, "velk_get_hw_version", 0);
      break;
    case kTest: {
      const int32_t mode = static_cast<int32_t>(in.u32());
      velk_test(mode, static_cast<int32_t>(in.u32()));
      break;
    }
    case kHasRelays:
      velk_has_relays();
      break;
    case kApplyFix: {
      const int32_t index = static_cast<int32_t>(in.u32());
      velk_apply_fix(index, static_cast<int32_t>(in.u32()));
      break;
    }
    case kSetRange: {
      const int32_t ch = static_cast<int32_t>(in.u32());
      const int32_t mv = velk_set_range(ch, static_cast<int32_t>(in.u32()));
      check(mv == 0 || (mv >= 10 && mv <= 20000), "velk_set_range result", mv);
      break;
    }
    case kSetDc: {
      const int32_t ch = static_cast<int32_t>(in.u32());
      velk_set_dc(ch, static_cast<int32_t>(in.u32()));
      break;
    }
    case kSetChannels: {
      const int32_t n = velk_set_channels(static_cast<int32_t>(in.u32()));
      check(n >= 0 && n <= 4, "velk_set_channels result", n);
      break;
    }
    case kSetTimebase: {
      const uint8_t which = in.u8();
      auto interval = exact<uint32_t>(1);
      auto second = exact<uint8_t>(1);
      velk_set_timebase((which & 1) ? interval.get() : nullptr, (which & 2) ? second.get() : nullptr,
                        static_cast<int32_t>(in.u32()));
      break;
    }
    case kSetOversample:
      velk_set_oversample(static_cast<int32_t>(in.u32()));
      break;
    case kSetTrigger: {
      const int32_t e = static_cast<int32_t>(in.u32());
      const int32_t c = static_cast<int32_t>(in.u32());
      const int32_t d = static_cast<int32_t>(in.u32());
      const int32_t delay = static_cast<int32_t>(in.u32());
      velk_set_trigger(e, c, d, delay, static_cast<int32_t>(in.u32()));
      break;
    }
    case kSetFrequency: {
      const int32_t f = velk_set_frequency(static_cast<int32_t>(in.u32()));
      check(f >= 0 && f <= 250000, "velk_set_frequency result", f);
      break;
    }
    case kRun:
      velk_run(in.u32());
      break;
    case kReady:
      velk_ready();
      break;
    case kStop:
      velk_stop();
      break;
    case kGetValues: {
      // The arrays hold exactly what the call may fill: the count, cut to
      // the buffer's share for the channel selection at the call.
      const uint8_t which = in.u8();
      const uint32_t count = in.u32() >> (which >> 3);
      uint32_t n = count;
      if (api::state().asp != nullptr) {
        const uint32_t limit = api::state().asp->block.channels == 2 ? kBufferValues / 2 : kBufferValues;
        if (n > limit) n = limit;
      } else if (n > kBufferValues) {
        n = kBufferValues;
      }
      auto a = exact<int16_t>(n);
      auto b = exact<int16_t>(n);
      velk_get_values((which & 1) ? a.get() : nullptr, (which & 2) ? b.get() : nullptr, count);
      break;
    }
    case kGetFourValues:
      velk_get_four_values();
      break;
    case kGetSingle: {
      const uint8_t which = in.u8();
      auto values = exact<int16_t>(2);
      velk_get_single((which & 1) ? values.get() : nullptr);
      break;
    }
    case kGetOverflow: {
      const int32_t v = velk_get_overflow(static_cast<int32_t>(in.u32()));
      check(v == 0 || v == 1, "velk_get_overflow result", v);
      break;
    }
    case kMaxSamples: {
      const int32_t v = velk_max_samples();
      check(v >= 0 && v <= 131072, "velk_max_samples result", v);
      break;
    }
    case kSetRapid:
      velk_set_rapid(static_cast<int32_t>(in.u32()));
      break;
    case kStatusText: {
      const char* text = velk_status_text(static_cast<int32_t>(in.u32()));
      check(text != nullptr && text[0] != '\0', "velk_status_text", 0);
      break;
    }
    case kBusyPid:
      check(velk_busy_pid() >= 0, "velk_busy_pid", velk_busy_pid());
      break;
    case kDaemonEvent: {
      const uint8_t what = in.u8();
      if (r.semid < 0) break;
      switch (what % 4) {
        case 0: set_sem(r.semid, token::kToken, token::kTokenFree); break;
        case 1: set_sem(r.semid, token::kToken, token::kTokenServing); break;
        case 2: r.event = Event::kDies; break;
        default: r.event = Event::kRestarts; break;
      }
      break;
    }
    case kGetUnitInfo: {
      // The caller's struct is exactly as large as the size it names.
      const uint32_t size = in.u8() % (sizeof(velk_unit_info) + 9);
      auto bytes = exact<uint8_t>(size < sizeof(uint32_t) ? sizeof(uint32_t) : size);
      std::memcpy(bytes.get(), &size, sizeof size);
      velk_unit_info* info = reinterpret_cast<velk_unit_info*>(bytes.get());
      const int32_t v = velk_get_unit_info(info);
      uint32_t filled = 0;
      std::memcpy(&filled, bytes.get(), sizeof filled);
      check(v == 0 || v == 1, "velk_get_unit_info result", v);
      check(filled <= size, "velk_get_unit_info filled more than asked", filled);
      break;
    }
    case kListTimebases: {
      const int32_t mode = static_cast<int32_t>(in.u32());
      const int32_t n = static_cast<int32_t>(in.u8() % (VELK_TIMEBASES_MAX + 2)) - 1;
      auto out = exact<velk_timebase>(n > 0 ? static_cast<std::size_t>(n) : 0);
      const ControlBlock* cb = api::block();
      std::vector<uint8_t> before;
      if (cb) before.assign(reinterpret_cast<const uint8_t*>(cb), reinterpret_cast<const uint8_t*>(cb) + kBlockSize);
      const int32_t count = velk_list_timebases(mode, n > 0 ? out.get() : nullptr, n);
      check(count >= 0 && count <= VELK_TIMEBASES_MAX, "velk_list_timebases result", count);
      if (cb) {
        check(std::memcmp(before.data(), cb, kBlockSize) == 0, "velk_list_timebases wrote the block", 0);
      }
      for (int32_t i = 0; i < count && i < n; ++i) {
        check(out[static_cast<std::size_t>(i)].max_samples >= 0 &&
                  out[static_cast<std::size_t>(i)].max_samples <= VELK_MAX_SAMPLES_ONE_CHANNEL,
              "velk_list_timebases max_samples", out[static_cast<std::size_t>(i)].max_samples);
      }
      break;
    }
    case kGetLimits: {
      const uint32_t size = in.u8() % (sizeof(velk_limits) + 9);
      auto bytes = exact<uint8_t>(size < sizeof(uint32_t) ? sizeof(uint32_t) : size);
      std::memcpy(bytes.get(), &size, sizeof size);
      const int32_t v = velk_get_limits(reinterpret_cast<velk_limits*>(bytes.get()));
      uint32_t filled = 0;
      std::memcpy(&filled, bytes.get(), sizeof filled);
      check(v == (size >= sizeof(uint32_t) ? 1 : 0), "velk_get_limits result", v);
      check(filled <= size, "velk_get_limits filled more than asked", filled);
      break;
    }
    case kVersion:
      check(velk_version() != nullptr && velk_version()[0] != '\0', "velk_version", 0);
      break;
    case kSetCommandTimeout:
      check(velk_set_command_timeout(in.u32()) == 1, "velk_set_command_timeout", 0);
      break;
    case kCallCount:
      break;
  }
  // A call returns only once the daemon wrote idle, or with the library's
  // own word that it never will; the command it gave up on stays in the
  // word until a daemon takes a command again.
  const int32_t status = velk_get_status();
  if (status == VELK_STATUS_DAEMON_GONE || status == VELK_STATUS_DAEMON_RESTARTED ||
      status == VELK_STATUS_TIMED_OUT) {
    r.lost = true;
  }
  if (api::state().asp != nullptr) {
    if (load_command(api::state().asp->block) == kCmdIdle) {
      r.lost = false;
    } else if (!r.lost) {
      die("a call returned before the daemon's idle");
    }
  }
}

}  // namespace

}  // namespace velk::fuzz

// The library's 1 ms wait, taken over: inside a fuzzed call it plays the
// daemon; anywhere else it sleeps.
extern "C" int usleep(useconds_t us) {
  if (velk::fuzz::g_responder != nullptr) {
    velk::fuzz::respond();
    return 0;
  }
  timespec t{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
  return nanosleep(&t, nullptr);
}

// The library's futex wait on the command word, taken over likewise; every
// other system call (the daemon's wake among them) goes to the C library.
extern "C" long syscall(long number, ...) {
  va_list ap;
  va_start(ap, number);
  long arg[6];
  for (long& a : arg) a = va_arg(ap, long);
  va_end(ap);
  if (number == SYS_futex && (arg[1] & FUTEX_CMD_MASK) == FUTEX_WAIT && velk::fuzz::g_responder != nullptr) {
    velk::fuzz::respond();
    return 0;
  }
  using Syscall = long (*)(long, ...);
  static const auto next = reinterpret_cast<Syscall>(dlsym(RTLD_NEXT, "syscall"));
  return next(number, arg[0], arg[1], arg[2], arg[3], arg[4], arg[5]);
}

// The library spins on the command word before it sleeps; here only the
// sleep plays the daemon, so the spin would only cost time.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("VELK_SPIN_US", "0", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velk;
  using namespace velk::fuzz;
  static GuardedSegment guarded;
  const std::vector<sim::SimDescription>& descriptions = sim_descriptions();

  Reader in(data, size);
  const sim::SimDescription& description = descriptions[in.u8() % descriptions.size()];
  const uint8_t flags = in.u8();

  guarded.clear();
  Segment& seg = guarded.segment();
  Rig rig(seg, description);

  api::state() = api::LibraryState{};
  Responder r;
  r.seg = &seg;
  r.daemon = (flags & 1) ? &rig.daemon : nullptr;
  bool attached = false;
  if (flags & 2) {
    api::state().asp = &seg;
    api::state().sm = 1;
    attached = true;
  }
  // Bit 2: a token set that the input may kill or restart; the library
  // looks at it at every look at the command word.
  if ((flags & 4) && token_set() >= 0 && claim_set() >= 0) {
    r.semid = token_set();
    set_sem(r.semid, token::kToken, token::kTokenServing);  // SETVAL drops every undo
    set_sem(claim_set(), token::kClaim, 0);
    set_sem(r.semid, token::kGeneration, 0);
    api::state().semid = r.semid;
    api::state().claim_semid = claim_set();
    api::state().liveness_period_ns = 0;
  }

  g_responder = &r;
  for (unsigned i = 0; i < kMaxCalls && !in.empty(); ++i) one_call(in, r, attached);
  g_responder = nullptr;
  api::state() = api::LibraryState{};
  return 0;
}
