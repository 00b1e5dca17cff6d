// File requester filters as Qt reads them.
#include <gtest/gtest.h>

#include "ui/qt_dialogs.h"

TEST(QtFileFilter, TurnsLabelPatternPairsIntoQtFilters) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"zovafy files|*.zgf", "zovafy files (*.zgf)"},
      // "*.*" would hide names without a dot on Linux.
      {"zovafy files|*.zgf|All files|*.*", "zovafy files (*.zgf);;All files (*)"},
      {"Pictures|*.png;*.jpg", "Pictures (*.png *.jpg)"},
      {"", ""},
      {"label without pattern", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(zc::QtFileFilter(c.in).toStdString(), c.out) << c.in;
}
