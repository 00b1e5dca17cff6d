// The reader against qpdf on PDFs made by qpdf, mutool and the poppler tools
// (make_fixtures.py): the same cross-reference map and the same Catalog.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "zovabill/document.h"
#include "zovabill/source.h"

namespace zf::sdk {
namespace differential_test {
namespace {

std::string Fixture(const std::string& name) { return std::string(ZOVABILL_FIXTURES) + "/" + name; }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Our map in qpdf's words; free and absent rows are not listed.
std::set<std::string> Listing(const ZPPDoc& doc) {
  std::set<std::string> lines;
  for (const auto& [num, e] : doc.facts.xref.sorted()) {
    if (e->objStm != 0) {
      lines.insert(std::to_string(num) + "/0: compressed; stream = " + std::to_string(e->objStm) +
                   ", index = " + std::to_string(e->objIndex));
    } else if (e->offset >= 1) {
      lines.insert(std::to_string(num) + "/" + std::to_string(e->gen) +
                   ": uncompressed; offset = " + std::to_string(e->offset));
    }
  }
  return lines;
}

std::set<std::string> QpdfListing(const std::string& name) {
  std::set<std::string> lines;
  std::istringstream in(ReadAll(Fixture(name + ".xref")));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.insert(line);
  return lines;
}

TEST(AgainstQpdf, SameMapAndCatalog) {
  std::ifstream manifest(Fixture("manifest.txt"));
  ASSERT_TRUE(manifest) << "fixtures missing: " << Fixture("manifest.txt");
  ZPPParser parser;
  parser.io = &SdkFileIOTable;
  ASSERT_EQ(ZPPInit(&parser), 0);
  int count = 0;
  std::string name;
  int expected = 0;
  while (manifest >> name >> expected) {
    SCOPED_TRACE(name);
    ++count;
    const std::string path = Fixture(name + ".pdf");
    const std::string before = ReadAll(path);
    SdkFile* file = zpp_openFile(path);
    ASSERT_NE(file, nullptr);
    ZPPDoc doc;
    EXPECT_EQ(ZPPInitDoc(&doc, &parser, zpp_fileHandle(file)), expected);
    EXPECT_EQ(Listing(doc), QpdfListing(name));
    std::istringstream root(ReadAll(Fixture(name + ".root")));
    int64_t num = -1, gen = -1;
    root >> num >> gen;
    EXPECT_EQ(doc.facts.catalogNum, num);
    EXPECT_EQ(doc.facts.catalogGen, gen);
    if (expected == 0) {
      EXPECT_EQ(doc.facts.catalog.count("Type"), 1u);
      EXPECT_EQ(doc.facts.catalog["Type"].substr(0, 8), "/Catalog");
      EXPECT_EQ(doc.parsed, 1);
    }
    ZPPFreeDoc(&doc);
    zpp_closeFile(file);
    EXPECT_TRUE(ReadAll(path) == before);
  }
  EXPECT_GT(count, 20);
  ZPPFree(&parser);
}

}  // namespace
}  // namespace differential_test
}  // namespace zf::sdk
