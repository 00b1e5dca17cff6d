// Damaged and hostile PDF files, read from disk as the SDK reads them: each
// ends in the reader's error code, within bounded time and memory, and the
// file is left as it was.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "malformed_cases.h"
#include "pdf_test_util.h"
#include "temp_dir.h"

namespace zf::sdk {
namespace malformed_test {
namespace {

using test::LogCapture;
using test::malformed::Case;
using test::malformed::Cases;

int64_t PeakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(MalformedFiles, EachEndsInItsCodeAndLeavesTheFile) {
  ZPPParser parser;
  parser.io = &SdkFileIOTable;
  ASSERT_EQ(ZPPInit(&parser), 0);
  TempDir dir("zf_pdf_bad_");
  const int64_t peakBefore = PeakKb();
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    const std::string path = dir / "case.pdf";
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(c.bytes.data(), static_cast<std::streamsize>(c.bytes.size()));
    }
    LogCapture log(kWarn);
    SdkFile* file = zpp_openFile(path);
    ASSERT_NE(file, nullptr);
    ZPPDoc doc;
    EXPECT_EQ(ZPPInitDoc(&doc, &parser, zpp_fileHandle(file)), c.code);
    if (c.logText != nullptr) {
      EXPECT_TRUE(log.has(c.logText)) << log.all();
    }
    EXPECT_EQ(doc.reader.depth, 0);
    ZPPFreeDoc(&doc);
    zpp_closeFile(file);
    EXPECT_TRUE(ReadAll(path) == c.bytes);
    unlink(path.c_str());
  }
  ZPPFree(&parser);
  // Nothing on the way took memory the input did not justify (the largest
  // case, the bomb, stops at the inflation limit).
  EXPECT_LT(PeakKb() - peakBefore, 1024 * 1024);
}

}  // namespace
}  // namespace malformed_test
}  // namespace zf::sdk
