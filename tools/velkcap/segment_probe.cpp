/*
 * Asks the System V shared memory calls whether a segment exists on a key, who is attached, and
 * what its control block holds. library_key() settles the key, check_segment() turns it into a
 * state, and segment_problem() turns that state into a message. Each probe looks the segment up
 * again by key and keeps nothing between calls; only read_block() attaches, read-only and for the
 * length of a copy.
 */
#include "segment_probe.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "velk_block.h"
#include "velk_key.h"

namespace velkcap {

std::optional<int32_t> library_key(std::string* error) {
  const char* text = std::getenv(velk::kKeyVariable);
  // Only an unset variable gives the default; one that is set but empty still goes to parse_key().
  if (text == nullptr) return velk::kDefaultKey;
  const std::optional<int32_t> key = velk::parse_key(text);
  if (!key && error) *error = std::string("VELK_KEY must be a decimal number > 0, not \"") + text + "\"";
  return key;
}

SegmentCheck check_segment(int32_t key) {
  SegmentCheck out;
  // Without IPC_CREAT this finds an existing segment and makes none. Size 0 accepts a segment of
  // any size, so one that is too small gets as far as the size test below.
  const int id = shmget(key, 0, 0);
  if (id < 0) {
    out.state = errno == ENOENT ? SegmentState::kMissing
                : errno == EACCES ? SegmentState::kNoPermission
                                  : SegmentState::kError;
    return out;
  }
  shmid_ds ds{};
  if (shmctl(id, IPC_STAT, &ds) != 0) {
    out.state = errno == EACCES ? SegmentState::kNoPermission : SegmentState::kError;
    return out;
  }
  out.attached = static_cast<int>(ds.shm_nattch);
  // Size comes before attachments, so a small segment that nobody has attached is reported as too
  // small and not as left over.
  if (ds.shm_segsz < velk::kSegmentSize) {
    out.state = SegmentState::kTooSmall;
  } else if (ds.shm_nattch < 1) {
    out.state = SegmentState::kUnattached;
  } else {
    out.state = SegmentState::kServed;
  }
  return out;
}

std::string segment_problem(const SegmentCheck& check, int32_t key) {
  const std::string k = std::to_string(key);
  const std::string start = "start one with `sudo velklnx" +
                            (key == velk::kDefaultKey ? std::string() : " -k " + k) +
                            "` (or `velklnx" +
                            (key == velk::kDefaultKey ? std::string() : " -k " + k) +
                            " --sim=1=7` for a simulated unit)";
  switch (check.state) {
    case SegmentState::kServed:
      return {};
    case SegmentState::kMissing:
      return "no velklnx daemon serves key " + k + ": " + start;
    case SegmentState::kUnattached:
      return "no velklnx daemon serves key " + k + " (its segment is left over from one that ended): " +
             start;
    case SegmentState::kNoPermission:
      return "the segment on key " + k +
             " belongs to a daemon this user may not reach: join the daemon's group "
             "(velklnx --group) or run as that user";
    case SegmentState::kTooSmall:
      return "the segment on key " + k + " is not a velklnx segment (too small); choose another key with -k";
    case SegmentState::kError:
      break;
  }
  return "cannot look at the segment on key " + k + ": " + std::strerror(errno);
}

int attach_count(int32_t key) {
  const int id = shmget(key, 0, 0);
  if (id < 0) return -1;
  shmid_ds ds{};
  if (shmctl(id, IPC_STAT, &ds) != 0) return -1;
  return static_cast<int>(ds.shm_nattch);
}

std::optional<BlockSnapshot> read_block(int32_t key) {
  const int id = shmget(key, 0, 0);
  if (id < 0) return std::nullopt;
  void* address = shmat(id, nullptr, SHM_RDONLY);
  // shmat() reports failure as -1 cast to a pointer, so a test for null would miss it.
  if (address == reinterpret_cast<void*>(-1)) return std::nullopt;
  const auto* block = static_cast<const velk::ControlBlock*>(address);
  BlockSnapshot snap;
  std::memcpy(snap.record.data(), block->nvr, snap.record.size());
  snap.pic_version = block->pic_version;
  snap.memory_depth = block->memory_depth;
  snap.port_base = block->port_base;
  // block points into the mapping, so every field has to be in snap before this detaches it.
  shmdt(address);
  return snap;
}

}  // namespace velkcap
