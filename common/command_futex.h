// A wake-up on the command word, on top of the looks every 10 ms (daemon)
// and every 1 ms (library) that the hand-over has always had.
//
// A peer that waits for the word to change sleeps in the kernel on the
// 32-bit aligned word that holds it (block_size at offset 0 and command at
// offset 2) with its look period as the time-out, and a peer that changes
// the word wakes every such sleeper. Both processes map the segment at
// addresses of their own, so the futex is a shared one (not
// FUTEX_PRIVATE_FLAG): the kernel finds the sleepers by the page.
//
// A peer that only looks and never wakes anyone still gets an answer within
// the other side's period; one that sleeps this way is woken at once by a
// peer that wakes. Where the kernel refuses the futex (one built without
// them) the wait is the plain sleep of the period.
//
// Before it sleeps, a side that expects the word to change soon (the
// library after a short command, the daemon after writing idle, for a
// client's next command) may spin on it for a few tens of microseconds:
// two wake-ups of a sleeping process cost more than the command itself.
// The spin is bounded on the clock, yields the core (pause, then
// sched_yield), and is left out on a machine, or a CPU set, of one core,
// where it would only delay the other side.
#pragma once

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "velk_block.h"

namespace velk {

static_assert(offsetof(ControlBlock, block_size) == 0 && offsetof(ControlBlock, command) == 2,
              "the futex word is the block's first 32 bits");
static_assert(alignof(ControlBlock) >= alignof(uint32_t), "a futex word is 4-byte aligned");
static_assert(std::endian::native == std::endian::little,
              "the command word is the futex word's upper half");

namespace detail {

inline uint32_t* futex_word(ControlBlock& cb) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<unsigned char*>(&cb));
}

}  // namespace detail

// Sleeps until the command word no longer holds `seen`, a peer wakes the
// word, or `timeout_us` (below one second) has passed, whichever comes
// first; returns at once when the word already holds something else. The
// caller looks at the word again afterwards: a return says nothing about
// why it came. errno is left as it was: a client's errno is not the
// library's to change.
inline void wait_while_command(ControlBlock& cb, uint16_t seen, unsigned timeout_us) {
  const int saved_errno = errno;
  // The value the whole word holds while the command is still `seen`. If the
  // peer has meanwhile written the command (or block_size), the kernel finds
  // another value and returns at once: no wake-up can be lost between this
  // read and the sleep.
  const uint16_t size = std::atomic_ref<uint16_t>(cb.block_size).load(std::memory_order_relaxed);
  const uint32_t expected = static_cast<uint32_t>(size) | (static_cast<uint32_t>(seen) << 16);
  timespec timeout{};
  timeout.tv_nsec = static_cast<long>(timeout_us % 1'000'000u) * 1000;
  const long r = syscall(SYS_futex, detail::futex_word(cb), FUTEX_WAIT, expected, &timeout, nullptr, 0);
  if (r != 0 && errno != EAGAIN && errno != ETIMEDOUT && errno != EINTR) usleep(timeout_us);
  errno = saved_errno;
}

// Wakes every process sleeping in wait_while_command on this block; call it
// right after writing the command word. Returns how many were asleep (0
// when the kernel refuses the futex): a peer that was still spinning, or
// only polls, is not among them.
inline int wake_command_waiters(ControlBlock& cb) {
  const int saved_errno = errno;
  const long woken = syscall(SYS_futex, detail::futex_word(cb), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
  errno = saved_errno;
  return woken > 0 ? static_cast<int>(woken) : 0;
}

// The longest either side spins, unless VELK_SPIN_US (0 to 1000
// microseconds, read once per process) says otherwise; 0 turns the spin off.
inline constexpr int64_t kDefaultSpinNs = 80'000;

inline int64_t spin_budget_ns() {
  static const int64_t budget = [] {
    const char* text = std::getenv("VELK_SPIN_US");
    if (text == nullptr || *text == '\0') return kDefaultSpinNs;
    char* end = nullptr;
    const long us = std::strtol(text, &end, 10);
    if (*end != '\0' || us < 0 || us > 1000) return kDefaultSpinNs;
    return static_cast<int64_t>(us) * 1000;
  }();
  return budget;
}

// The clock the spin is measured on (the monotonic clock, whatever clock
// the daemon's waits use: the peer runs in real time).
inline int64_t spin_clock_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

namespace detail {

// Whether this process may run on more than one core: with one, the peer
// can only run once the spinner gives the core up.
inline bool several_cores() {
  static const bool several = [] {
    const int saved_errno = errno;
    cpu_set_t set;
    CPU_ZERO(&set);
    const bool known = sched_getaffinity(0, sizeof set, &set) == 0;
    errno = saved_errno;
    return known ? CPU_COUNT(&set) > 1 : sysconf(_SC_NPROCESSORS_ONLN) > 1;
  }();
  return several;
}

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

}  // namespace detail

// What a side has learned about where its peer runs. A spin whose peer
// shares its core (the scheduler likes to put a process beside the one
// that woke it) sees the word change only once it yields: the next spins
// then yield from the start, handing the core over at once, and every
// kProbe-th one pauses first again to find out whether the peer has a core
// of its own by now. (A command that needs the shared core for longer than
// a spin is not worth spinning for at all: the caller learns that from
// spins that end before the word changes.)
struct SpinHabit {
  static constexpr uint8_t kProbe = 8;
  bool yield_at_once = false;
  uint8_t spins = 0;
};

// Spins while the command word holds `seen`, for at most `budget_ns`: the
// first three quarters with pause between looks (none with a habit that
// says the peer shares this core), the rest giving the core to whatever
// else wants it (sched_yield) between looks. On a busy host a yield may
// keep the spinner off the core for a whole time slice, so the pause
// covers the gaps a client in a loop leaves. True when the word changed;
// false at the end of the budget, or at once on one core.
inline bool spin_while_command(const ControlBlock& cb, uint16_t seen, int64_t budget_ns,
                               SpinHabit* habit = nullptr) {
  if (budget_ns <= 0 || !detail::several_cores()) return false;
  const int64_t start = spin_clock_ns();
  bool pause_first = true;
  if (habit != nullptr && habit->yield_at_once) {
    pause_first = ++habit->spins % SpinHabit::kProbe == 0;
  }
  const int64_t yield_from = pause_first ? start + budget_ns - budget_ns / 4 : start;
  const int64_t end = start + budget_ns;
  bool yielded = false;
  for (;;) {
    for (int i = 0; i < 16; ++i) {
      if (load_command(cb) != seen) {
        if (habit != nullptr && pause_first) habit->yield_at_once = yielded;
        return true;
      }
      detail::cpu_relax();
    }
    const int64_t now = spin_clock_ns();
    if (now >= end) return load_command(cb) != seen;
    if (now >= yield_from) {
      sched_yield();
      yielded = true;
    }
  }
}

}  // namespace velk
