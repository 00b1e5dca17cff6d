// The launcher starts programs from an argument vector: nothing a value holds
// is interpreted by a shell.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "services/seams.h"
#include "temp_dir.h"

TEST(Launcher, EachValueArrivesAsOneArgument) {
  TempDir dir;
  const std::string marker = dir / "X";
  std::vector<std::string> values = {"a b", "\"q\"", "$(touch " + marker + ")", "-x", "`touch " + marker + "`",
                                     "'",   ""};
  std::vector<std::string> argv = {"printf", "%s\\n"};
  argv.insert(argv.end(), values.begin(), values.end());
  std::string out;
  ASSERT_EQ(zc::CurrentLauncher().Run(argv, &out), 0);
  std::string expected;
  for (const auto& v : values) expected += v + "\n";
  EXPECT_EQ(out, expected);
  EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

TEST(Launcher, EnvironmentGoesToTheChildOnly) {
  std::string out;
  ASSERT_EQ(zc::CurrentLauncher().Run({"sh", "-c", "printf %s \"$ZC_SEAM_PROBE\""}, &out, {"ZC_SEAM_PROBE=child"}), 0);
  EXPECT_EQ(out, "child");
  EXPECT_EQ(getenv("ZC_SEAM_PROBE"), nullptr);
}

TEST(Launcher, MissingProgramIsAnError) {
  std::string out = "untouched";
  EXPECT_EQ(zc::CurrentLauncher().Run({"zc-no-such-program-here"}, &out), -1);
  EXPECT_FALSE(zc::CurrentLauncher().Start({"zc-no-such-program-here"}));
  EXPECT_FALSE(zc::CurrentLauncher().Start({}));
}
