// The e-invoice document layer in the two orders the SDK's e-invoice
// operations use it: making an e-invoice PDF of every fixture, validating it
// again with the key the provider keeps, tampered and malformed files, and
// the layer's codes. Outputs are checked with qpdf, mutool, pdftotext and an
// independent digest.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/strings.h"
#include "crypto/ciphers.h"
#include "einvoice/zovabill.h"
#include "exports/frame.h"
#include "file_test_util.h"
#include "malformed_cases.h"
#include "pdf_test_util.h"
#include "sdk_caught.h"

namespace zf::sdk {
namespace einvoice_test {
namespace {

using test::Exists;
using test::LogCapture;
using test::PdfWriter;
using test::ReadFile;
using test::RunProgram;
using test::TempDir;
using test::WriteFile;
using zf::test::Caught;

const char kProvider[] = "https://provider.localhost:8443";
const char kRecipient[] = "Zoë Müller <zoe@example.org>";

std::string Fixture(const std::string& name) { return std::string(ZOVABILL_FIXTURES) + "/" + name; }

const IdentityInfo& Sender() {
  static const IdentityInfo sender = [] {
    IdentityInfo i;
    i.UserID = "17";
    i.PrivateKey = "not for the data block";
    i.PublicCertificate = "17|30820122300d|2048|RSA|2024-01-02|3|Test Provider|organisation|Acme|Acme Ltd|5|DE123";
    return i;
  }();
  return sender;
}

std::string Sha256Hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  static const char kHex[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned i = 0; i < n; ++i) {
    hex.push_back(kHex[md[i] >> 4]);
    hex.push_back(kHex[md[i] & 15]);
  }
  return hex;
}

// The provider's part: the key registered under each data-block digest.
std::map<std::string, std::string>& Registered() {
  static std::map<std::string, std::string> keys;
  return keys;
}

// Makes an e-invoice PDF as the SDK's operation does; the output exists only
// after a success.
int CreateEinvoice(const std::string& in, const std::string& out, const ZPPIOMethods* io = &SdkFileIOTable,
                   ZBDoc* keep = nullptr) {
  initFileIOMethods();
  ZBInitData holder;
  ZBDoc doc;
  ZBSetIOMethods(&holder, io);
  SdkFile* input = zpp_openFile(in);
  if (input == nullptr) return 60;
  PendingOutput output;
  int rc = ZBInit(&holder);
  if (rc == 0) rc = ZBInitDoc(&doc, &holder, zpp_fileHandle(input));
  if (rc == 0 && ZBHasZBD(&doc) != 0) rc = 78;
  if (rc == 0) rc = static_cast<int>(output.create(out, input));
  if (rc == 0) {
    ZBSetSender(&doc, &Sender());
    ZBSetProviderURL(&doc, kProvider);
    ZBSetRecipient(&doc, kRecipient);
    rc = ZBCreateDoc(&doc, output.handle());
  }
  if (rc == 0) rc = static_cast<int>(output.commit());
  if (rc == 0) Registered()[doc.zbdHash] = doc.key;
  if (keep != nullptr) {
    keep->key = doc.key;
    keep->zbdHash = doc.zbdHash;
    keep->cipher = doc.cipher;
    keep->iv = doc.iv;
  }
  ZBFreeDoc(&doc);
  ZBFree(&holder);
  zpp_closeFile(input);
  return rc;
}

struct Validation {
  int init = -1, status = -1, docError = -1, lastError = -1, verified = -1;
  std::string digest, zbdHash, jsonText, cipher, iv;
  std::map<std::string, std::string> values;
};

// Validates as the SDK's operation does; the key is the one registered under
// the data-block digest unless one is given.
Validation Validate(const std::string& path, std::optional<std::string> key = std::nullopt,
                    const std::vector<std::string>& moreKeys = {}) {
  Validation v;
  initFileIOMethods();
  ZBInitData holder;
  ZBDoc doc;
  ZBSetIOMethods(&holder, &SdkFileIOTable);
  SdkFile* input = zpp_openFile(path);
  if (input == nullptr) return v;
  v.init = ZBInit(&holder);
  if (v.init == 0) v.init = ZBInitDoc(&doc, &holder, zpp_fileHandle(input));
  if (v.init == 0) {
    v.status = ZBParseDoc(&doc);
    v.lastError = static_cast<int>(doc.failure);
    v.docError = ZBGetStatus(&doc);
    for (const char* name : {"Format", "Version", "Cipher", "PDFHash", "CreationDate", "Recipient", "SenderIdentity",
                             "ProviderURL", "DocumentHashcode"})
      v.values[name] = ZBGetValue(&doc, name);
    v.digest = doc.digest;
    v.zbdHash = ZBGetDigest(&doc);
    v.jsonText = doc.jsonText;
    v.cipher = doc.cipher;
    v.iv = doc.iv;
    if (!key) {
      auto it = Registered().find(v.zbdHash);
      key = it != Registered().end() ? it->second : std::string();
    }
    for (const std::string& other : moreKeys) ZBVerifyDoc(&doc, other);
    v.verified = ZBVerifyDoc(&doc, *key);
  }
  ZBFreeDoc(&doc);
  ZBFree(&holder);
  zpp_closeFile(input);
  return v;
}

std::string DataBlockText(const std::string& pdf) {
  static const std::regex kBlock("/Contents \\(([A-Za-z0-9+/=]*)\\)\n>>\nendobj\n\n(xref|[0-9]+ 0 obj)");
  std::string last;
  for (std::sregex_iterator it(pdf.begin(), pdf.end(), kBlock), end; it != end; ++it) last = (*it)[1].str();
  return last;
}

// Lines of a tool's report that mention a fault.
int Complaints(const std::string& report) {
  std::istringstream in(report);
  int n = 0;
  for (std::string line; std::getline(in, line);)
    if (line.find("WARNING") != std::string::npos || line.find("rror") != std::string::npos ||
        line.find("warning") != std::string::npos)
      ++n;
  return n;
}

std::vector<std::pair<std::string, int>> Manifest() {
  std::vector<std::pair<std::string, int>> out;
  std::ifstream manifest(Fixture("manifest.txt"));
  std::string name;
  int expected = 0;
  while (manifest >> name >> expected) out.emplace_back(name, expected);
  return out;
}

TEST(RoundTrip, EveryFixtureBecomesAValidEinvoice) {
  const auto fixtures = Manifest();
  ASSERT_GT(fixtures.size(), 20u) << "fixtures missing: " << Fixture("manifest.txt");
  static const std::regex kDate("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}");
  for (const auto& [name, expected] : fixtures) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string in = Fixture(name + ".pdf"), out = dir.file("out.pdf");
    const std::string before = ReadFile(in);
    const int rc = CreateEinvoice(in, out);
    EXPECT_TRUE(ReadFile(in) == before);
    if (expected != 0) {
      // Unreadable for the reader (its object streams are encrypted).
      EXPECT_EQ(rc, expected);
      EXPECT_TRUE(dir.list().empty());
      continue;
    }
    ASSERT_EQ(rc, 0);
    const std::string made = ReadFile(out);
    ASSERT_GT(made.size(), before.size());
    EXPECT_TRUE(made.compare(0, before.size(), before) == 0);

    const std::string other = GenerateRandomHEX(256);
    const Validation v = Validate(out, std::nullopt, {other});
    EXPECT_EQ(v.status, ZBD_VALID);
    EXPECT_EQ(v.docError, 0);
    EXPECT_EQ(v.verified, ZBD_VALID);
    EXPECT_EQ(Validate(out, other).verified, ZBD_INVALID);

    std::string independent;
    ASSERT_EQ(RunProgram({ZOVAFY_PYTHON, ZOVABILL_DIGEST_SCRIPT, out}, &independent), 0) << independent;
    EXPECT_EQ(v.values.at("DocumentHashcode") + "\n", independent);
    const std::string block = DataBlockText(made);
    EXPECT_EQ(v.zbdHash, Sha256Hex(block));
    const std::string json = Base64DecodeToString(block, TextFormat::kUtf8);
    EXPECT_EQ(v.jsonText, json);
    JsonDocPtr parsed(JSONParse(json));
    ASSERT_TRUE(parsed && parsed->is_object());
    EXPECT_EQ(JSONToText(*parsed), json);  // compact
    EXPECT_EQ(v.values.at("Format"), "zovabill");
    EXPECT_EQ(v.values.at("Version"), "2.0");
    EXPECT_EQ(v.values.at("Cipher"), "ecb-aes-256|");
    EXPECT_EQ(v.cipher, "ecb-aes-256");
    EXPECT_EQ(v.iv, "");
    EXPECT_EQ(v.values.at("PDFHash").size(), 160u);
    EXPECT_TRUE(std::regex_match(v.values.at("CreationDate"), kDate)) << v.values.at("CreationDate");
    EXPECT_EQ(v.values.at("Recipient"), kRecipient);
    EXPECT_EQ(v.values.at("SenderIdentity"), Sender().PublicCertificate);
    EXPECT_EQ(v.values.at("ProviderURL"), kProvider);
    EXPECT_THAT(json, testing::Not(testing::HasSubstr(Sender().PrivateKey)));

    // Other readers take the output as they took the input: no new complaint
    // (the only new note is poppler's on the "/Fields [<<>>]" the update
    // writes into a form it adds).
    std::string inReport, outReport;
    const int qpdfIn = RunProgram({"qpdf", "--check", in}, &inReport);
    const int qpdfOut = RunProgram({"qpdf", "--check", out}, &outReport);
    EXPECT_TRUE(qpdfOut == 0 || qpdfOut == qpdfIn) << outReport;
    EXPECT_LE(Complaints(outReport), Complaints(inReport)) << outReport;
    std::string shown;
    EXPECT_EQ(RunProgram({"mutool", "show", out, "trailer/ZovaBill"}, &shown), 0) << shown;
    EXPECT_THAT(shown, testing::HasSubstr("/Type /ZovaBill")) << shown;
    std::string notesIn, notesOut;
    EXPECT_EQ(RunProgram({"pdftotext", in, dir.file("in.txt")}, &notesIn), 0);
    EXPECT_EQ(RunProgram({"pdftotext", out, dir.file("out.txt")}, &notesOut), 0);
    EXPECT_EQ(ReadFile(dir.file("out.txt")), ReadFile(dir.file("in.txt")));
    EXPECT_THAT(ReadFile(dir.file("out.txt")), testing::HasSubstr("Invoice page"));
    notesOut = std::regex_replace(notesOut, std::regex("Syntax Warning: Direct object in rootFields\n"), "");
    EXPECT_EQ(notesOut, notesIn);
    if (name.find("signed") != std::string::npos) {
      // The signature still covers the original part and its field stays.
      std::string signature;
      RunProgram({"pdfsig", out}, &signature);
      EXPECT_THAT(signature, testing::HasSubstr("Signature Validation: Signature is Valid.")) << signature;
    }
  }
}

TEST(RoundTrip, FormStringsOfEncryptedFilesStayReadable) {
  for (const char* name : {"encrypted_rc4", "encrypted_aes128", "encrypted_aes256"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    ASSERT_EQ(CreateEinvoice(Fixture(std::string(name) + ".pdf"), dir.file("out.pdf")), 0);
    std::string trailer, form;
    ASSERT_EQ(RunProgram({"qpdf", "--show-object=trailer", dir.file("out.pdf")}, &trailer), 0);
    std::smatch root;
    ASSERT_TRUE(std::regex_search(trailer, root, std::regex("/Root (\\d+) (\\d+) R")));
    RunProgram({"qpdf", "--show-object=" + root[1].str() + "," + root[2].str(), dir.file("out.pdf")}, &form);
    std::smatch acroForm;
    ASSERT_TRUE(std::regex_search(form, acroForm, std::regex("/AcroForm (\\d+) (\\d+) R"))) << form;
    RunProgram({"qpdf", "--show-object=" + acroForm[1].str() + "," + acroForm[2].str(), dir.file("out.pdf")}, &form);
    EXPECT_THAT(form, testing::HasSubstr("/DA (/Helv 0 Tf 0 g)")) << form;
    EXPECT_THAT(form, testing::HasSubstr("/SigFlags 3")) << form;
  }
}

TEST(Tamper, EachChangeGivesItsStatus) {
  for (const char* name : {"classic", "objstm"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string in = Fixture(std::string(name) + ".pdf");
    ASSERT_EQ(CreateEinvoice(in, dir.file("a.pdf")), 0);
    ASSERT_EQ(CreateEinvoice(in, dir.file("b.pdf")), 0);
    const std::string a = ReadFile(dir.file("a.pdf")), b = ReadFile(dir.file("b.pdf"));
    const size_t original = ReadFile(in).size();
    const std::string blockA = DataBlockText(a), blockB = DataBlockText(b);
    ASSERT_FALSE(blockA.empty());
    ASSERT_EQ(blockA.size(), blockB.size());
    const size_t blockAt = a.rfind("(" + blockA + ")") + 1;

    struct Case {
      const char* what;
      std::string bytes;
      std::optional<int> status;  // none: any status
      int verified;
    };
    std::string inOriginal = a, afterBlock = a, inBlock = a, copied = a;
    inOriginal[original / 2] = static_cast<char>(inOriginal[original / 2] ^ 0x01);
    const size_t gap = afterBlock.find("endobj\n\n", blockAt) + 7;
    afterBlock[gap] = ' ';
    // A letter of the block text for another, still Base64.
    inBlock[blockAt + 40] = inBlock[blockAt + 40] == 'A' ? 'B' : 'A';
    copied.replace(blockAt, blockA.size(), blockB);
    const std::vector<Case> cases = {
        {"untouched", a, ZBD_VALID, ZBD_VALID},
        {"one byte of the original part", inOriginal, ZBD_VALID, ZBD_INVALID},
        {"one byte of the update outside the block", afterBlock, ZBD_VALID, ZBD_INVALID},
        {"one character of the data block", inBlock, std::nullopt, ZBD_INVALID},
        {"the data block of another document", copied, ZBD_VALID, ZBD_INVALID},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      WriteFile(dir.file("t.pdf"), c.bytes);
      const Validation v = Validate(dir.file("t.pdf"));
      EXPECT_EQ(v.init, 0);
      EXPECT_EQ(v.status, c.status.value_or(v.status));
      EXPECT_EQ(v.verified, c.verified);
    }
    EXPECT_EQ(Validate(dir.file("b.pdf")).verified, ZBD_VALID);
  }
}

TEST(BadInput, MalformedFilesGiveTheirCodeAndNoOutput) {
  for (const test::malformed::Case& c : test::malformed::Cases()) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFile(dir.file("in.pdf"), c.bytes);
    LogCapture log(kCrit);
    EXPECT_EQ(CreateEinvoice(dir.file("in.pdf"), dir.file("out.pdf")), c.code);
    EXPECT_EQ(dir.list(), std::vector<std::string>{"in.pdf"});
    EXPECT_TRUE(ReadFile(dir.file("in.pdf")) == c.bytes);
    EXPECT_TRUE(log.has("failed to parse PDF error: " + std::to_string(c.code))) << log.all();
    EXPECT_EQ(Validate(dir.file("in.pdf")).init, c.code);
    EXPECT_TRUE(ReadFile(dir.file("in.pdf")) == c.bytes);
  }
}

// A PDF whose object 3 is the data-block object with the /Contents text.
std::string WithBlock(const std::string& contents, const std::string& type = "/ZovaBill") {
  PdfWriter w;
  w.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  w.object(3, "<<\n/Type " + type + "\n/Contents " + contents + "\n>>");
  w.tail(w.classic("/Size 4 /Root 1 0 R /ZovaBill 3 0 R"));
  return w.bytes();
}

std::string Block(const std::string& json) { return "(" + Base64EncodeBytes(json) + ")"; }

TEST(BadInput, DataBlocksNotAsExpected) {
  struct Case {
    const char* what;
    std::string pdf;
    int status, lastError;
    std::string cipher, iv;
  };
  const std::vector<Case> cases = {
      {"no data block", test::malformed::ClassicFile(), ZBD_NONE, 74, "", ""},
      {"object of another type", WithBlock(Block("{}"), "/Annot"), ZBD_CORRUPT, 74, "", ""},
      {"hex string", WithBlock("<7B7D>"), ZBD_CORRUPT, 74, "", ""},
      {"text that is not Base64 of JSON", WithBlock("(not a data block)"), ZBD_VALID, 0, "ecb-aes-256", ""},
      {"JSON that is not an object", WithBlock(Block("[\"Cipher\",\"PDFHash\"]")), ZBD_VALID, 0, "ecb-aes-256", ""},
      {"no Cipher member", WithBlock(Block("{\"PDFHash\":\"00\"}")), ZBD_VALID, 0, "ecb-aes-256", ""},
      {"AES-128 cipher", WithBlock(Block("{\"Cipher\":\"aes-128-cbc|00\"}")), ZBD_INVALID, 80, "aes-128-cbc", "00"},
      {"part of a cipher name", WithBlock(Block("{\"Cipher\":\"aes|\"}")), ZBD_INVALID, 80, "aes", ""},
      {"two names", WithBlock(Block("{\"Cipher\":\"ecb-aes-256 cbc-aes-256|\"}")), ZBD_INVALID, 80,
       "ecb-aes-256 cbc-aes-256", ""},
      {"CBC with an IV", WithBlock(Block("{\"Cipher\":\"cbc-aes-256|000102030405060708090A0B0C0D0E0F|x\"}")), ZBD_VALID,
       0, "cbc-aes-256", "000102030405060708090A0B0C0D0E0F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFile(dir.file("in.pdf"), c.pdf);
    const Validation v = Validate(dir.file("in.pdf"), GenerateRandomHEX(256));
    ASSERT_EQ(v.init, 0);
    EXPECT_EQ(v.status, c.status);
    EXPECT_EQ(v.lastError, c.lastError);
    EXPECT_EQ(v.docError, 0);
    EXPECT_EQ(v.verified, ZBD_INVALID);
    if (c.status != ZBD_VALID && c.status != ZBD_INVALID) continue;
    EXPECT_EQ(v.cipher, c.cipher);
    EXPECT_EQ(v.iv, c.iv);
    EXPECT_EQ(v.values.at("DocumentHashcode").size(), 64u);
    EXPECT_TRUE(ReadFile(dir.file("in.pdf")) == c.pdf);
  }
}

TEST(DataBlockFormat, CbcBlockWithItsIvVerifies) {
  // The digest leaves the block out, so a block of the same length can be
  // put in once the digest is known.
  const std::string iv = "000102030405060708090A0B0C0D0E0F";
  const std::string key = GenerateRandomHEX(256);
  const auto json = [&](const std::string& pdfHash) {
    return "{\"Format\":\"zovabill\",\"Version\":\"2.0\",\"Cipher\":\"cbc-aes-256|" + iv + "\",\"PDFHash\":\"" +
           pdfHash + "\",\"Recipient\":\"r\"}";
  };
  TempDir dir;
  const std::string draft = WithBlock(Block(json(std::string(160, '0'))));
  WriteFile(dir.file("in.pdf"), draft);
  const std::string digest = Validate(dir.file("in.pdf"), key).digest;
  ASSERT_EQ(digest.size(), 64u);
  int64_t error = 0;
  const std::string pdfHash = Caught(&error, [&] { return EncryptStringAsBytes("cbc-aes-256", digest, key, iv); });
  ASSERT_EQ(error, 0);
  ASSERT_EQ(pdfHash.size(), 160u);
  WriteFile(dir.file("in.pdf"), WithBlock(Block(json(pdfHash))));
  const Validation v = Validate(dir.file("in.pdf"), key);
  EXPECT_EQ(v.digest, digest);
  EXPECT_EQ(v.cipher, "cbc-aes-256");
  EXPECT_EQ(v.verified, ZBD_VALID);
  EXPECT_EQ(Validate(dir.file("in.pdf"), GenerateRandomHEX(256)).verified, ZBD_INVALID);
}

TEST(DataBlockFormat, OddLengthJsonDecodesWithoutATrailingZero) {
  for (const std::string& json :
       {std::string("{\"a\":\"b\"}"), std::string("{\"a\":\"bc\"}"), std::string("{\"a\":\"bcd\"}")}) {
    TempDir dir;
    WriteFile(dir.file("in.pdf"), WithBlock(Block(json)));
    const Validation v = Validate(dir.file("in.pdf"), "");
    EXPECT_EQ(v.jsonText, json);
  }
}

TEST(Layer, CodesOfTheContract) {
  EXPECT_EQ(ZBInit(nullptr), 64);
  EXPECT_EQ(ZBInitDoc(nullptr, nullptr, 0), 64);
  {
    // A table without a size callback cannot read a PDF.
    const ZPPIOMethods incomplete = {fileIO_seek, fileIO_read, fileIO_write, nullptr, fileIO_tell};
    ZBInitData holder;
    ZBSetIOMethods(&holder, &incomplete);
    EXPECT_EQ(ZBInit(&holder), 77);
    EXPECT_EQ(holder.failure, 99);
    EXPECT_EQ(holder.parser, nullptr);
    EXPECT_EQ(holder.ready, 0);
    ZBDoc doc;
    EXPECT_EQ(ZBInitDoc(&doc, &holder, 0), 99);
  }
  TempDir dir;
  WriteFile(dir.file("not.pdf"), "just text\n");
  ZBInitData holder;
  ZBSetIOMethods(&holder, &SdkFileIOTable);
  ASSERT_EQ(ZBInit(&holder), 0);
  SdkFile* notPdf = zpp_openFile(dir.file("not.pdf"));
  ZBDoc doc;
  LogCapture log(kCrit);
  EXPECT_EQ(ZBInitDoc(&doc, &holder, zpp_fileHandle(notPdf)), 99);
  EXPECT_TRUE(log.has("failed to parse PDF error: 99")) << log.all();
  EXPECT_EQ(doc.doc, nullptr);
  EXPECT_EQ(doc.holder, nullptr);
  EXPECT_EQ(ZBHasZBD(&doc), 0);
  EXPECT_EQ(ZBCreateDoc(&doc, 0), 64);
  EXPECT_EQ(ZBParseDoc(&doc), ZBD_NONE);
  EXPECT_EQ(doc.failure, 64);
  ZBFreeDoc(&doc);
  EXPECT_EQ(ZBGetValue(nullptr, "Recipient"), "");
  EXPECT_EQ(ZBGetValue(&doc, ""), "");
  EXPECT_EQ(ZBGetValue(&doc, "Recipient"), "");
  EXPECT_EQ(ZBGetDigest(&doc), "");
  zpp_closeFile(notPdf);

  // An e-invoice PDF is one already; writing into the input is refused.
  ASSERT_EQ(CreateEinvoice(Fixture("classic.pdf"), dir.file("e.pdf")), 0);
  SdkFile* einvoice = zpp_openFile(dir.file("e.pdf"));
  ASSERT_EQ(ZBInitDoc(&doc, &holder, zpp_fileHandle(einvoice)), 0);
  EXPECT_EQ(ZBHasZBD(&doc), 1);
  EXPECT_EQ(ZBCreateDoc(&doc, zpp_fileHandle(einvoice)), 78);
  ZBFreeDoc(&doc);
  SdkFile* plain = zpp_openFile(Fixture("classic.pdf"));
  ASSERT_EQ(ZBInitDoc(&doc, &holder, zpp_fileHandle(plain)), 0);
  EXPECT_EQ(ZBHasZBD(&doc), 0);
  EXPECT_EQ(ZBCreateDoc(&doc, zpp_fileHandle(plain)), 77);
  ZBFreeDoc(&doc);
  zpp_closeFile(plain);
  zpp_closeFile(einvoice);
  ZBFree(&holder);
  EXPECT_EQ(holder.parser, nullptr);
  EXPECT_EQ(holder.io, nullptr);
}

TEST(Layer, NothingNeverMatchesNothing) {
  int64_t error = 0;
  const std::string key = GenerateRandomHEX(256);
  ZBDoc doc;
  doc.membersReady = 1;
  doc.cipher = "ecb-aes-256";
  // An empty digest and a PDFHash that decrypts to the empty text.
  doc.members["PDFHash"] = Caught(&error, [&] { return EncryptStringAsBytes("ecb-aes-256", "", key, ""); });
  ASSERT_EQ(error, 0);
  EXPECT_EQ(ZBVerifyDoc(&doc, key), ZBD_INVALID);
  // Nothing to decrypt and nothing digested.
  doc.members.clear();
  EXPECT_EQ(ZBVerifyDoc(&doc, ""), ZBD_INVALID);
  // A digest, but the key does not fit the ciphertext.
  doc.digest = std::string(64, 'A');
  doc.members["PDFHash"] = Caught(&error, [&] { return EncryptStringAsBytes("ecb-aes-256", doc.digest, key, ""); });
  EXPECT_EQ(ZBVerifyDoc(&doc, GenerateRandomHEX(256)), ZBD_INVALID);
  EXPECT_EQ(ZBVerifyDoc(&doc, key), ZBD_VALID);
  // The same, with the cipher not one of the two names.
  doc.cipher = "aes";
  EXPECT_EQ(ZBVerifyDoc(&doc, key), ZBD_INVALID);
}

TEST(Layer, TheKeyIsNeverLogged) {
  TempDir dir;
  ZBDoc made;
  LogCapture log(kVerb);
  ASSERT_EQ(CreateEinvoice(Fixture("objstm.pdf"), dir.file("out.pdf"), &SdkFileIOTable, &made), 0);
  ASSERT_EQ(made.key.size(), 64u);
  const std::string wrong = GenerateRandomHEX(256);
  EXPECT_EQ(Validate(dir.file("out.pdf"), wrong).verified, ZBD_INVALID);
  EXPECT_EQ(Validate(dir.file("out.pdf"), made.key).verified, ZBD_VALID);
  const std::string all = log.all();
  EXPECT_TRUE(log.has("Zovabill Digest: {\"Format\":\"zovabill\""));
  EXPECT_TRUE(log.has("Document Hash: "));
  EXPECT_THAT(all, testing::HasSubstr("encrypted by AES key: " + Redacted(wrong)));
  for (const std::string& secret : {made.key.str(), wrong}) {
    std::string lower = secret;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_THAT(all, testing::Not(testing::HasSubstr(secret)));
    EXPECT_THAT(all, testing::Not(testing::HasSubstr(lower)));
  }
}

std::atomic<int64_t> gWriteBudget{-1};

int64_t FailingWrite(int64_t handle, const void* bytes, int64_t count) {
  const int64_t budget = gWriteBudget.load();
  if (budget >= 0 && count > budget) count = budget;
  if (budget >= 0) gWriteBudget = budget - count;
  return fileIO_write(handle, bytes, count);
}

TEST(Output, RefusedOrFailedLeavesNoOutputAndTheInputAsItWas) {
  const std::string source = ReadFile(Fixture("classic.pdf"));
  const ZPPIOMethods failing = {fileIO_seek, fileIO_read, FailingWrite, fileIO_size, fileIO_tell};
  struct Case {
    const char* what;
    int64_t writeBudget;
    int code;
    const char* output;  // relative to the folder; "=" the input itself
    std::vector<std::string> left;
  };
  const std::vector<Case> cases = {
      {"output is the input", -1, 77, "=", {"in.pdf"}},
      {"output is a link to the input", -1, 77, "link.pdf", {"in.pdf", "link.pdf"}},
      {"disk full while copying", 1000, 99, "out.pdf", {"in.pdf"}},
      {"disk full in the data block", static_cast<int64_t>(source.size()) + 900, 99, "out.pdf", {"in.pdf"}},
      {"folder missing", -1, 69, "missing/out.pdf", {"in.pdf"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFile(dir.file("in.pdf"), source);
    ASSERT_EQ(symlink(dir.file("in.pdf").c_str(), dir.file("link.pdf").c_str()), 0);
    if (std::string(c.what).find("link") == std::string::npos) unlink(dir.file("link.pdf").c_str());
    const std::string out = std::string(c.output) == "=" ? dir.file("in.pdf") : dir.file(c.output);
    gWriteBudget = c.writeBudget;
    EXPECT_EQ(CreateEinvoice(dir.file("in.pdf"), out, &failing), c.code);
    gWriteBudget = -1;
    std::vector<std::string> left = dir.list();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.left);
    EXPECT_TRUE(ReadFile(dir.file("in.pdf")) == source);
  }
}

}  // namespace
}  // namespace einvoice_test
}  // namespace zf::sdk
