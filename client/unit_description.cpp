// Until the library describes a unit itself, this file states what the
// client needs from the version table and the control block: the facts of
// common/hw_versions.h, the record and geometry read from a read-only look
// at the segment, and the timebases found by trying each index.
#include "unit_description.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>

#include "hw_versions.h"
#include "timebase.h"
#include "session.h"
#include "velk_block.h"
#include "velkapi.h"

namespace velk::client {

namespace {

constexpr std::array<int, 11> kRangeMillivolts = {10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000};
constexpr int kHighestTimebaseTried = 20;

// A moment's read-only look at the block, between library commands, when
// it holds the current unit and the daemon is not writing it.
void read_block(UnitInfo& u) {
  const int id = shmget(library_key(nullptr).value_or(kDefaultKey), 0, 0);
  if (id < 0) return;
  void* address = shmat(id, nullptr, SHM_RDONLY);
  if (address == reinterpret_cast<void*>(-1)) return;
  const auto* block = static_cast<const velk::ControlBlock*>(address);
  std::memcpy(u.record.data(), block->nvr, u.record.size());
  u.microcontroller_version = block->pic_version;
  u.memory_words = block->memory_depth;
  u.port_base = block->port_base;
  u.record_known = true;
  shmdt(address);
}

}  // namespace

UnitInfo describe_unit(int port) {
  UnitInfo u;
  u.port = port;
  u.status = velk_get_status();
  u.hw_version = velk_get_hw_version();
  u.product = velk_get_product();
  const velk::HwFacts* f = u.hw_version < 0 ? nullptr : velk::hw_facts(static_cast<unsigned>(u.hw_version));
  const unsigned lowest = velk::lowest_range(static_cast<unsigned>(std::max(0, u.hw_version)));
  for (std::size_t i = lowest; i < kRangeMillivolts.size(); ++i) u.ranges_mv.push_back(kRangeMillivolts[i]);
  if (f != nullptr) {
    u.variant = f->variant;
    u.converter_bits = f->converter_bits;
    u.channels = f->channels;
    u.full_scale = f->full_scale;
    u.lowest_count = f->full_scale == velk::kFullScaleNarrow ? -(f->full_scale - 1) : -f->full_scale;
  }
  u.record_defaults = u.status == velk::kStatusBadRecord;
  const bool opened = u.status == velk::kStatusOpened || u.status == velk::kStatusBadRecord;
  // A failed open still mapped the port; a library status means no block.
  if (u.status < VELK_STATUS_NO_DAEMON) read_block(u);
  u.record_known = u.record_known && opened;
  if (opened) u.relays = (velk_has_relays() & 0xffff) != 0;
  return u;
}

std::optional<int> range_index(const UnitInfo& unit, int millivolts) {
  if (std::find(unit.ranges_mv.begin(), unit.ranges_mv.end(), millivolts) == unit.ranges_mv.end()) {
    return std::nullopt;
  }
  const auto at = std::find(kRangeMillivolts.begin(), kRangeMillivolts.end(), millivolts);
  return static_cast<int>(at - kRangeMillivolts.begin());
}

std::vector<Timebase> accepted_timebases(int channels) {
  std::vector<std::pair<int, uint32_t>> reported;
  for (int tb = 0; tb <= kHighestTimebaseTried; ++tb) {
    uint32_t interval = 0;
    uint8_t unused = 0;
    if (velk_set_timebase(&interval, &unused, tb)) reported.emplace_back(tb, interval);
  }
  std::vector<Timebase> out;
  for (Timebase t : unwrap_intervals(reported)) {
    uint32_t interval = 0;
    uint8_t unused = 0;
    velk_set_timebase(&interval, &unused, t.index);
    t.largest = std::min<long>(velk_max_samples(), buffer_limit(channels));
    out.push_back(t);
  }
  return out;
}

}  // namespace velk::client
