// Opens PDFs with the SDK's reader up to the Catalog, as making or checking an
// e-invoice does, and prints the Catalog reference and the number of
// cross-reference rows. Exit status 0 when every file opened.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/log.h"
#include "zovabill/document.h"
#include "zovabill/source.h"

int main(int argc, char** argv) {
  using namespace zf::sdk;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s [-v LEVEL] FILE...\n", argv[0]);
    return 2;
  }
  int first = 1;
  if (argc > 3 && std::string(argv[1]) == "-v") {
    zf::SetLogFilePath("/dev/stderr");
    zf::SetLogLevel(std::atoi(argv[2]));
    first = 3;
  }
  ZPPParser parser;
  parser.io = &SdkFileIOTable;
  if (ZPPInit(&parser) != 0) return 1;
  int status = 0;
  for (int i = first; i < argc; ++i) {
    SdkFile* file = zpp_openFile(argv[i]);
    if (file == nullptr) {
      std::fprintf(stderr, "%s: cannot open\n", argv[i]);
      status = 1;
      continue;
    }
    ZPPDoc doc;
    const int rc = ZPPInitDoc(&doc, &parser, zpp_fileHandle(file));
    if (rc != 0) {
      std::printf("%s: error %d\n", argv[i], rc);
      status = 1;
    } else {
      std::printf("%s: Root %lld %lld R, %zu rows, %zu Catalog entries\n", argv[i],
                  static_cast<long long>(doc.facts.catalogNum), static_cast<long long>(doc.facts.catalogGen),
                  doc.facts.xref.size(), doc.facts.catalog.size());
    }
    ZPPFreeDoc(&doc);
    zpp_closeFile(file);
  }
  ZPPFree(&parser);
  return status;
}
