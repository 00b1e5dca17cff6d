// Printing through the spooler's commands, against fake "lpstat" and "lp"
// placed first on PATH: the default printer from "lpstat -d", the printer
// choice, and the argument vector "lp" receives (recorded NUL-separated, so
// every argument is seen exactly as it arrived).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "log_capture.h"
#include "services/printing.h"
#include "services/seams.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace printing_test {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  chmod(path.c_str(), mode);
}

std::vector<std::string> SplitNul(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t end = text.find('\0'); end != std::string::npos; end = text.find('\0', start)) {
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

class Printing : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    bin_ = dir_ / "bin";
    records_ = dir_ / "records";
    fs::create_directories(bin_);
    fs::create_directories(records_);
    const char* path = std::getenv("PATH");
    savedPath_ = path != nullptr ? path : "/usr/bin:/bin";
    // Only the fakes and the shell's own tools: never a real spooler.
    setenv("PATH", (bin_ + ":/usr/bin:/bin").c_str(), 1);
    setenv("ZC_FAKE_RECORDS", records_.c_str(), 1);
    zc::SetLauncher(nullptr);
  }
  void TearDown() override {
    setenv("PATH", savedPath_.c_str(), 1);
    unsetenv("ZC_FAKE_RECORDS");
  }

  // A fake that records its arguments (NUL after each) and LC_ALL, prints
  // `output` and ends with `status`.
  void Fake(const std::string& name, const std::string& output = "", int status = 0) {
    WriteFile(bin_ + "/" + name + ".out", output);
    WriteFile(bin_ + "/" + name,
              "#!/bin/sh\n"
              "r=\"$ZC_FAKE_RECORDS/" +
                  name +
                  "\"\n"
                  "printf '%s\\0' \"$@\" > \"$r.argv\"\n"
                  "printf '%s' \"${LC_ALL-<unset>}\" > \"$r.lcall\"\n"
                  "cat '" +
                  bin_ + "/" + name +
                  ".out'\n"
                  "exit " +
                  std::to_string(status) + "\n",
              0755);
  }
  void Remove(const std::string& name) { fs::remove(bin_ + "/" + name); }
  bool Recorded(const std::string& name) { return fs::exists(records_ + "/" + name + ".argv"); }
  std::vector<std::string> Arguments(const std::string& name) {
    return SplitNul(ReadAll(records_ + "/" + name + ".argv"));
  }
  std::string LcAll(const std::string& name) { return ReadAll(records_ + "/" + name + ".lcall"); }
  void ClearRecords() {
    fs::remove_all(records_);
    fs::create_directories(records_);
  }

  TempDir dir_{"zc_printing_"};
  std::string bin_, records_, savedPath_;
};

TEST(DefaultPrinter, ParsedFromTheAnswerOfLpstat) {
  struct Row {
    const char* name;
    std::string output, expected;
  };
  const Row rows[] = {
      {"the print system's line", "system default destination: Office_Laser\n", "Office_Laser"},
      {"no default", "no system default destination\n", ""},
      {"nothing", "", ""},
      {"two colons: the text between, blanks kept", "dest: Office Laser :x\n", " Office Laser "},
      {"a later line replaces an earlier one", "a:first:b\nsystem default destination: second\n", "second"},
      {"other lines with one colon name nothing", "printer: alpha\nlpstat: error\n", ""},
      {"three colons name nothing", "a:b:c:d\n", ""},
      {"CRLF", "system default destination: eps\r\n", "eps"},
      {"no line feed at the end", "x:y:z", "y"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(zc::ParseDefaultPrinter(r.output), r.expected);
  }
}

TEST(PrinterChoice, EntriesAndTheSelectedOne) {
  struct Row {
    const char* name;
    std::string names, defaultPrinter;
    std::vector<std::string> entries;
    int selected;
  };
  const Row rows[] = {
      {"default in the list", "alpha,beta,gamma", "beta", {"alpha", "beta", "gamma"}, 1},
      {"default not in the list: the first", "alpha,beta", "delta", {"alpha", "beta"}, 0},
      {"no default: the first", "alpha,beta", "", {"alpha", "beta"}, 0},
      {"the later equal entry wins", "beta,alpha,beta", "beta", {"beta", "alpha", "beta"}, 2},
      {"no printers: one empty entry", "", "", {""}, 0},
      {"a default must match exactly", "Beta,beta ", "beta", {"Beta", "beta "}, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const zc::PrinterChoices c = zc::PrinterChoicesFrom(r.names, r.defaultPrinter);
    EXPECT_EQ(c.entries, r.entries);
    EXPECT_EQ(c.selected, r.selected);
  }
}

TEST_F(Printing, DefaultAndListComeFromLpstatInTheCLocale) {
  Fake("lpstat",
       "printer alpha is idle.  enabled since Mon Jan  1 10:00:00 2024\n"
       "printer \"beta\" is idle.  enabled since Mon Jan  1 10:00:00 2024\n"
       "system default destination: beta\n");
  LogCapture log;
  const zc::PrinterChoices c = zc::SystemPrinterChoices();
  // Quotes are removed from the names before they are compared.
  EXPECT_EQ(c.entries, (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(c.selected, 1);
  EXPECT_EQ(LcAll("lpstat"), "C");
  EXPECT_EQ(log.Count("INFO: Default printer: beta"), 1) << log.Text();
  EXPECT_EQ(log.Count("INFO: List of printers: alpha,beta"), 1) << log.Text();
}

TEST_F(Printing, WithoutLpstatThereIsNoPrinterAndNoDefault) {
  Remove("lpstat");
  LogCapture log;
  EXPECT_EQ(zc::GetDefaultPrinter(), "");
  const zc::PrinterChoices c = zc::SystemPrinterChoices();
  EXPECT_EQ(c.entries, std::vector<std::string>{""});
  EXPECT_EQ(c.selected, 0);
  EXPECT_GE(log.Count("lpstat -d could not be run"), 1) << log.Text();
}

TEST_F(Printing, LpGetsPrinterAndFileAsSingleArgumentsAfterTheOptions) {
  Fake("lp", "request id is x-1 (1 file(s))\n");
  const std::string doc = dir_ / "folder/Rechnung Mai.pdf";
  const std::string hostile = dir_ / "folder/../-d evil \"q\" 'x' $(touch marker).pdf";
  struct Row {
    const char* name;
    std::string file, printer;
    std::vector<std::string> arguments;
  };
  const Row rows[] = {
      {"no printer: the default destination", doc, "", {"--", doc}},
      {"\"default\" is the default destination", doc, "default", {"--", doc}},
      {"a printer with blanks", doc, "Office Laser 2", {"-d", "Office Laser 2", "--", doc}},
      {"a printer with quotes", doc, "He said \"hi\" 'x'", {"-d", "He said \"hi\" 'x'", "--", doc}},
      {"a printer that looks like an option", doc, "-h evil.example", {"-d", "-h evil.example", "--", doc}},
      {"a file name with ../, quotes and blanks", hostile, "Office", {"-d", "Office", "--", hostile}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ClearRecords();
    LogCapture log;
    zc::PrintFileLp(r.file, r.printer);
    ASSERT_TRUE(Recorded("lp"));
    EXPECT_EQ(Arguments("lp"), r.arguments);
    EXPECT_EQ(log.Count("INFO: Calling: [lp] Params: ["), 1) << log.Text();
    EXPECT_EQ(log.Count("WARN: "), 0) << log.Text();
  }
  EXPECT_FALSE(fs::exists(fs::current_path() / "marker"));
}

TEST_F(Printing, AFailingOrMissingLpIsLoggedOnly) {
  struct Row {
    const char* name;
    bool present;
    std::string expected;
  };
  const Row rows[] = {
      {"lp ends with an error", true, "WARN: lp ended with status 1."},
      {"lp is missing", false, "WARN: lp could not be run."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.present)
      Fake("lp", "lp: Error - No default destination.\n", 1);
    else
      Remove("lp");
    LogCapture log;
    zc::PrintFileLp(dir_ / "a.pdf", "");
    EXPECT_EQ(log.Count(r.expected), 1) << log.Text();
  }
}

}  // namespace
}  // namespace printing_test
