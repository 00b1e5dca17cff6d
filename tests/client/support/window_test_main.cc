// The main of the window test programs: GoogleTest's, and then the tests'
// QApplication ends before the process exits (support/application_end.h).
#include <gtest/gtest.h>

#include "support/window_test_env.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  zc_test::EndTestApplication();
  return result;
}
