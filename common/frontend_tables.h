// Constant tables of the analogue front end, as the microcontroller takes
// them: the channel-selection bits and, per range index (0 = 10 mV ... 10 =
// 20 V), the gain bits of each channel. The front-end word of one setting is
// the OR of one channel-mode entry and one entry of each gain table.
//
// Channel-mode entries use word bits 11 and 12. Channel A entries use bits
// 0, 3, 4, 15 and 29 (tarn: 13, 14, 15 and 29), channel B entries bits 1, 2,
// 13, 14 and 16 (tarn: 0, 1, 2 and 16); within one variant no two tables
// share a bit. Data only: shared by the daemon and the simulated unit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velk {

inline constexpr std::size_t kRangeCount = 11;
inline constexpr std::size_t kChannelModeCount = 3;  // 0 A, 1 B, 2 both

inline constexpr uint32_t channel_modes_other[kChannelModeCount] = {0x1800, 0x0000, 0x1000};
inline constexpr uint32_t channel_modes_brisk[kChannelModeCount] = {0x1000, 0x0800, 0x1800};
inline constexpr uint32_t channel_modes_unified[kChannelModeCount] = {0x1000, 0x0800, 0x1800};

inline constexpr uint16_t cha_gain_settings[kRangeCount] = {
    0x0000, 0x0000, 0x0000, 0x0010, 0x0011, 0x0018, 0x0019, 0x0009, 0x8019, 0x8009, 0x8008};
inline constexpr uint16_t chb_gain_settings[kRangeCount] = {
    0x2004, 0x2004, 0x2004, 0x2002, 0x4002, 0x2000, 0x4000, 0x4006, 0x0000, 0x0006, 0x6006};

inline constexpr uint32_t relay_cha_gain_settings[kRangeCount] = {
    0x00000000, 0x00000000, 0x00000011, 0x00000019, 0x00008019, 0x00000009,
    0x20008011, 0x20008010, 0x20000009, 0x20008009, 0x20008008};
inline constexpr uint32_t relay_chb_gain_settings[kRangeCount] = {
    0x00000000, 0x00000000, 0x00014002, 0x00014000, 0x00010000, 0x00014006,
    0x00000002, 0x00006002, 0x00004006, 0x00000006, 0x00006006};

inline constexpr uint32_t brisk_cha_gain_settings[kRangeCount] = {
    0x00000000, 0x00000010, 0x00000019, 0x00008019, 0x00008018, 0x20000000,
    0x20000011, 0x20008011, 0x20000009, 0x20008009, 0x20008008};
inline constexpr uint32_t brisk_chb_gain_settings[kRangeCount] = {
    0x00012004, 0x00012002, 0x00014000, 0x00010000, 0x00016000, 0x00002004,
    0x00004002, 0x00000002, 0x00004006, 0x00000006, 0x00006006};

inline constexpr uint32_t unified_cha_gain_settings[kRangeCount] = {
    0x00000000, 0x00000010, 0x00000019, 0x00008019, 0x00008018, 0x00008008,
    0x20000011, 0x20008011, 0x20000009, 0x20008009, 0x20008008};
inline constexpr uint32_t unified_chb_gain_settings[kRangeCount] = {
    0x00012004, 0x00012002, 0x00014000, 0x00010000, 0x00016000, 0x00016006,
    0x00004002, 0x00000002, 0x00004006, 0x00000006, 0x00006006};

inline constexpr uint32_t pelk_cha_gain_settings[kRangeCount] = {
    0x00000000, 0x00000001, 0x00000010, 0x00000018, 0x00000019, 0x00008011,
    0x00008019, 0x00008018, 0x20008011, 0x20008019, 0x20008018};
inline constexpr uint32_t pelk_chb_gain_settings[kRangeCount] = {
    0x00012004, 0x00014004, 0x00012002, 0x00012000, 0x00014000, 0x00010002,
    0x00010000, 0x00016000, 0x00000002, 0x00000000, 0x00006000};

inline constexpr uint32_t tarn_cha_gain_settings[kRangeCount] = {
    0x0000C000, 0x0000E000, 0x00008000, 0x0000A000, 0x00002000, 0x00004000,
    0x00000000, 0x00006000, 0x20004000, 0x20000000, 0x20006000};
inline constexpr uint32_t tarn_chb_gain_settings[kRangeCount] = {
    0x00010005, 0x00010007, 0x00010004, 0x00010006, 0x00010002, 0x00010001,
    0x00010000, 0x00010003, 0x00000001, 0x00000000, 0x00000003};

}  // namespace velk
