// The one parser of the key a client takes from VELK_KEY (library and
// velkcap): decimal, above 0, within 32 bits, and nothing else.
#include <gtest/gtest.h>

#include <optional>

#include "velk_key.h"

namespace {

TEST(KeyParser, TakesOnlyAPositiveDecimalKey) {
  const struct {
    const char* text;
    std::optional<int32_t> key;
  } cases[] = {
      {"8976", 8976},       {"1", 1},           {"2147483647", 2147483647},
      {"007", 7},           {"0", std::nullopt}, {"-5", std::nullopt},
      {"", std::nullopt},   {"12x", std::nullopt}, {"0x10", std::nullopt},
      {" 12", 12},          {"12 ", std::nullopt}, {"2147483648", std::nullopt},
      {"99999999999999999999", std::nullopt},   {nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    EXPECT_EQ(velk::parse_key(c.text), c.key);
  }
}

}  // namespace
