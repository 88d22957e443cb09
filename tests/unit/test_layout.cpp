#include <gtest/gtest.h>

#include "velk_block.h"

// The layout itself is fixed by static_asserts in the header; this checks
// the command-word hand-over round-trips through a real block.
TEST(ControlBlock, CommandWordRoundTrips) {
  velk::ControlBlock cb{};
  velk::store_command(cb, velk::kCmdIdle);
  EXPECT_EQ(velk::load_command(cb), velk::kCmdIdle);
  EXPECT_EQ(sizeof(velk::Segment), 131348u);
}
