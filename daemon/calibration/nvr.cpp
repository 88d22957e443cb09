#include "nvr.h"

#include <cstring>

#include "link/eeprom.h"
#include "link/hw_version.h"
#include "velkmath.h"

namespace velk {

namespace {

constexpr int8_t kFormatCurrent = 3;
constexpr int8_t kFormatOld1 = 1;
constexpr int8_t kFormatOld2 = 2;

constexpr uint16_t kHeaderWords = 6;  // checksum, mark, format, flags, model
constexpr uint16_t kRecordWords = kNvrSize / 2;

// The older layout, as far as the conversion takes it.
namespace old {
constexpr std::size_t kSampleRate = 12;  // samples per microsecond, signed
constexpr std::size_t kOffsetsA = 14;    // ranges 2 to 10
constexpr std::size_t kOffsetsB = 32;
constexpr std::size_t kGainsA = 50;
constexpr std::size_t kGainsB = 68;
constexpr std::size_t kMemorySize = 86;
constexpr std::size_t kCarried = 88;  // eight bytes, kept at 102-109
constexpr std::size_t kRelay = 96;
constexpr std::size_t kSkew = 97;
}  // namespace old

constexpr std::size_t kCarriedTo = 102;
constexpr std::size_t kCarriedCount = 8;
constexpr std::size_t kConvertedMark = 116;  // 3 in every converted record

void read_words(Driver& d, uint8_t* dest, uint16_t words) {
  for (uint16_t i = 0; i < words; ++i) put_u16(dest + 2 * i, ee_read(d, i));
}

bool checksum_holds(const uint8_t* record) {
  return nvr_checksum(record, kNvrSize) == static_cast<int16_t>(get_u16(record));
}

void convert_old(const uint8_t* old, uint8_t* record, const uint8_t* defaults) {
  std::memcpy(record, defaults, kNvrSize);
  std::memcpy(record + 2, old + 2, 10);

  // The older layout has no entries for the two most sensitive ranges; they
  // keep the defaults.
  for (unsigned r = 0; r < 9; ++r) {
    std::memcpy(record + nvr::offset_at(0, r + 2), old + old::kOffsetsA + 2 * r, 2);
    std::memcpy(record + nvr::offset_at(1, r + 2), old + old::kOffsetsB + 2 * r, 2);
    std::memcpy(record + nvr::gain_at(0, r + 2), old + old::kGainsA + 2 * r, 2);
    std::memcpy(record + nvr::gain_at(1, r + 2), old + old::kGainsB + 2 * r, 2);
  }
  std::memcpy(record + nvr::kMemorySize, old + old::kMemorySize, 2);
  std::memcpy(record + kCarriedTo, old + old::kCarried, kCarriedCount);
  record[nvr::kRelay] = old[old::kRelay];
  record[nvr::kSkew] = old[old::kSkew];
  record[112] = 0;
  record[nvr::kResolution] = 8;

  // A rate that gives no positive period (0, negative, or above 1000 per
  // microsecond) leaves the version's default shortest period in place.
  const int16_t rate = static_cast<int16_t>(get_u16(old + old::kSampleRate));
  if (rate > 0) {
    const int32_t period = divu32u32(1000, rate);
    if (period > 0) put_u16(record + nvr::kMinPeriod, static_cast<uint16_t>(period));
  }

  record[kConvertedMark] = 3;
  record[kConvertedMark + 1] = 0;
}

// Reads the unit's record into `record`; 1 when a stored record passed its
// check and is in place.
int read_record(Driver& d, uint8_t* record, const uint8_t* defaults) {
  read_words(d, record, kHeaderWords);
  switch (static_cast<int8_t>(record[nvr::kFormat])) {
    case kFormatCurrent:
      read_words(d, record, kRecordWords);
      if (checksum_holds(record)) return 1;
      std::memcpy(record, defaults, kNvrSize);
      return 0;

    case kFormatOld1:
    case kFormatOld2: {
      uint8_t old[kNvrSize];
      read_words(d, old, kRecordWords);
      // A damaged record of the older layout is not replaced: the record
      // keeps the header just read and, after it, what it held before.
      if (!checksum_holds(old)) return 0;
      convert_old(old, record, defaults);
      return 1;
    }

    default:
      std::memcpy(record, defaults, kNvrSize);
      return 0;
  }
}

}  // namespace

int16_t nvr_checksum(const uint8_t* data, uint16_t length) {
  uint16_t sum = 0xDEAD;
  for (uint16_t i = 2; i < length; ++i)
    sum = static_cast<uint16_t>(sum + static_cast<int8_t>(data[i]));
  return static_cast<int16_t>(sum);
}

void velk_set_nvr(Driver& d, const uint8_t* source) { std::memcpy(d.cb.nvr, source, kNvrSize); }

// The record is built in a local copy and written to the block once: the
// block is shared with clients, and a client rewriting it while the words
// arrive must not change which record passes the check.
int velk_read_nvr(Driver& d, uint8_t* record) {
  const uint8_t* defaults = hw_info(d.cb.hw_version).default_record;
  uint8_t work[kNvrSize];
  std::memcpy(work, record, kNvrSize);
  const int result = read_record(d, work, defaults);
  std::memcpy(record, work, kNvrSize);
  return result;
}

}  // namespace velk
