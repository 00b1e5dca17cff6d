// On a virtual display of its own: the program's check of the named
// displays finds the X display that answers.
#include <gtest/gtest.h>

#include "app/window_loader.h"

namespace display_check_test {
namespace {

TEST(DisplayCheck, TheVirtualDisplayAnswers) {
  const zc::DisplayCheck& check = zc::CheckDisplays();
  EXPECT_TRUE(check.x);
  EXPECT_TRUE(zc::HasDisplay());
  EXPECT_EQ(check.unreachable, "");
}

}  // namespace
}  // namespace display_check_test
