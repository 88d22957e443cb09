#include "builders.h"

#include <bit>

#include "image_set.h"
#include "link/hw_version.h"

namespace velk {

// An image's words are little-endian in its files and in the format, and
// their byte view in memory is the stream: that holds on a little-endian
// machine only.
static_assert(std::endian::native == std::endian::little);

namespace {

using Image = std::span<const uint16_t>;

// The words of an image the driver may use, or an empty span.
Image image_of(Driver& d, lca_format::ImageIndex index) {
  const ConfigImage* image = usable_image(d, index);
  return image != nullptr ? Image(image->words) : Image();
}

uint16_t inverted(uint8_t direction) { return direction == 0 ? 1 : 0; }

uint16_t timebase_setting(uint16_t k, uint8_t lca_timebase) {
  return static_cast<uint16_t>(k - lca_timebase);
}

}  // namespace

void copy_memory(void* destination, const void* source, int32_t count) {
  auto* d = static_cast<unsigned char*>(destination);
  const auto* s = static_cast<const unsigned char*>(source);
  for (int32_t i = 0; i < count; ++i) d[i] = s[i];
}

void apply_new_base(uint8_t* stream, Image image) {
  if (image.empty()) return;
  const std::size_t n = image[0];
  if (lca_format::first_list_word(static_cast<unsigned>(n)) > image.size()) return;
  copy_memory(stream, reinterpret_cast<const uint8_t*>(image.data()) + 2 * n + 2, kLcaStreamBytes);
}

// The setting selects an entry of the group's table; the table has one
// entry per setting and ends where the next group's first patch list (its
// setting 0's) begins. A group the image does not have changes nothing; a
// setting beyond the group's last takes the last, so that a stale or hostile
// control block still yields a stream of the image's own settings.
void apply_new_patches(uint8_t* stream, Image image, uint16_t group, uint16_t setting) {
  const std::size_t words = image.size();
  if (words == 0) return;
  const std::size_t n = image[0];
  if (group >= n || lca_format::first_list_word(static_cast<unsigned>(n)) > words) return;

  const std::size_t table = image[group + 1];
  std::size_t end = words;
  if (group + 1u < n) {
    const std::size_t next_table = image[group + 2];
    if (next_table >= words) return;
    end = image[next_table];
  }
  if (table >= end || end > words) return;
  const std::size_t settings = end - table;
  const std::size_t s = setting < settings ? setting : settings - 1;

  const std::size_t list = image[table + s];
  if (list >= words) return;
  const std::size_t count = image[list];
  if (count > words - list - 1) return;
  for (std::size_t i = 1; i <= count; ++i) {
    const uint16_t word = image[list + i];
    const unsigned byte = word >> 4;
    if (byte >= kLcaStreamBytes) continue;
    const uint8_t mask = static_cast<uint8_t>(1u << ((word >> 1) & 7u));
    if (word & 1u)
      stream[byte] = static_cast<uint8_t>(stream[byte] | mask);
    else
      stream[byte] = static_cast<uint8_t>(stream[byte] & ~mask);
  }
}

// Each builder reads every control-block field it needs once: the block is
// shared with client processes and may change under us.

bool make_lca_program_default(Driver& d, uint8_t* stream) {
  const uint8_t mux = d.cb.mux;
  const uint8_t tb = d.cb.lca_timebase;
  const uint8_t trigger = d.cb.lca_trigger_channel;
  const uint16_t delay = d.cb.lca_delay_count;
  const uint8_t direction = d.cb.lca_trigger_direction;

  const Image image = image_of(d, mux != 0 ? lca_format::kWithmux : lca_format::kNomux);
  if (image.empty()) return false;
  apply_new_base(stream, image);
  apply_new_patches(stream, image, 0, timebase_setting(mux != 0 ? 19 : 18, tb));
  apply_new_patches(stream, image, 1, trigger);
  apply_new_patches(stream, image, 2, delay);
  // After the timebase: on NOMUX, timebase setting 0 clears bits that
  // direction 1 sets.
  apply_new_patches(stream, image, 3, direction);
  return true;
}

bool make_lca_program_unified(Driver& d, uint8_t* stream) {
  const uint8_t mux = d.cb.mux;
  const uint8_t tb = d.cb.lca_timebase;
  const uint8_t trigger = d.cb.lca_trigger_channel;
  const uint16_t delay = d.cb.lca_delay_count;
  const uint8_t direction = d.cb.lca_trigger_direction;

  if (tb <= 4) {
    const Image fast = image_of(d, lca_format::kFast);
    if (fast.empty()) return false;
    apply_new_base(stream, fast);
    if (mux == 0) apply_new_patches(stream, fast, 3, 2);
    apply_new_patches(stream, fast, 0, timebase_setting(7, tb));
    apply_new_patches(stream, fast, 1, trigger);
    apply_new_patches(stream, fast, 2, delay);
    apply_new_patches(stream, fast, 3, inverted(direction));
  } else {
    const Image slow = image_of(d, lca_format::kSlow);
    if (slow.empty()) return false;
    apply_new_base(stream, slow);
    if (mux == 0) apply_new_patches(stream, slow, 1, 2);
    apply_new_patches(stream, slow, 0, timebase_setting(21, tb));
    apply_new_patches(stream, slow, 3, trigger);
    apply_new_patches(stream, slow, 2, delay);
    apply_new_patches(stream, slow, 1, inverted(direction));
  }
  return true;
}

namespace {

// The two-channel 12- and 16-bit designs share one order; they differ in
// the image, the timebase constant, the setting that two words per sample
// select in the channel-mode group, the trigger setting for a single word
// per sample, and whether the direction is inverted.
struct WideDesign {
  lca_format::ImageIndex image;
  uint16_t timebase_k;
  uint16_t two_word_mode;
  uint16_t single_word_trigger;
  bool invert_direction;
};

bool make_lca_program_wide(Driver& d, uint8_t* stream, const WideDesign& w) {
  const uint8_t words_per_sample = d.cb.words_per_sample;
  const uint8_t channels = d.cb.channels;
  const uint8_t tb = d.cb.lca_timebase;
  const uint8_t trigger = d.cb.lca_trigger_channel;
  const uint16_t delay = d.cb.lca_delay_count;
  const uint8_t direction = d.cb.lca_trigger_direction;

  const Image image = image_of(d, w.image);
  if (image.empty()) return false;
  apply_new_base(stream, image);
  apply_new_patches(stream, image, 2, words_per_sample == 2 ? w.two_word_mode : channels);
  const uint16_t trigger_setting =
      words_per_sample == 2 ? trigger : (trigger == 2 ? 2 : w.single_word_trigger);
  apply_new_patches(stream, image, 1, trigger_setting);
  apply_new_patches(stream, image, 3, delay);
  apply_new_patches(stream, image, 4, w.invert_direction ? inverted(direction) : direction);
  apply_new_patches(stream, image, 0, timebase_setting(w.timebase_k, tb));
  return true;
}

}  // namespace

bool make_lca_program_pelk(Driver& d, uint8_t* stream) {
  return make_lca_program_wide(d, stream, {lca_format::kPelk, 17, 2, 3, true});
}

bool make_lca_program_pelk_hs(Driver& d, uint8_t* stream) {
  return make_lca_program_wide(d, stream, {lca_format::kPelkhs, 19, 3, 4, true});
}

bool make_lca_program_tarn(Driver& d, uint8_t* stream) {
  return make_lca_program_wide(d, stream, {lca_format::kTarn, 14, 2, 3, false});
}

bool make_lca_program_quad(Driver& d, uint8_t* stream) {
  const uint8_t tb = d.cb.lca_timebase;
  const uint8_t trigger = d.cb.lca_trigger_channel;
  const uint16_t delay = d.cb.lca_delay_count;
  const uint8_t direction = d.cb.lca_trigger_direction;

  const Image quad = image_of(d, lca_format::kQuad);
  if (quad.empty()) return false;
  apply_new_base(stream, quad);
  apply_new_patches(stream, quad, 1, trigger);
  apply_new_patches(stream, quad, 2, delay);
  apply_new_patches(stream, quad, 3, inverted(direction));
  apply_new_patches(stream, quad, 0, timebase_setting(19, tb));
  return true;
}

bool make_lca_program(Driver& d, uint8_t* stream) {
  return hw_info(d.cb.hw_version).lca.build(d, stream);
}

}  // namespace velk
