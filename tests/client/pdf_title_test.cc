// The printed PDF's title: small PDFs made here, as the web engine writes
// them (a classic cross-reference table, an information dictionary), read
// back with the system's pdfinfo.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "services/pdf_title.h"
#include "services/seams.h"
#include "temp_dir.h"

namespace pdf_title_test {
namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Padded(size_t value, size_t width) {
  const std::string digits = std::to_string(value);
  return std::string(width - digits.size(), '0') + digits;
}

// A PDF of one empty page whose objects are these dictionaries (object 1,
// 2, ...; object 2 the catalog, 3 the pages, 4 the page) and whose trailer
// holds `trailer` besides /Size and /Root.
std::string MakePdf(const std::string& first, const std::string& catalog, const std::string& trailer) {
  const std::vector<std::string> objects = {first, "<</Type /Catalog\n/Pages 3 0 R" + catalog + ">>",
                                            "<</Type /Pages\n/Kids [4 0 R]\n/Count 1>>",
                                            "<</Type /Page\n/Parent 3 0 R\n/MediaBox [0 0 200 200]>>"};
  std::string pdf = "%PDF-1.4\n%\xD3\xEB\xE9\xE1\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const size_t offset : offsets) pdf += Padded(offset, 10) + " 00000 n \n";
  pdf += "trailer\n<</Size " + std::to_string(objects.size() + 1) + "\n/Root 2 0 R" + trailer + ">>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF";
  return pdf;
}

// As the engine's: an information dictionary with its creator.
std::string EnginePdf() {
  return MakePdf("<</Creator (Chromium)\n/Producer (Skia/PDF m87)\n/CreationDate (D:20261215011438+00'00')>>", "",
                 "\n/Info 1 0 R");
}

// What pdfinfo reads from the bytes, in UTF-8.
std::string PdfInfo(const std::string& pdf, const std::string& folder) {
  const std::string path = folder + "/t.pdf";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << pdf;
  std::string out;
  EXPECT_EQ(zc::CurrentLauncher().Run({"pdfinfo", "-enc", "UTF-8", path}, &out), 0) << out;
  return out;
}

std::string Title(const std::string& info) {
  const size_t at = info.find("Title:");
  if (at == std::string::npos) return "(none)";
  const size_t start = info.find_first_not_of(' ', at + 6);
  return info.substr(start, info.find('\n', start) - start);
}

// Every title reads back as it was given, whatever its characters, from a
// PDF with an information dictionary (whose entries stay) and from one
// without; the engine's bytes stay an unchanged prefix, and the viewer is
// asked to show the title in its title bar.
TEST(PdfTitle, ReadsBackAsGiven) {
  TempDir dir{"zc_pdf_title_"};
  const std::vector<std::string> titles = {
      "Quarterly report",
      "Gr\u00fc\u00dfe aus K\u00f6ln \u2013 Rechnung 42",
      "<b>Offer</b> & \"more\" 'quoted' (paren) \\ /slash %percent #hash",
      "Unbalanced ( paren >> <<",
      "\u62a5\u544a \U0001F600 \u05e9\u05dc\u05d5\u05dd",
  };
  const std::string engine = EnginePdf();
  const std::string bare = MakePdf("<</Type /ExtGState\n/ca 1>>", "", "");
  for (const std::string& title : titles) {
    SCOPED_TRACE(title);
    const std::string titled = zc::PdfWithTitle(engine, title);
    ASSERT_EQ(titled.compare(0, engine.size(), engine), 0);
    const std::string info = PdfInfo(titled, dir.path());
    EXPECT_EQ(Title(info), title) << info;
    EXPECT_TRUE(Has(info, "Creator:         Chromium\n")) << info;
    EXPECT_TRUE(Has(info, "Producer:        Skia/PDF m87\n")) << info;
    EXPECT_TRUE(Has(info, "Pages:           1\n")) << info;
    EXPECT_TRUE(Has(titled.substr(engine.size()), "/ViewerPreferences <</DisplayDocTitle true>>"));
    const std::string fromBare = zc::PdfWithTitle(bare, title);
    EXPECT_EQ(Title(PdfInfo(fromBare, dir.path())), title);
  }
  EXPECT_EQ(Title(PdfInfo(engine, dir.path())), "(none)");
}

// A titled PDF takes a new title (the update reads the chain of updates);
// a catalog's own viewer preferences keep their entries.
TEST(PdfTitle, UpdatesOfUpdatesAndPreferencesOfTheirOwn) {
  TempDir dir{"zc_pdf_title_"};
  const std::string twice = zc::PdfWithTitle(zc::PdfWithTitle(EnginePdf(), "First"), "Second");
  EXPECT_EQ(Title(PdfInfo(twice, dir.path())), "Second");
  const std::string own = MakePdf("<</Creator (x)>>", "\n/ViewerPreferences <</HideToolbar true>>", "\n/Info 1 0 R");
  const std::string titled = zc::PdfWithTitle(own, "Title");
  EXPECT_EQ(Title(PdfInfo(titled, dir.path())), "Title");
  EXPECT_TRUE(Has(titled.substr(own.size()), "/ViewerPreferences <</DisplayDocTitle true\n/HideToolbar true\n>>"))
      << titled.substr(own.size());
}

// A PDF the update cannot read as expected, and an empty title, leave the
// bytes as they are.
TEST(PdfTitle, WhatItCannotReadStaysAsItIs) {
  const std::string engine = EnginePdf();
  const std::string table = engine.substr(0, engine.find("xref"));
  struct Case {
    const char* name;
    std::string pdf, title;
  };
  const std::vector<Case> cases = {
      {"empty title", engine, ""},
      {"empty file", "", "T"},
      {"no startxref", engine.substr(0, engine.find("startxref")), "T"},
      {"startxref past the end",
       table + "xref\n0 1\n0000000000 65535 f \ntrailer\n<</Size 1>>\nstartxref\n99999\n%%EOF", "T"},
      {"startxref at no table (a cross-reference stream)", table + "startxref\n9\n%%EOF", "T"},
      {"encrypted", MakePdf("<</Filter /Standard>>", "", "\n/Encrypt 1 0 R"), "T"},
      {"no catalog", std::string(engine).replace(engine.find("/Root 2 0 R"), 11, "/Root 9 0 R"), "T"},
      {"an information dictionary that is not one", MakePdf("(text)", "", "\n/Info 1 0 R"), "T"},
      {"a truncated table",
       engine.substr(0, engine.find("0000000000 65535 f")) + "trailer\nstartxref\n" +
           std::to_string(engine.find("xref")) + "\n%%EOF",
       "T"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zc::PdfWithTitle(c.pdf, c.title), c.pdf);
  }
  // Cut anywhere, a PDF is read no further than its end (the sanitizer
  // build sees each read): it stays as it is or gets its title after it.
  const std::string titled = zc::PdfWithTitle(engine, "T");
  for (size_t size = 0; size < titled.size(); ++size) {
    const std::string cut = titled.substr(0, size);
    const std::string out = zc::PdfWithTitle(cut, "T");
    EXPECT_EQ(out.compare(0, cut.size(), cut), 0) << size;
  }
}

}  // namespace
}  // namespace pdf_title_test
