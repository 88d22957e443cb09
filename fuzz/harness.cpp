/*
 * Places a segment against a guard page and puts a checking layer between the daemon's port
 * accesses and the simulated unit. An access is first tested against the held grants, then lets
 * due client writes land in the block, and only then is answered from the repeated value or passed
 * to the unit. Bus time of skipped reads is owed to the clock and paid before the unit sees
 * anything else. schedule() comes before a command, because it restarts the access count that
 * client writes are timed against.
 */
#include "harness.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define VELK_FUZZ_ASAN 1
#endif
#endif

namespace velk::fuzz {

void die(const char* what, unsigned long a, unsigned long b) {
  std::fprintf(stderr, "fuzz check failed: %s (%lu, %lu)\n", what, a, b);
  std::abort();
}

GuardedSegment::GuardedSegment() {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages: with 4096-byte pages, a 5000-byte segment would get a body of 8192
  // and a mapping of 16384.
  const std::size_t body = (sizeof(Segment) + page - 1) / page * page;
  map_size_ = body + 2 * page;
  void* m = mmap(nullptr, map_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) die("mmap");
  map_ = static_cast<uint8_t*>(m);
  mprotect(map_, page, PROT_NONE);
  mprotect(map_ + page + body, page, PROT_NONE);
  uint8_t* end = map_ + page + body;
  // Pushed up against the rear guard page, so the rounding slack falls in front, where the guard
  // page alone would miss a short underrun.
  uint8_t* start = end - sizeof(Segment);
  seg_ = reinterpret_cast<Segment*>(start);
#ifdef VELK_FUZZ_ASAN
  ASAN_POISON_MEMORY_REGION(map_ + page, static_cast<std::size_t>(start - (map_ + page)));
#endif
  clear();
}

GuardedSegment::~GuardedSegment() {
#ifdef VELK_FUZZ_ASAN
  // Poison belongs to addresses, so it is lifted before the range can be mapped again for
  // something else.
  ASAN_UNPOISON_MEMORY_REGION(map_, map_size_);
#endif
  munmap(map_, map_size_);
}

void GuardedSegment::clear() { std::memset(static_cast<void*>(seg_), 0, sizeof(Segment)); }

bool CheckingBackend::request_access(uint16_t base, unsigned count) {
  if (count != kRegisterCount) die("grant of a register count other than 3", count);
  bool printer_port = false;
  for (uint16_t p : sim::kPortBases) printer_port = printer_port || p == base;
  if (!printer_port) die("grant asked for a base that is no printer port", base);
  if (holds(base)) die("grant asked for again while it is held", base);
  const bool ok = inner_.request_access(base, count);
  // A refused request is not recorded, so the daemon may ask again without tripping the check
  // above, but may not release it.
  if (ok) bases_.push_back(base);
  return ok;
}

void CheckingBackend::release_access(uint16_t base, unsigned count) {
  const auto it = std::find(bases_.begin(), bases_.end(), base);
  if (it == bases_.end() || count != kRegisterCount) die("release of a grant that is not held", base, count);
  bases_.erase(it);
  inner_.release_access(base, count);
}

bool CheckingBackend::holds(uint16_t base) const {
  return std::find(bases_.begin(), bases_.end(), base) != bases_.end();
}

// With base 0x378 held, 0x378 to 0x37A pass and 0x37B aborts, reporting the number of grants held.
void CheckingBackend::check(uint16_t address, const char* what) {
  for (uint16_t b : bases_)
    if (address >= b && address - b < static_cast<int>(kRegisterCount)) return;
  die(what, address, bases_.size());
}

void CheckingBackend::interfere() {
  ++count_;
  ++total_;
  // The count is raised first, so `at` 0 and 1 both land before the first access. Entries are
  // taken in list order: one with a smaller `at` behind a larger one waits for it.
  while (next_ < pending_.size() && pending_[next_].at <= count_) {
    const Interference& i = pending_[next_++];
    reinterpret_cast<uint8_t*>(&cb_)[i.offset] = i.value;
    poked_.push_back(i.offset);
  }
}

// The bus cycles of the reads answered from the last value, before the
// unit sees anything else.
void CheckingBackend::catch_up() {
  // Also covers a null clock, since reads are only skipped when there is one.
  if (cached_ == 0) return;
  clock_->advance_ns(cached_ * sim::kBusCycleNs);
  cached_ = 0;
}

void CheckingBackend::write(uint16_t address, uint8_t value) {
  check(address, "write outside the granted registers");
  interfere();
  repeats_ = 0;
  catch_up();
  inner_.write(address, value);
}

uint8_t CheckingBackend::read(uint16_t address) {
  check(address, "read outside the granted registers");
  interfere();
  // Reads 1 to 64 of a run reach the unit, 65 to 65535 are skipped, and 65536 goes through. The
  // increment sits last in the condition, so it happens only once caching applies.
  if (clock_ != nullptr && address == repeat_address_ && repeats_ >= kRepeatsBeforeCaching &&
      ++repeats_ % kPassOnEvery != 0) {
    ++cached_;
    return repeat_value_;
  }
  catch_up();
  const uint8_t v = inner_.read(address);
  if (address != repeat_address_ || v != repeat_value_) repeats_ = 0;
  repeat_address_ = address;
  repeat_value_ = v;
  ++repeats_;
  return v;
}

void CheckingBackend::schedule(const std::vector<Interference>& pokes) {
  // A command starts afresh: the unit may have changed since (a fault).
  repeats_ = 0;
  // Time still owed from the previous command is paid before the new one starts.
  if (clock_ != nullptr) catch_up();
  pending_ = pokes;
  next_ = 0;
  count_ = 0;
  poked_.clear();
}

// Positions matter: the seed generator takes entries 0 to 9 as versions 3 to 12 and picks others
// by index.
const std::vector<std::string>& sim_table() {
  static const std::vector<std::string> table = {
      "1=3,a=sine/1/1000,b=dc/-0.5",
      "1=4,a=square/2/500",
      "1=5,a=sine/0.2/20000,b=gen",
      "1=6,a=triangle/1/3000,b=noise/0.3",
      "1=7,a=sine/1.5/1000,b=gen",
      "1=8,a=sine/0.05/1000,b=dc/0.01",
      "1=9,a=sine/3/2000,b=square/1/100",
      "1=10,a=sine/1/1000,b=dc/1,c=gen,d=noise/1",
      "1=11,a=square/0.5/10000",
      "1=12,a=sine/1/1000",
      "1=7,eeprom=erased",
      "1=8,eeprom=badsum",
      "1=9,eeprom=old",
      "1=11,eeprom=old",
      "1=6,refuse=3",
      "1=12,fail=3",
      "1=7,refuse=1,fail=1",
      "1=5,mute",
      "1=3,fw=0x3a",
      "1=7,deny",
      "1=empty",
      "1=4;2=8,a=sine/1;3=9",
      "2=6;3=10",
      "1=7;2=empty,deny;3=11,eeprom=erased",
  };
  return table;
}

const std::vector<sim::SimDescription>& sim_descriptions() {
  static const std::vector<sim::SimDescription> descriptions = [] {
    std::vector<sim::SimDescription> out;
    for (const std::string& text : sim_table()) {
      std::string error;
      const auto description = sim::parse_sim_description(text, &error);
      if (!description) die("setup table entry not understood");
      out.push_back(*description);
    }
    return out;
  }();
  return descriptions;
}

void honest_open(ControlBlock& cb, uint16_t port) {
  cb.reserved = 0;
  cb.block_size = kBlockSize;
  cb.port = port;
  // Stored last, so the port and size are in place when the command appears.
  store_command(cb, kCmdOpen);
}

// Each range excludes its end.
const std::vector<Range>& daemon_never_writes() {
  static const std::vector<Range> ranges = {
      {offsetof(ControlBlock, test_mode), offsetof(ControlBlock, nvr)},  // test, fixes, reserved
      {0x0B0, 0x0B4}, {0x0B8, 0x0C0}, {0x0D0, 0x0D4}, {0x0F4, 0x0F8}, {0x102, 0x106},
      {0x109, 0x10A}, {offsetof(ControlBlock, pic_setup_a), kBlockSize},
  };
  return ranges;
}

// On short input the rest of `out` is left untouched, so callers must use the returned count.
std::size_t Reader::bytes(uint8_t* out, std::size_t n) {
  const std::size_t k = n < left() ? n : left();
  std::memcpy(out, p_, k);
  p_ += k;
  return k;
}

}  // namespace velk::fuzz
