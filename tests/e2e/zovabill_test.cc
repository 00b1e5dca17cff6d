// E-invoice operations against the test provider, from the SDK's objects:
// PDFs converted and registered, e-invoice messages composed, opened by the
// recipient and their PDFs validated, and what each refusal leaves behind.
#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/transport_testing.h"
#include "common/utf.h"
#include "einvoice/zovabill_ops.h"
#include "exports/frame.h"
#include "bounded_child.h"
#include "fs_faults.h"
#include "log_prefix.h"
#include "made_folders.h"
#include "messages/message_open.h"
#include "messages/message_parse.h"
#include "session/op_obj.h"
#include "protocol/login.h"
#include "protocol/request_testing.h"
#include "provider_control.h"
#include "session/session.h"

extern "C" int64_t zovafySetCACertFile(ZfText path);
extern char** environ;

namespace zovabill_test {
namespace {

using e2e::json;
using e2e::Provider;
using namespace zf::sdk;

void NoWait(int64_t) {}
int64_t LastError() { return CurrentThreadState().lastError; }

// The e-invoice procedures as their exports run them: a failure is the last
// error and no op (the validation answers "ERROR"); a registered op clears it.
OpObj* CreatePdf(SessionObj* s, const zf::Json* file, const std::string& out, const std::string& recipient,
                 const std::string& subject) {
  return Trap<OpObj*>("create", nullptr, [&] {
    OpObj* op = createZovabillPDF(*s, file, out, recipient, subject);
    SetLastError(0);
    return op;
  });
}
OpObj* Compose(SessionObj* s, const std::string& container, const std::string& list, const std::string& body,
               const std::string& recipients, const std::string& subject, const std::string& senderName,
               const std::string& senderAddress, int64_t days) {
  return Trap<OpObj*>("compose", nullptr, [&] {
    OpObj* op = zfComposeZovabill(*s, container, list, body, recipients, subject, senderName, senderAddress, days);
    SetLastError(0);
    return op;
  });
}
// As the export runs it: the check's outcome becomes the last error.
std::string ValidateText(SessionObj* s, const std::string& pdf, const std::string& url) {
  return Trap<std::string>("validate", "ERROR", [&] {
    ZovabillValidation v = zfValidateZovabillPDF(*s, pdf, url);
    if (v.outcome.text) {
      SetLastError(v.outcome.code, *v.outcome.text);
    } else {
      SetLastError(v.outcome.code);
    }
    return v.report;
  });
}

// A one-page PDF with a classic cross-reference table; `text` is shown on the
// page, so PDFs of equal text length have equal layouts.
std::string MinimalPdf(const std::string& text, const std::string& block = "") {
  std::vector<std::string> objs = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
      "<< /Length " + std::to_string(text.size() + 21) + " >>\nstream\nBT 72 720 Td (" + text + ") Tj ET\nendstream"};
  // A hand-made data block: object 5, named by the trailer.
  if (!block.empty()) objs.push_back("<< /Type /ZovaBill /Contents (" + zf::Base64EncodeBytes(block) + ") >>");
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objs.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  const std::string size = std::to_string(objs.size() + 1);
  out += "xref\n0 " + size + "\n0000000000 65535 f \n";
  for (size_t o : offsets) {
    char row[24];
    std::snprintf(row, sizeof row, "%010zu 00000 n \n", o);
    out += row;
  }
  out += "trailer\n<< /Size " + size + " /Root 1 0 R" + (block.empty() ? "" : " /ZovaBill 5 0 R") + " >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at; (at = text.find(sep, start)) != std::string::npos; start = at + 1)
    parts.push_back(text.substr(start, at - start));
  parts.push_back(text.substr(start));
  return parts;
}

int RunProgram(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class Zovabill : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = zf::mkTempDir("zovabill-home-");
    ::setenv("HOME", home_.c_str(), 1);
    zovafySetCACertFile(zf::Utf8ToUtf16(e2e::CaFile()).c_str());
  }
  static void TearDownTestSuite() { zf::whackFile(home_.substr(0, home_.size() - 1)); }
  void SetUp() override {
    Provider::Get().Reset();
    SetRateLimitWait(&NoWait);
    dir_ = zf::mkTempDir("zovabill-");
    session_ = Login("erika", "erika-secret", "user_7.zif");
    ASSERT_NE(session_, nullptr);
  }
  void TearDown() override {
    SetRateLimitWait(nullptr);
    for (SessionObj* s : sessions_) zfFreeSession(s);
    zf::whackFile(dir_.substr(0, dir_.size() - 1));
  }
  SessionObj* Login(const std::string& user, const std::string& password, const std::string& identity) {
    SessionObj* s = zfNewSession(Provider::Get().URL(), e2e::KeyFile("provider_data_2.txt"), user, password,
                                 identity.empty() ? "" : e2e::KeyPath(identity));
    if (s == nullptr) return nullptr;
    zfLogin(s);
    sessions_.push_back(s);
    return s;
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ + name, std::ios::binary) << bytes;
    return dir_ + name;
  }
  OpObj* Create(const std::string& in, const std::string& out, const std::string& recipient = "bob@example.localhost",
                SessionObj* s = nullptr) {
    const zf::Json file = {{in, zf::Json::object()}};
    return CreatePdf(s ? s : session_, &file, out, recipient, "Invoice 7");
  }
  // A converted PDF with its input: (input path, output path).
  std::pair<std::string, std::string> Converted(const std::string& stem, const std::string& text = "Invoice 1") {
    const std::string in = Write(stem + ".pdf", MinimalPdf(text));
    const std::string out = dir_ + stem + "_zovabill.pdf";
    EXPECT_NE(Create(in, out), nullptr) << LastError();
    return {in, out};
  }
  json Validate(const std::string& pdf, const std::string& url = "") {
    const std::string text = ValidateText(session_, pdf, url);
    return text == "ERROR" ? json("ERROR") : json::parse(text);
  }
  json Transactions() { return Provider::Get().Call("GET", "transactions").at("transactions"); }

  static inline std::string home_;
  std::string dir_;
  SessionObj* session_ = nullptr;
  std::vector<SessionObj*> sessions_;
};

TEST_F(Zovabill, ConvertedPdfIsRegisteredAndValidates) {
  const auto [in, out] = Converted("invoice");
  const std::string original = e2e::ReadFile(in);
  const std::string written = e2e::ReadFile(out);
  ASSERT_GT(written.size(), original.size());
  EXPECT_EQ(written.compare(0, original.size(), original), 0);  // an incremental update only
  EXPECT_EQ(RunProgram({"qpdf", "--check", out}), 0);
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"invoice.pdf", "invoice_zovabill.pdf"}));
  ASSERT_EQ(Transactions().size(), 1u);
  EXPECT_EQ(Transactions()[0]["protocol"], "B");
  EXPECT_EQ(Transactions()[0]["recipients"], json({"bob@example.localhost"}));

  OpObj* mine = session_->opList.at(0);
  EXPECT_FALSE(mine->tids.empty());
  EXPECT_TRUE(mine->containerKey.empty() && mine->containerHash.empty() && mine->path.empty());

  const zf::Json report = zf::Json::parse(ValidateText(session_, out, ""));
  EXPECT_EQ(LastError(), 0);
  EXPECT_EQ(report["Result"], "valid");
  EXPECT_EQ(report["Filename"], "invoice_zovabill.pdf");
  EXPECT_EQ(report["Recipient"], "bob@example.localhost");
  EXPECT_EQ(report["ValidationProvidername"], "zovafy test provider");
  EXPECT_EQ(report["ValidationProviderURL"], Provider::Get().URL());
  EXPECT_EQ(report["SenderAuthName"], session_->identity.OwnerName);
  EXPECT_EQ(report["SenderAuthLevel"], session_->identity.AuthLevel);
  EXPECT_TRUE(e2e::IsHex(report["DigestHashcode"].get<std::string>(), 64));
  std::vector<std::string> names;
  for (auto it = report.begin(); it != report.end(); ++it) names.push_back(it.key());
  EXPECT_EQ(names,
            (std::vector<std::string>{
                "Filename", "Result", "Recipient", "ValidationDate", "ValidationProvidername", "ValidationProviderURL",
                "SenderAuthType", "SenderAuthName", "SenderAuthOrganisation", "SenderAuthVATID", "SenderAuthLevel",
                "SenderAuthIssuer", "SenderAuthDate", "DocumentCreationDate", "DocumentHashcode", "DigestHashcode"}));
  // The caller's session is left as it was: still logged in, its op kept.
  EXPECT_EQ(session_->login.connected, 1);
  EXPECT_EQ(session_->opList, std::vector<OpObj*>{mine});
  const json req = Provider::Get().Requests("validatezovabill").at(0);
  EXPECT_EQ(req["data"], (json{{"op", "validatezovabill"},
                               {"zovabillDigestHashcode", report["DigestHashcode"].get<std::string>()}}));
}

TEST_F(Zovabill, CallersUrlWinsAndMustBeHttps) {
  const auto [in, out] = Converted("invoice");
  const std::string other = Provider::Get().URL("/v411");
  json report = Validate(out, other);
  EXPECT_EQ(report["Result"], "valid");
  EXPECT_EQ(report["ValidationProviderURL"], other);
  EXPECT_EQ(report["ValidationProvidername"], "zovafy test provider 4.1.1");

  Provider::Get().ClearLog();
  std::string plain = Provider::Get().URL();
  plain.replace(0, 5, "http");
  report = Validate(out, plain);
  EXPECT_EQ(report["Result"], "invalid");
  EXPECT_EQ(LastError(), 3);
  EXPECT_TRUE(Provider::Get().Requests("validatezovabill").empty());
}

TEST_F(Zovabill, ValidationMatrix) {
  const auto [in, out] = Converted("invoice", "Invoice A");
  const auto [in2, out2] = Converted("second", "Invoice B");
  const std::string good = e2e::ReadFile(out);

  std::string tampered = good;
  tampered[tampered.find("Invoice A") + 8] = 'C';
  const std::string tamperedPath = Write("tampered.pdf", tampered);
  // The data block of the first document on the second one's pages.
  const std::string foreign = e2e::ReadFile(in2) + good.substr(e2e::ReadFile(in).size());
  const std::string foreignPath = Write("foreign.pdf", foreign);

  struct Case {
    const char* name;
    std::string pdf;
    json fault;  // null: none
    std::string result;
    int64_t code;
    bool providerNamed;
  };
  const std::vector<Case> cases = {
      {"valid", out, nullptr, "valid", 0, true},
      {"tampered original part", tamperedPath, nullptr, "invalid", 74, true},
      {"data block of another document", foreignPath, nullptr, "invalid", 74, true},
      {"signed with another key", out, {{"action", "sig_wrongkey"}}, "invalid", 81, true},
      {"signature changed", out, {{"action", "sig_flip"}}, "invalid", 81, true},
      {"provider data not verified", out, {{"action", "data_bad"}}, "invalid", 81, true},
      {"another key handed out", out, {{"action", "hashkey_other"}}, "invalid", 74, true},
      {"providerData missing", out, {{"action", "omit"}, {"members", {"providerData"}}}, "invalid", 59, false},
      {"hashKey missing", out, {{"action", "omit"}, {"members", {"hashKey"}}}, "invalid", 99, false},
      {"providerName missing", out, {{"action", "omit"}, {"members", {"providerName"}}}, "invalid", 59, false},
      {"sig missing", out, {{"action", "omit"}, {"members", {"sig"}}}, "invalid", 59, true},
      {"hashKey not a text", out, {{"action", "set"}, {"members", {{"hashKey", 7}}}}, "invalid", 99, false},
      {"sig not hex", out, {{"action", "set"}, {"members", {{"sig", "zz"}}}}, "invalid", -1, true},
      {"provider refuses", out, {{"action", "error"}, {"code", 44}, {"desc", "unknown"}}, "invalid", 44, false},
      {"answer not JSON", out, {{"action", "notjson"}}, "invalid", -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.fault.is_null()) {
      json f = c.fault;
      f["op"] = "validatezovabill";
      Provider::Get().Fault(f);
    }
    const json report = Validate(c.pdf);
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["Result"], c.result);
    if (c.code >= 0) {
      EXPECT_EQ(LastError(), c.code);
    } else {
      EXPECT_NE(LastError(), 0);
    }
    EXPECT_EQ(report["ValidationProvidername"] != "", c.providerNamed);
  }
  EXPECT_EQ(session_->login.connected, 1);
}

TEST_F(Zovabill, UnreadablePdfsGiveError) {
  const auto [in, out] = Converted("invoice");
  const std::string good = e2e::ReadFile(out);
  struct Case {
    const char* name;
    std::string path;
    int64_t code;  // -1: any code
  };
  const std::vector<Case> cases = {
      {"no path", "", 64},
      {"missing file", dir_ + "nothing.pdf", 60},
      {"plain PDF", in, 74},
      {"not a PDF", Write("text.pdf", "just some text\n"), -1},
      {"truncated", Write("cut.pdf", good.substr(0, good.size() / 2)), -1},
      {"corrupt end", Write("corrupt.pdf", good.substr(0, good.size() - 30) + std::string(30, '#')), -1},
      {"data block not JSON", Write("notjson.pdf", MinimalPdf("Invoice 1", "not json at all")), 74},
      {"data block without sender", Write("nosender.pdf", MinimalPdf("Invoice 1", R"({"Cipher":"ecb-aes-256|"})")), 74},
      {"unknown cipher", Write("cipher.pdf", MinimalPdf("Invoice 1", R"({"Cipher":"aes-128-cbc|00"})")), 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ValidateText(session_, c.path, ""), "ERROR");
    if (c.code >= 0) {
      EXPECT_EQ(LastError(), c.code);
    } else {
      EXPECT_NE(LastError(), 0);
    }
  }
  EXPECT_EQ(zovabillStatusText(24), "An unkwown ZovaBill document status was returned.");
  EXPECT_EQ(zovabillStatusText(20), "Not a ZovaBill document");
  EXPECT_EQ(getZovabillFilename("/tmp/invoice.pdf"), "/tmp/invoice_zovabill.pdf");
  EXPECT_EQ(getZovabillFilename("/tmp/a.b.PDF"), "/tmp/a.b_zovabill.PDF");
}

TEST_F(Zovabill, RefusalsRegisterNothingAndLeaveNoFiles) {
  const auto [done, converted] = Converted("done");
  Provider::Get().ClearLog();
  const std::string in = Write("plain.pdf", MinimalPdf("Invoice 1"));
  const std::string text = Write("text.pdf", "not a pdf at all\n");
  SessionObj* alice = Login("alice", "alice-secret", "");
  ASSERT_NE(alice, nullptr);
  struct Case {
    const char* name;
    std::string in, out, recipient;
    SessionObj* session;
    int64_t code;  // -1: any code
  };
  const std::vector<Case> cases = {
      {"already converted", converted, dir_ + "again.pdf", "bob@example.localhost", session_, 78},
      {"not a PDF", text, dir_ + "out.pdf", "bob@example.localhost", session_, -1},
      {"two recipients", in, dir_ + "out.pdf", "bob@example.localhost;eve@example.localhost", session_, 79},
      {"default identity", in, dir_ + "out.pdf", "bob@example.localhost", alice, 76},
      {"output is the input", in, in, "bob@example.localhost", session_, 77},
      {"missing input", dir_ + "none.pdf", dir_ + "out.pdf", "bob@example.localhost", session_, 60},
  };
  const std::vector<std::string> before = Names(dir_);
  const std::string inBytes = e2e::ReadFile(in);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Create(c.in, c.out, c.recipient, c.session), nullptr);
    if (c.code >= 0) {
      EXPECT_EQ(LastError(), c.code);
    } else {
      EXPECT_NE(LastError(), 0);
    }
    EXPECT_EQ(Names(dir_), before);
    EXPECT_EQ(e2e::ReadFile(in), inBytes);
    EXPECT_TRUE(c.session->opList.empty() || c.session == session_);
  }
  EXPECT_TRUE(Transactions().empty());
  // A file JSON with two members.
  const zf::Json two = {{in, zf::Json::object()}, {converted, zf::Json::object()}};
  EXPECT_EQ(CreatePdf(session_, &two, dir_ + "out.pdf", "bob@example.localhost", "s"), nullptr);
  EXPECT_EQ(LastError(), 77);
}

// An e-invoice registration whose answer is lost after the provider
// recorded it (the connection closes without an answer) is never sent a
// second time: it fails with 59, and the output is not written.
TEST_F(Zovabill, RegistrationWithoutAnAnswerIsSentOnce) {
  const std::string in = Write("plain.pdf", MinimalPdf("Invoice 1"));
  Provider::Get().ClearLog();
  Provider::Get().Fault({{"op", "newTransaction"}, {"action", "hold"}, {"ms", 0}, {"then", {{"action", "close"}}}});
  const std::vector<std::string> before = Names(dir_);
  EXPECT_EQ(Create(in, dir_ + "out.pdf", "bob@example.localhost", session_), nullptr);
  EXPECT_EQ(LastError(), 59);
  EXPECT_EQ(Provider::Get().Requests("newTransaction").size(), 1u) << "sent again";
  EXPECT_EQ(Names(dir_), before);
}

// What the registration's first status text finds of the upload pack: the
// folders this process made for it, with their modes, the files named there
// and the files without a name there that the process holds open.
size_t g_packMark = 0;
std::vector<std::string> g_packSeen;
// A descriptor's link is followed to the file it holds.
std::string ModeText(const std::string& path, bool follow = false) {
  struct stat st {};
  follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  char mode[16];
  std::snprintf(mode, sizeof mode, "%o", st.st_mode & 0777);
  return mode;
}
void WatchPack(int64_t, const uint16_t*) {
  if (!g_packSeen.empty()) return;
  for (const std::string& folder : made_folders::LeftSince(g_packMark, "zovafyPack-")) {
    g_packSeen.push_back("folder " + ModeText(folder));
    // Every name, those starting with a dot too, but for the empty mark of a
    // folder its process holds.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
      const std::string name = e.path().filename();
      std::error_code sizeError;
      if (e.is_regular_file() && e.file_size(sizeError) == 0 && !sizeError) continue;
      g_packSeen.push_back(name.substr(0, 7) + " " + std::to_string(name.size()) + " " + ModeText(folder + "/" + name));
    }
    for (const std::string& fd : Names("/proc/self/fd")) {
      const std::string link = "/proc/self/fd/" + fd;
      char target[4096];
      const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
      const std::string to(target, n > 0 ? static_cast<size_t>(n) : 0);
      // A file of the folder without a name: the kernel names it by the
      // folder and "#" and its number, or by the name it lost.
      const std::string inFolder = folder + "/", deleted = " (deleted)";
      if (to.rfind(inFolder, 0) == 0 && to.size() > inFolder.size() + deleted.size() &&
          to.compare(to.size() - deleted.size(), deleted.size(), deleted) == 0)
        g_packSeen.push_back("unnamed " + ModeText(link, true));
    }
  }
}
const ZfProgressCallbacks kPackWatch = {nullptr, nullptr, &WatchPack, nullptr};

// The pack holds the plain input PDF: only its owner may read it, it is a
// file of its folder without a name (also where the folder's file system
// has no unnamed files, never memory, which would hold the input whole),
// and it is gone once the registration is done.
TEST_F(Zovabill, UploadPackHoldsTheInputPrivatelyAndIsRemoved) {
  struct Case {
    const char* what;
    bool unnamed;
    std::vector<std::string> seen;
  };
  const Case cases[] = {{"with unnamed files", true, {"folder 700", "unnamed 600"}},
                        {"without unnamed files", false, {"folder 700", "unnamed 600"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = c.unnamed ? "up" : "up2";
    const std::string in = Write(name + ".pdf", MinimalPdf("Invoice 9"));
    const zf::Json file = {{in, {{"upload", true}, {"meta", {"m1"}}}}};
    g_packMark = made_folders::Mark();
    g_packSeen.clear();
    if (!c.unnamed) {
      fs_faults::RefuseUnnamedFilesUnder(zf::getTempPath() + "zovafyPack-");
      ASSERT_TRUE(fs_faults::RefusesUnnamedFilesIn(zf::getTempPath() + "zovafyPack-probe"));
    }
    session_->progressCallbacks = &kPackWatch;
    OpObj* op = CreatePdf(session_, &file, dir_ + name + "_zovabill.pdf", "bob@example.localhost", "s");
    session_->progressCallbacks = EmptyProgressCallbacks();
    fs_faults::RefuseUnnamedFilesUnder("");
    ASSERT_NE(op, nullptr) << LastError();
    const json t = Transactions().back();
    ASSERT_EQ(t["files"].size(), 1u);
    EXPECT_THAT(t["files"].dump(), testing::HasSubstr("f1-" + name + ".pdf")) << t["files"].dump();
    EXPECT_EQ(g_packSeen, c.seen);
    EXPECT_TRUE(made_folders::LeftSince(g_packMark, "zovafyPack-").empty());
  }
}

// Whether the file holds the bytes, as they stand or as a member of a zip
// archive.
bool HoldsCopyOf(const std::string& path, const std::string& bytes) {
  if (e2e::ReadFile(path).find(bytes) != std::string::npos) return true;
  archive* zip = archive_read_new();
  archive_read_support_format_zip(zip);
  bool found = false;
  if (archive_read_open_filename(zip, path.c_str(), 16384) == ARCHIVE_OK) {
    archive_entry* entry = nullptr;
    while (archive_read_next_header(zip, &entry) == ARCHIVE_OK) {
      std::string data;
      char buffer[16384];
      for (la_ssize_t n; (n = archive_read_data(zip, buffer, sizeof buffer)) > 0;)
        data.append(buffer, static_cast<size_t>(n));
      if (data.find(bytes) != std::string::npos) found = true;
    }
  }
  archive_read_free(zip);
  return found;
}

// The conversion process kills itself (SIGKILL: nothing of it runs on) once
// it sends the registration, its pack and the pack's encrypted copy made.
void KillAtRegistration(int64_t, const uint16_t* text) {
  if (zf::Utf16ToUtf8(reinterpret_cast<const char16_t*>(text)) == "start transaction (connecting)") ::raise(SIGKILL);
}
const ZfProgressCallbacks kKillAtRegistration = {nullptr, nullptr, &KillAtRegistration, nullptr};

// A conversion with an upload killed while its pack exists: what is left of
// the pack's folder holds no copy of the input.
TEST_F(Zovabill, KilledUploadLeavesNoPlainCopyOfTheInput) {
  const std::string input = MinimalPdf("Invoice 10");
  const std::string in = Write("up.pdf", input);
  const zf::Json file = {{in, {{"upload", true}}}};
  int made[2];
  ASSERT_EQ(::pipe(made), 0);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(made[0]);
    made_folders::ReportTo(made[1]);
    // Connections of its own: the parent's stay the parent's.
    zf::CURL_ResetTransportState();
    zovafySetCACertFile(zf::Utf8ToUtf16(e2e::CaFile()).c_str());
    session_->progressCallbacks = &kKillAtRegistration;
    CreatePdf(session_, &file, dir_ + "up_zovabill.pdf", "bob@example.localhost", "s");
    ::_exit(0);
  }
  ::close(made[1]);
  const int status = zf::test::WaitForChildWithin(pid, 120);
  std::string folders;
  char buffer[4096];
  for (ssize_t n; (n = ::read(made[0], buffer, sizeof buffer)) > 0;) folders.append(buffer, static_cast<size_t>(n));
  ::close(made[0]);
  ASSERT_EQ(zf::test::EndOf(status), zf::test::KilledBy(SIGKILL));
  std::istringstream lines(folders);
  size_t packs = 0;
  for (std::string folder; std::getline(lines, folder);) {
    if (folder.compare(folder.rfind('/') + 1, 11, "zovafyPack-") != 0) continue;
    ++packs;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec)) {
      if (e.is_regular_file()) {
        EXPECT_FALSE(HoldsCopyOf(e.path().string(), input)) << e.path();
      }
    }
    std::filesystem::remove_all(folder, ec);
  }
  EXPECT_EQ(packs, 1u) << folders;
  EXPECT_TRUE(Transactions().empty());
}

// The e-invoice layer and the PDF reader write the common prefix with their
// own source file and line, like every other line.
TEST_F(Zovabill, LogLinesNameTheirOwnSourceFile) {
  const std::string log = dir_ + "sdk.log";
  zf::SetLogLevel(5);
  zf::SetLogFilePath(log);
  const auto [in, out] = Converted("invoice");
  const json report = Validate(out);
  zf::SetLogFilePath("");
  zf::SetLogLevel(0);
  EXPECT_EQ(report["Result"], "valid");
  const std::string text = e2e::ReadFile(log);
  for (const char* file : {"(xref.cc:", "(zovabill.cc:", "(ciphers.cc:", "(zovabill_ops.cc:"})
    EXPECT_THAT(text, testing::HasSubstr(file)) << file;
  EXPECT_EQ(log_prefix::Breaking(text, SOURCE_ROOT), std::vector<std::string>{});
}

// A file list whose one member cannot be walked by name: 99 with its line.
TEST_F(Zovabill, FileJsonMemberWalk) {
  const std::string in = Write("in.pdf", MinimalPdf("Invoice 3"));
  struct Case {
    const char* what;
    zf::Json file;
    int64_t code;
    const char* line;
  };
  const Case cases[] = {
      {"a text", zf::Json(in), 99, "json object examine failed"},
      {"an array of one", zf::Json::array({in}), 99, "json object next failed"},
      {"an array of two", zf::Json::array({in, in}), 77, "pdf JSON needs to have exactly 1 file entry"},
      {"nothing", zf::Json(), 77, "pdf JSON needs to have exactly 1 file entry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string log = dir_ + "walk.log";
    zf::SetLogLevel(1);
    zf::SetLogFilePath(log);
    EXPECT_EQ(CreatePdf(session_, &c.file, dir_ + "out.pdf", "bob@example.localhost", "s"), nullptr);
    zf::SetLogFilePath("");
    zf::SetLogLevel(0);
    EXPECT_EQ(LastError(), c.code);
    EXPECT_THAT(e2e::ReadFile(log), testing::HasSubstr(std::string("(zovabill_ops.cc:")));
    EXPECT_THAT(e2e::ReadFile(log), testing::HasSubstr(std::string("): ") + c.line));
    ::unlink(log.c_str());
  }
  EXPECT_TRUE(Transactions().empty());
}

// A conversion that fails after others succeeded: the copies already made
// are deleted, each with its line.
TEST_F(Zovabill, FailedConversionDeletesTheCopiesMadeBefore) {
  const std::string a = Write("a.pdf", MinimalPdf("Invoice 1"));
  const std::string b = Write("b.pdf", MinimalPdf("Invoice 2"));
  // The first registration goes through, the second is refused.
  Provider::Get().Fault(json::array({{{"op", "newTransaction"}, {"times", 1}, {"action", "stall"}, {"ms", 0}},
                                     {{"op", "newTransaction"}, {"times", 1}, {"action", "error"}, {"code", 74}}}));
  const std::string log = dir_ + "compose.log";
  zf::SetLogLevel(3);
  zf::SetLogFilePath(log);
  const size_t mark = made_folders::Mark();
  const json list = {{a, json::object()}, {b, json::object()}};
  EXPECT_EQ(Compose(session_, dir_ + "m.zgf", list.dump(), "b", "org8@example.localhost", "s", "", "", 1), nullptr);
  zf::SetLogFilePath("");
  zf::SetLogLevel(0);
  EXPECT_EQ(LastError(), 74);
  const std::string text = e2e::ReadFile(log);
  const std::regex deleted(
      R"(: INFO: zfComposeZovabill\(zovabill_ops\.cc:\d+\): Delete already converted file \[(.*/a_zovabill\.pdf)\] for cleanup\.\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, deleted)) << text;
  EXPECT_NE(::access(m[1].str().c_str(), F_OK), 0) << "the copy is left";
  EXPECT_THAT(text,
              testing::HasSubstr("Failed converting/registering [" + b + "] to zovabill standard. Error code: 74"));
  EXPECT_TRUE(made_folders::LeftSince(mark, "zovabill-").empty());
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"a.pdf", "b.pdf", "compose.log"}));
}

TEST_F(Zovabill, ComposedInvoiceOpensAndItsPdfValidates) {
  zf::mkDir(dir_ + "a", false, false);
  zf::mkDir(dir_ + "b", false, false);
  const std::string one = Write("a/invoice.pdf", MinimalPdf("Invoice 1"));
  const std::string two = Write("b/invoice.pdf", MinimalPdf("Invoice 2"));
  const auto [plain, already] = Converted("kept");
  const json list = {{one, json::object()}, {two, json::object()}, {already, json::object()}};
  OpObj* op = Compose(session_, dir_ + "m.zgf", list.dump(), "Hello", "org8@example.localhost", "Invoice", "", "", 3);
  ASSERT_NE(op, nullptr) << LastError() << " " << CurrentThreadState().lastErrorText;
  std::vector<std::string> protocols;
  for (const json& t : Transactions()) protocols.push_back(t["protocol"]);
  std::sort(protocols.begin(), protocols.end());
  EXPECT_EQ(protocols, (std::vector<std::string>{"A", "B", "B", "B"}));  // "kept" was registered before

  SessionObj* org8 = Login("org8", "org8-secret", "user_8.zif");
  ASSERT_NE(org8, nullptr);
  OpObj* opened = zfDecryptContainer(*org8, dir_ + "m.zgf");
  ASSERT_NE(opened, nullptr) << LastError();
  const std::string files = zfParseFileList(*opened);
  const std::vector<std::string> items = Split(files, '|');
  ASSERT_EQ(items.size(), 3u) << files;
  int extracted = 0;
  for (const std::string& item : items) {
    const std::vector<std::string> f = Split(item, '\t');
    const std::string dest = dir_ + "x" + f[0] + "_" + f[1];
    ASSERT_NO_THROW(zfParseExtractFile(*opened, std::stoll(f[0]), dest)) << item;
    EXPECT_EQ(RunProgram({"qpdf", "--check", dest}), 0);
    const json report = json::parse(ValidateText(org8, dest, ""));
    EXPECT_EQ(report["Result"], "valid") << f[1];
    ++extracted;
  }
  EXPECT_EQ(extracted, 3);
  // Both converted copies kept the file's own name.
  EXPECT_EQ(zf::CountString(files, "invoice_zovabill.pdf"), 2) << files;
}

TEST_F(Zovabill, RefusedComposeRegistersNothing) {
  const std::string pdf = Write("a.pdf", MinimalPdf("Invoice 1"));
  const std::string txt = Write("b.txt", "text");
  SessionObj* alice = Login("alice", "alice-secret", "");
  ASSERT_NE(alice, nullptr);
  struct Case {
    const char* name;
    SessionObj* session;
    json list;
    std::string recipients;
    int64_t code;
  };
  const std::vector<Case> cases = {
      {"non-PDF after a PDF", session_, {{pdf, json::object()}, {txt, json::object()}}, "org8@example.localhost", 77},
      {"two recipients", session_, {{pdf, json::object()}}, "a@example.localhost,b@example.localhost", 79},
      {"low authentication", alice, {{pdf, json::object()}}, "org8@example.localhost", 76},
      {"empty list", session_, json::object(), "org8@example.localhost", 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Compose(c.session, dir_ + "m.zgf", c.list.dump(), "b", c.recipients, "s", "", "", 1), nullptr);
    EXPECT_EQ(LastError(), c.code);
    EXPECT_TRUE(Transactions().empty());
    EXPECT_EQ(Names(dir_), (std::vector<std::string>{"a.pdf", "b.txt"}));
  }
}

}  // namespace
}  // namespace zovabill_test
