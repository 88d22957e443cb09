#include "records.h"

#include <cstring>

#include "models.h"

namespace velk::sim {

namespace {

constexpr unsigned kRanges = 11;

// Record layout (byte offsets), current format.
constexpr std::size_t kChecksumAt = 0;
constexpr std::size_t kFormatAt = 4;
constexpr std::size_t kInterleaveAt = 5;
constexpr std::size_t kChannelsAt = 6;
constexpr std::size_t kModelAt = 7;
constexpr std::size_t kOffsetsAt = 12;
constexpr std::size_t kGainsAt = 56;
constexpr std::size_t kMemoryAt = 100;
constexpr std::size_t kSerialAt = 102;
constexpr std::size_t kRelayAt = 110;
constexpr std::size_t kSkewAt = 111;
constexpr std::size_t kResolutionAt = 113;
constexpr std::size_t kMinPeriodAt = 114;
constexpr std::size_t kTrailerAt = 116;

// Older layout.
constexpr std::size_t kOldRateAt = 12;
constexpr std::size_t kOldOffsetsAt = 14;  // A at 14, B at 32; ranges 2..10
constexpr std::size_t kOldGainsAt = 50;    // A at 50, B at 68
constexpr std::size_t kOldMemoryAt = 86;
constexpr std::size_t kOldSerialAt = 88;
constexpr std::size_t kOldRelayAt = 96;
constexpr std::size_t kOldSkewAt = 97;

enum Family { kOldFamily, kRelay, kBrisk, kUnified, kPelk, kTarn, kQuad, kPelkHs };

Family family(unsigned v) {
  switch (unit_model(v).record) {
    case RecordKind::kOld: return kOldFamily;
    case RecordKind::kRelay: return kRelay;
    case RecordKind::kBrisk: return kBrisk;
    case RecordKind::kUnified: return kUnified;
    case RecordKind::kPelk: return kPelk;
    case RecordKind::kTarn: return kTarn;
    case RecordKind::kQuad: return kQuad;
    case RecordKind::kPelkHs: return kPelkHs;
  }
  return kOldFamily;
}

// Nominal gains of each family, per range index (14 fractional bits). A
// unit's own gains lie within a few percent of these.
constexpr uint16_t kNominalGain[8][kRanges] = {
    {20676, 18268, 17899, 18317, 17956, 17948, 18006, 17989, 17997, 17997, 17997},
    {33947, 16973, 18851, 19562, 18030, 17779, 19120, 19120, 19555, 18022, 18030},
    {21626, 18227, 18359, 17793, 17793, 18156, 18563, 18022, 17668, 17104, 17104},
    {22593, 19677, 18379, 18694, 18104, 17121, 19316, 19644, 17340, 17629, 17088},
    {20660, 20545, 17747, 17760, 17661, 17809, 17825, 17825, 17809, 17825, 17825},
    {20627, 20144, 19365, 18628, 18776, 17871, 17842, 17825, 17871, 17842, 17825},
    {17498, 17399, 17727, 17743, 17645, 17789, 17809, 17809, 17789, 17809, 17809},
    {20660, 20545, 17747, 17760, 17661, 17809, 17825, 17825, 17809, 17825, 17825},
};

// Zero offsets of the 8-bit families sit near mid-scale on the 12-bit scale
// the correction works on; the 12- and 16-bit converters are offset-binary
// around 0.
constexpr int kNominalOffset[8] = {2032, 2048, 2064, 2040, 0, 0, 0, 0};

void put16(Record& r, std::size_t at, uint16_t v) {
  r[at] = static_cast<uint8_t>(v);
  r[at + 1] = static_cast<uint8_t>(v >> 8);
}
uint16_t get16(const Record& r, std::size_t at) {
  return static_cast<uint16_t>(r[at] | (r[at + 1] << 8));
}

// A small, never-zero deviation in [-span, span], the same for a given unit,
// channel and range every time.
int deviation(unsigned hw, unsigned ch, unsigned r, int span, unsigned salt) {
  const unsigned h = (hw * 31u + ch * 17u + r * 7u + salt * 13u) % static_cast<unsigned>(2 * span + 1);
  const int d = static_cast<int>(h) - span;
  return d == 0 ? span / 2 + 1 : d;
}

void seal(Record& r) { put16(r, kChecksumAt, record_checksum(r.data(), r.size())); }

}  // namespace

uint16_t record_checksum(const uint8_t* data, std::size_t n) {
  uint16_t sum = 0xDEAD;
  for (std::size_t i = 2; i < n; ++i) sum = static_cast<uint16_t>(sum + static_cast<int8_t>(data[i]));
  return sum;
}

unsigned unit_min_period_ns(unsigned v) { return unit_model(v).min_period_ns; }
unsigned unit_memory_kwords(unsigned v) { return unit_model(v).memory_kwords; }
unsigned unit_resolution(unsigned v) { return unit_model(v).resolution; }
bool unit_interleaves(unsigned v) { return unit_model(v).interleaves; }
bool unit_has_relays(unsigned v) { return unit_model(v).relays; }
int8_t unit_skew(unsigned v) { return unit_model(v).skew; }

Record own_record(unsigned v) {
  Record r{};
  const Family f = family(v);
  r[2] = 'K';
  r[3] = 'X';
  r[kFormatAt] = 3;
  r[kInterleaveAt] = unit_interleaves(v) ? 1 : 0;
  r[kChannelsAt] = static_cast<uint8_t>(unit_model(v).inputs);
  // Model designation, padded with '?'.
  const char model[5] = {'S', 'V', static_cast<char>(v >= 10 ? '1' : '0' + v),
                         static_cast<char>(v >= 10 ? '0' + (v - 10) : '?'), '?'};
  std::memcpy(&r[kModelAt], model, 5);
  const bool wide = unit_resolution(v) > 8;
  for (unsigned ch = 0; ch < 2; ++ch) {
    for (unsigned k = 0; k < kRanges; ++k) {
      // 8-bit units: a few counts of the 12-bit scale around mid-scale;
      // 12-bit units: a few counts around 0; the 16-bit unit: a few of its
      // own, finer, counts.
      const int fine = unit_model(v).converter == Converter::kSixteen ? 8 : 1;
      const int off = kNominalOffset[f] + deviation(v, ch, k, wide ? 6 : 12, 1) * fine;
      put16(r, kOffsetsAt + 22 * ch + 2 * k, static_cast<uint16_t>(off));
      const int gain = kNominalGain[f][k] * (1000 + deviation(v, ch, k, 25, 2)) / 1000;
      put16(r, kGainsAt + 22 * ch + 2 * k, static_cast<uint16_t>(gain));
    }
  }
  put16(r, kMemoryAt, static_cast<uint16_t>(unit_memory_kwords(v)));
  // A serial number in the bytes the older layout carried over.
  const uint8_t serial[8] = {'S', 'N', static_cast<uint8_t>(v), 0x21, 0x43, 0x65, 0x87, 0x09};
  std::memcpy(&r[kSerialAt], serial, 8);
  r[kRelayAt] = unit_has_relays(v) ? 1 : 0;
  r[kSkewAt] = static_cast<uint8_t>(unit_skew(v));
  r[kResolutionAt] = static_cast<uint8_t>(unit_resolution(v));
  put16(r, kMinPeriodAt, static_cast<uint16_t>(unit_min_period_ns(v)));
  r[kTrailerAt] = 3;
  seal(r);
  return r;
}

int16_t old_record_rate(unsigned v) {
  const unsigned rate = 1000 / unit_min_period_ns(v);
  return static_cast<int16_t>(rate < 1 ? 1 : rate);
}

Record old_record(unsigned v) {
  const Record cur = own_record(v);
  Record r{};
  std::memcpy(&r[2], &cur[2], 10);
  r[kFormatAt] = 2;
  put16(r, kOldRateAt, static_cast<uint16_t>(old_record_rate(v)));
  for (unsigned ch = 0; ch < 2; ++ch) {
    for (unsigned k = 2; k < kRanges; ++k) {
      put16(r, kOldOffsetsAt + 18 * ch + 2 * (k - 2), get16(cur, kOffsetsAt + 22 * ch + 2 * k));
      put16(r, kOldGainsAt + 18 * ch + 2 * (k - 2), get16(cur, kGainsAt + 22 * ch + 2 * k));
    }
  }
  put16(r, kOldMemoryAt, get16(cur, kMemoryAt));
  std::memcpy(&r[kOldSerialAt], &cur[kSerialAt], 8);
  r[kOldRelayAt] = cur[kRelayAt];
  r[kOldSkewAt] = cur[kSkewAt];
  seal(r);
  return r;
}

unsigned eeprom_address_bits(unsigned v) { return unit_model(v).eeprom_address_bits; }

std::vector<uint16_t> eeprom_words(unsigned v, EepromContent content) {
  std::vector<uint16_t> words(std::size_t{1} << eeprom_address_bits(v), 0xFFFF);
  if (content == EepromContent::kErased) return words;
  Record r = content == EepromContent::kOld ? old_record(v) : own_record(v);
  // Damage one gain byte after sealing, as a partly failed write would.
  if (content == EepromContent::kBadSum) r[kGainsAt + 2 * 8] ^= 0x04;
  for (std::size_t i = 0; i < r.size() / 2; ++i) words[i] = get16(r, 2 * i);
  return words;
}

}  // namespace velk::sim
