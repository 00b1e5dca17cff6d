// Runs one body conversion over a file, as the client would on a received or
// composed body, and prints the size of the result.
//
//   html_text_bench copy|encode|totext|remove|zitat FILE
//
// "copy" only reads and copies the file: the baseline of the same run.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "services/html_text.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s copy|encode|totext|remove|zitat FILE\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string body = ss.str();
  const std::string what = argv[1];
  std::string out;
  if (what == "copy") {
    out = body;
  } else if (what == "encode") {
    out = zc::EncodeHTMLEntities(body);
  } else if (what == "totext") {
    out = zc::HTMLToText(body);
  } else if (what == "remove") {
    // The outgoing-mail lists, then the reply lists.
    out = zc::RemoveHTMLTags(body, "applet|script|object|iframe", "script|noframes|noscript|object|iframe");
    out = zc::RemoveHTMLTags(out, "", "xml|style|script|frame|noframe");
  } else if (what == "zitat") {
    out = zc::MakeZitat(body, "> ", 113);
  } else {
    std::fprintf(stderr, "unknown conversion %s\n", what.c_str());
    return 2;
  }
  std::printf("%s %zu -> %zu bytes\n", what.c_str(), body.size(), out.size());
  return 0;
}
