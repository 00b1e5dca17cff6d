#include "common/process.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace zf {
namespace process_test {
namespace {

namespace fs = std::filesystem;

class RunProgram : public ::testing::Test {
 protected:
  // A small program that writes its argument count, then each argument on a line.
  std::string Script(const std::string& name, const std::string& body) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0700);
    return path;
  }

  TempDir folder_{"zf_proc_test_"};
  const std::string dir_ = folder_.path();
};

TEST_F(RunProgram, HostileArgumentsArriveWholeAndRunNothing) {
  const std::string echoArgs = Script("args", "echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done");
  const std::vector<std::string> hostile = {
      "$(touch x)", "`touch y`", "a b  c", "\"q'uote", "; touch z", "-n", "",
  };
  for (const std::string& arg : hostile) {
    SCOPED_TRACE(arg);
    EXPECT_EQ(RunProgramOutput(echoArgs, std::vector<std::string>{arg}, dir_, "\n", true), "1\n" + arg + "\n");
  }
  // The one-text form splits at blanks and groups with quotes, nothing else.
  EXPECT_EQ(RunProgramOutput(echoArgs, std::string_view("-b \"my $(touch x) file.pdf\"  ;touch"), dir_, "|", true),
            "3|-b|my $(touch x) file.pdf|;touch|");
  for (const char* name : {"x", "y", "z", "touch"}) EXPECT_FALSE(fs::exists(dir_ + "/" + name)) << name;
}

TEST_F(RunProgram, SeparatorFollowsEachLineNotEachRead) {
  const std::string chunks = Script("chunks", "printf 'ab'; sleep 0.1; printf 'c\\nd'; sleep 0.1; printf 'e\\n\\nf'");
  EXPECT_EQ(RunProgramOutput(chunks, std::vector<std::string>{}, "", ";", false), "abc;de;;f;");
  EXPECT_EQ(RunProgramOutput(chunks, std::vector<std::string>{}, "", "", false), "abcdef");
  // Line ends other than the line feed stay.
  EXPECT_EQ(RunProgramOutput("printf", std::vector<std::string>{"a\r\nb\r\n"}, "", "\n", true), "a\r\nb\r\n");
}

TEST_F(RunProgram, DecodesUtf8OrOneCharacterPerByte) {
  EXPECT_EQ(RunProgramOutput("printf", std::vector<std::string>{"\xC3\xA9t\xC3\xA9"}, "", "", true),
            "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(RunProgramOutput("printf", std::vector<std::string>{"\\351t\\351"}, "", "", true), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(RunProgramOutput("printf", std::vector<std::string>{"a\\000b"}, "", "", true), std::string("a\0b", 3));
}

TEST_F(RunProgram, WorkingFolderAndFailures) {
  std::error_code ec;
  const std::string real = fs::canonical(dir_, ec).string();
  EXPECT_EQ(RunProgramOutput("pwd", std::vector<std::string>{}, dir_, "\n", true), real + "\n");
  // Each failure gives the empty text; none throws or hangs.
  EXPECT_EQ(RunProgramOutput("pwd", std::vector<std::string>{}, dir_ + "/missing", "\n", true), "");
  EXPECT_EQ(RunProgramOutput("zf-no-such-program", std::vector<std::string>{}, "", "\n", true), "");
  EXPECT_EQ(RunProgramOutput(dir_, std::vector<std::string>{}, "", "\n", true), "");  // a folder
  EXPECT_EQ(RunProgramOutput("", std::vector<std::string>{}, "", "\n", true), "");
  EXPECT_EQ(RunProgramOutput(std::string("pw\0d", 4), std::vector<std::string>{}, "", "\n", true), "");
  EXPECT_EQ(RunProgramOutput("true", std::vector<std::string>{}, "", "\n", true), "");
  EXPECT_EQ(RunProgramOutput("false", std::vector<std::string>{}, "", "\n", true), "");
  const std::string noExec = dir_ + "/noexec";
  std::ofstream(noExec) << "#!/bin/sh\necho hi\n";
  chmod(noExec.c_str(), 0600);
  EXPECT_EQ(RunProgramOutput(noExec, std::vector<std::string>{}, "", "\n", true), "");
}

TEST_F(RunProgram, ReturnsWhenTheProgramEndsEvenIfAChildKeepsThePipe) {
  const std::string bg = Script("bg", "sleep 3 & echo started");
  EXPECT_EQ(RunProgramOutput(bg, std::vector<std::string>{}, "", "\n", true), "started\n");
}

TEST_F(RunProgram, LargeOutputIsReadWhole) {
  const std::string big = Script("big", "head -c 1000000 /dev/zero | tr '\\0' 'a'; echo; echo end");
  const std::string out = RunProgramOutput(big, std::vector<std::string>{}, "", "\n", true);
  EXPECT_EQ(out, std::string(1000000, 'a') + "\nend\n");
}

TEST(SplitProgramArguments, BlanksAndQuotes) {
  struct Case {
    std::string in;
    std::vector<std::string> out;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"a  b", {"a", "b"}},
      {"\"a b\" c", {"a b", "c"}},
      {"x\"y z\"w", {"xy zw"}},
      {"\"\"", {""}},
      {"-q=MX example.org.", {"-q=MX", "example.org."}},
      {"\"open", {"open"}},
      {"a\tb", {"a\tb"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(SplitProgramArguments(c.in), c.out);
  }
}

TEST(SystemInformation, NamesAreNeverEmpty) {
  const std::string host = GetComputerName();
  EXPECT_FALSE(host.empty());
  EXPECT_NE(host.front(), ' ');
  EXPECT_NE(host.back(), ' ');
  EXPECT_FALSE(GetUserName().empty());
}

}  // namespace
}  // namespace process_test
}  // namespace zf
