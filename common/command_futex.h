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
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdint>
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
// right after writing the command word.
inline void wake_command_waiters(ControlBlock& cb) {
  const int saved_errno = errno;
  syscall(SYS_futex, detail::futex_word(cb), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
  errno = saved_errno;
}

}  // namespace velk
