// Builds the reader's two pages from a body of N inline references, as the
// reader does before its window opens, and prints the page size.
//
//   reader_pages_bench copy|pages N
//
// The body is N references `<img src="cid:a">` without an "@" (17 bytes
// each), the hostile shape. "copy" only makes and copies the body: the
// baseline of the same run.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/reader/reader_pages.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s copy|pages N\n", argv[0]);
    return 2;
  }
  const std::string what = argv[1];
  const long n = std::atol(argv[2]);
  std::string body = "<html><body>";
  for (long i = 0; i < n; ++i) body += "<img src=\"cid:a\">";
  body += "</body></html>";
  if (what == "copy") {
    const std::string copy = body;
    std::printf("copy %zu bytes\n", copy.size());
    return 0;
  }
  if (what != "pages") {
    std::fprintf(stderr, "unknown step %s\n", what.c_str());
    return 2;
  }
  zc::MessageValues v;
  v.body = body;
  v.fileList = "2\ta\tA\t5";
  zc::PageInputs in;
  in.folder = "/nonexistent/";
  zc::ReaderPages p = zc::BuildMessagePages(
      v, in, [](int64_t, const std::string&) { return true; }, nullptr);
  zc::CompleteMessagePages(v, "zovafyHeader00000000", &p);
  std::printf("pages %zu -> %zu bytes\n", body.size(), p.bodyPage.size());
  return 0;
}
