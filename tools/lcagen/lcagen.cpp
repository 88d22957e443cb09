// Writes placeholders for the logic array's eight configuration images as
// C++ tables: images of the right format (lca_format.h) whose bits only the
// simulated unit understands. They are no configuration data of a real
// unit's logic array, and the daemon sends them to the simulated unit only.
//
// For every patch group the image reserves a field of stream bits (see
// lca_layout.h) and each setting's patch list writes that setting's code
// into it. The group's remaining patches, which its patch count calls for,
// flip bits of their own that no other list touches: they stand for the
// routing and look-up-table bits that a setting changes in the real design
// and that nothing reads back. The base around the fields is a fixed
// pseudo-random fill behind the common header and the design byte.
//
// The output depends on nothing but this file, lca_format.h and
// lca_layout.h, so every build produces the same tables.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "lca_layout.h"

namespace {

namespace L = velk::lca_layout;
namespace F = velk::lca_format;

constexpr unsigned kStreamBits = L::kStreamBytes * 8;
// Coprime to kStreamBits (2^4 * 3^2 * 103): stepping by it visits every bit.
constexpr unsigned kStride = 7919;

struct Patch {
  unsigned bit;  // stream bit, shift order
  bool value;
};

uint16_t patch_word(const Patch& p) {
  const unsigned byte = p.bit / 8;
  const unsigned n = 7 - p.bit % 8;
  return static_cast<uint16_t>(byte << 4 | n << 1 | (p.value ? 1u : 0u));
}

unsigned field_bit(const L::Group& g, unsigned j) { return g.field_byte * 8 + j; }

bool code_bit(unsigned code, unsigned width, unsigned j) { return (code >> (width - 1 - j)) & 1u; }

class Builder {
 public:
  explicit Builder(unsigned index)
      : f_(F::kFormats[index]), im_(L::kImages[index]), used_(kStreamBits, false) {}

  bool build(std::vector<uint16_t>& out, std::string& error) {
    std::array<uint8_t, L::kStreamBytes> base{};
    fill_base(base);

    const unsigned n = f_.groups;
    std::vector<std::vector<std::vector<Patch>>> lists(n);
    for (unsigned g = 0; g < n; ++g)
      if (!group_lists(g, lists[g], error)) return false;

    out.assign(1 + n, 0);
    out[0] = static_cast<uint16_t>(n);
    for (unsigned k = 0; k < L::kStreamBytes; k += 2)
      out.push_back(static_cast<uint16_t>(base[k] | base[k + 1] << 8));
    for (unsigned g = 0; g < n; ++g) {
      std::vector<uint16_t> table;
      for (const auto& list : lists[g]) {
        table.push_back(static_cast<uint16_t>(out.size()));
        out.push_back(static_cast<uint16_t>(list.size()));
        for (const Patch& p : list) out.push_back(patch_word(p));
      }
      out[1 + g] = static_cast<uint16_t>(out.size());
      out.insert(out.end(), table.begin(), table.end());
    }
    if (out.size() * 2 != f_.bytes) {
      error = std::string(f_.name) + ": " + std::to_string(out.size() * 2) + " bytes, want " +
              std::to_string(f_.bytes);
      return false;
    }
    return true;
  }

 private:
  void set_bit(std::array<uint8_t, L::kStreamBytes>& s, unsigned bit, bool v) {
    const uint8_t mask = static_cast<uint8_t>(0x80u >> (bit % 8));
    if (v)
      s[bit / 8] |= mask;
    else
      s[bit / 8] &= static_cast<uint8_t>(~mask);
  }

  void fill_base(std::array<uint8_t, L::kStreamBytes>& s) {
    uint32_t x = 0x9E3779B9u ^ (static_cast<uint32_t>(im_.design) * 0x01000193u);
    for (auto& b : s) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      b = static_cast<uint8_t>(x >> 11);
    }
    for (unsigned k = 0; k < sizeof L::kHeader; ++k) s[k] = L::kHeader[k];
    s[L::kDesignByte] = im_.design;
    for (unsigned bit = 0; bit < (L::kDesignByte + 1) * 8; ++bit) used_[bit] = true;

    for (unsigned g = 0; g < f_.groups; ++g) {
      const L::Group& gr = im_.groups[g];
      for (unsigned j = 0; j < gr.width; ++j) {
        const bool v = gr.encoding == L::Encoding::kBinary && code_bit(gr.base_setting, gr.width, j);
        set_bit(s, field_bit(gr, j), v);
        used_[field_bit(gr, j)] = true;
      }
    }
    // The shared run mirrors the direction field it starts with.
    for (unsigned j = 1; j < im_.shared_width; ++j) {
      const unsigned bit = im_.shared_byte * 8 + j;
      set_bit(s, bit, (s[im_.shared_byte] & 0x80) != 0);
      used_[bit] = true;
    }
    base_ = s;
    next_ = (im_.design * 811u) % kStreamBits;
  }

  unsigned fresh_bit() {
    for (;;) {
      next_ = (next_ + kStride) % kStreamBits;
      if (!used_[next_]) {
        used_[next_] = true;
        return next_;
      }
    }
  }

  bool base_value(unsigned bit) const { return (base_[bit / 8] >> (7 - bit % 8)) & 1u; }

  // The patches that put setting s into the group's field.
  std::vector<Patch> field_patches(unsigned g, unsigned s, bool full) const {
    const L::Group& gr = im_.groups[g];
    std::vector<Patch> p;
    if (gr.encoding == L::Encoding::kOneHot) {
      p.push_back({field_bit(gr, s), true});
      return p;
    }
    for (unsigned j = 0; j < gr.width; ++j) {
      const bool v = code_bit(s, gr.width, j);
      if (full || v != code_bit(gr.base_setting, gr.width, j)) p.push_back({field_bit(gr, j), v});
    }
    const bool shared_direction = im_.shared_width > 0 && gr.field_byte == im_.shared_byte;
    if (shared_direction)
      for (unsigned j = 1; j < im_.shared_width; ++j)
        p.push_back({im_.shared_byte * 8 + j, code_bit(s, gr.width, 0)});
    if (g == 0 && s == 0)
      for (unsigned j = 0; j < im_.shared_width; ++j) p.push_back({im_.shared_byte * 8 + j, false});
    return p;
  }

  bool group_lists(unsigned g, std::vector<std::vector<Patch>>& lists, std::string& error) {
    const L::Group& gr = im_.groups[g];
    auto empty = [&](unsigned s) { return s < 8 && ((gr.empty_settings >> s) & 1u) != 0; };

    // Write every field bit where the count allows it, so that a list does
    // not depend on the base; otherwise only the bits that differ from it.
    bool full = true;
    for (int pass = 0; pass < 2; ++pass) {
      lists.assign(f_.settings[g], {});
      unsigned required = 0;
      for (unsigned s = 0; s < f_.settings[g]; ++s) {
        if (empty(s)) continue;
        lists[s] = field_patches(g, s, full);
        required += static_cast<unsigned>(lists[s].size());
      }
      if (required <= f_.patches[g]) break;
      if (!full) {
        error = std::string(f_.name) + " group " + std::to_string(g) + ": field needs " +
                std::to_string(required) + " patches, count is " + std::to_string(f_.patches[g]);
        return false;
      }
      full = false;
    }

    unsigned required = 0, open = 0;
    for (unsigned s = 0; s < f_.settings[g]; ++s) {
      required += static_cast<unsigned>(lists[s].size());
      if (!empty(s)) ++open;
    }
    if (open == 0 && required != f_.patches[g]) {
      error = std::string(f_.name) + " group " + std::to_string(g) + ": no list can take patches";
      return false;
    }
    unsigned filler = f_.patches[g] - required;
    for (unsigned s = 0, k = 0; s < f_.settings[g] && open > 0; ++s) {
      if (empty(s)) continue;
      const unsigned share = filler / open + (k < filler % open ? 1u : 0u);
      ++k;
      for (unsigned i = 0; i < share; ++i) {
        const unsigned bit = fresh_bit();
        lists[s].push_back({bit, !base_value(bit)});
      }
    }
    return true;
  }

  const F::Format& f_;
  const L::Image& im_;
  std::vector<bool> used_;
  std::array<uint8_t, L::kStreamBytes> base_{};
  unsigned next_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.cpp\n", argv[0]);
    return 2;
  }
  std::string text =
      "// Placeholders generated by tools/lcagen from common/lca_layout.h; do not edit.\n"
      "#include \"images/images.h\"\n\nnamespace velk {\n";
  for (unsigned index = 0; index < F::kImageCount; ++index) {
    std::vector<uint16_t> words;
    std::string error;
    if (!Builder(index).build(words, error)) {
      std::fprintf(stderr, "lcagen: %s\n", error.c_str());
      return 1;
    }
    text += "\nconst uint16_t " + std::string(F::kFormats[index].name) + "[" + std::to_string(words.size()) +
            "] = {";
    for (std::size_t i = 0; i < words.size(); ++i) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%s0x%04X,", i % 12 == 0 ? "\n    " : " ", words[i]);
      text += buf;
    }
    text += "\n};\n";
  }
  text += "\n}  // namespace velk\n";

  const std::string tmp = std::string(argv[1]) + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "lcagen: cannot write %s\n", tmp.c_str());
    return 1;
  }
  if (std::rename(tmp.c_str(), argv[1]) != 0) {
    std::fprintf(stderr, "lcagen: cannot rename to %s\n", argv[1]);
    return 1;
  }
  return 0;
}
