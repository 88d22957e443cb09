// The built-in calibration records, used when a unit's EEPROM holds no valid
// record. They are never checked, so their checksum is 0.
#include "nvr.h"

namespace velk {

namespace {

#define VELK_U16(v) static_cast<uint8_t>((v) & 0xFF), static_cast<uint8_t>(((v) >> 8) & 0xFF)
#define VELK_UNPACK(...) __VA_ARGS__
#define VELK_SAME11(v) \
  VELK_U16(v), VELK_U16(v), VELK_U16(v), VELK_U16(v), VELK_U16(v), VELK_U16(v), VELK_U16(v), \
      VELK_U16(v), VELK_U16(v), VELK_U16(v), VELK_U16(v)
#define VELK_GAINS(g0, g1, g2, g3, g4, g5, g6, g7, g8, g9, g10) \
  VELK_U16(g0), VELK_U16(g1), VELK_U16(g2), VELK_U16(g3), VELK_U16(g4), VELK_U16(g5), \
      VELK_U16(g6), VELK_U16(g7), VELK_U16(g8), VELK_U16(g9), VELK_U16(g10)

// One record in the current layout (format 3); channel B shares channel A's
// offsets and gains. `model` and `gains` are parenthesised lists. Each record
// below reads: interleave, channel count, model, offset; the eleven gains;
// memory size (1024 words), relay flag, resolution, minimum period (ns).
#define VELK_RECORD(interleave, channel_count, model, offset, gains, memory_k, relay, resolution, \
                    min_period_ns)                                                             \
  VELK_U16(0), 'K', 'X', 3, (interleave), (channel_count), VELK_UNPACK model, /* 0-11 */     \
      VELK_SAME11(offset), VELK_SAME11(offset),                             /* 12-55 */      \
      VELK_GAINS gains, VELK_GAINS gains,                                   /* 56-99 */      \
      VELK_U16(memory_k), 0, 0, 0, 0, 0, 0, 0, 0,                           /* 100-109 */    \
      (relay), 0, 0, (resolution), VELK_U16(min_period_ns), 3,              /* 110-116 */    \
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0                                       /* 117-127 */

constexpr uint8_t kLayoutCheck[] = {
    VELK_RECORD(0, 2, ('?', '?', '?', '?', '?'), 0, (0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), 0, 0, 8, 0)};
static_assert(sizeof(kLayoutCheck) == kNvrSize);

}  // namespace

// The oldest units were calibrated at nine ranges only: no gain at 10 V and
// 20 V.
const uint8_t default_nvr_old[128] = {VELK_RECORD(
    0, 2, ('?', '?', '?', '?', '?'), 2032,
    (20676, 18268, 17899, 18317, 17956, 17948, 18006, 17989, 17997, 0, 0),
    8, 0, 8, 50)};

const uint8_t default_nvr_relay[128] = {VELK_RECORD(
    0, 2, ('?', '?', '?', '?', '?'), 2048,
    (33947, 16973, 18851, 19562, 18030, 17779, 19120, 19120, 19555, 18022, 18030),
    8, 0, 8, 50)};

const uint8_t default_nvr_brisk[128] = {VELK_RECORD(
    1, 2, ('V', 'K', 'B', '?', '?'), 2064,
    (21626, 18227, 18359, 17793, 17793, 18156, 18563, 18022, 17668, 17104, 17104),
    32, 1, 8, 10)};

const uint8_t default_nvr_unified[128] = {VELK_RECORD(
    0, 2, ('V', 'K', 'U', '?', '?'), 2040,
    (22593, 19677, 18379, 18694, 18104, 17121, 19316, 19644, 17340, 17629, 17088),
    32, 1, 8, 10)};

const uint8_t default_nvr_pelk[128] = {VELK_RECORD(
    0, 2, ('V', 'P', '?', '?', '?'), 0,
    (20660, 20545, 17747, 17760, 17661, 17809, 17825, 17825, 17809, 17825, 17825),
    32, 1, 12, 800)};

const uint8_t default_nvr_pelk_hs[128] = {VELK_RECORD(
    0, 2, ('V', 'H', '?', '?', '?'), 0,
    (20660, 20545, 17747, 17760, 17661, 17809, 17825, 17825, 17809, 17825, 17825),
    32, 1, 12, 333)};

const uint8_t default_nvr_quad[128] = {VELK_RECORD(
    0, 4, ('V', 'Q', '?', '?', '?'), 0,
    (17498, 17399, 17727, 17743, 17645, 17789, 17809, 17809, 17789, 17809, 17809),
    32, 1, 12, 333)};

const uint8_t default_nvr_tarn[128] = {VELK_RECORD(
    0, 2, ('V', 'T', '?', '?', '?'), 0,
    (20627, 20144, 19365, 18628, 18776, 17871, 17842, 17825, 17871, 17842, 17825),
    32, 1, 16, 3000)};

#undef VELK_RECORD
#undef VELK_GAINS
#undef VELK_SAME11
#undef VELK_UNPACK
#undef VELK_U16

// Indexed by hardware version; versions below 5 are the oldest units, and
// version 12 is a unified unit.
const uint8_t* const default_nvr[13] = {
    default_nvr_old,   default_nvr_old,   default_nvr_old,     default_nvr_old,
    default_nvr_old,   default_nvr_relay, default_nvr_brisk,   default_nvr_unified,
    default_nvr_pelk,  default_nvr_tarn,  default_nvr_quad,    default_nvr_pelk_hs,
    default_nvr_unified,
};

}  // namespace velk
