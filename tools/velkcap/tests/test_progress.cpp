// The progress bar of a long capture.
#include <gtest/gtest.h>

#include "progress.h"

namespace velkcap {
namespace {

TEST(VelkcapProgress, BarShowsShareAndTimeLeftThenTheWaitForTheTrigger) {
  EXPECT_EQ(progress_line(1.0, 4.0, 8), "[##......]  25%  3.0 s left");
  EXPECT_EQ(progress_line(4.0, 4.0, 8), "[########] 100%  0.0 s left");
  EXPECT_EQ(progress_line(6.5, 4.0, 8), "waiting for the trigger  6.5 s");
}

}  // namespace
}  // namespace velkcap
