// Session export and import through dlopen: the text moves to another
// process, which makes an encrypted request on the same web session.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/process.h"
#include "provider_control.h"
#include "sdk_loader.h"
#include "temp_dir.h"
#include "text.h"

namespace export_test {
namespace {

using e2e::json;
using e2e::Provider;

std::string R(ZfText t) { return FromU16(t); }

class Export : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Sdk().zovafySetCACertFile(U16(e2e::CaFile()).c_str()); }
  void SetUp() override {
    Provider::Get().Reset();
    Sdk().zovafyLastError();
  }
  void TearDown() override {
    for (ZfSession s : sessions_) Sdk().zovafyFreeSession(s);
  }
  ZfSession Erika() {
    ZfSession s = Sdk().zovafyNewSession(U16(Provider::Get().URL()).c_str(),
                                         U16(e2e::KeyFile("provider_data_2.txt")).c_str(), U16("erika").c_str(),
                                         U16("erika-secret").c_str(), U16(e2e::KeyPath("user_7.zif")).c_str());
    EXPECT_NE(s, nullptr);
    if (s != nullptr) sessions_.push_back(s);
    return s;
  }
  // Runs the importer in a process of its own; its one-line JSON report.
  json Probe(const std::string& text, const std::string& action) {
    const std::string file = dir_ / "export.txt";
    std::ofstream(file, std::ios::binary) << text;
    const std::string out = zf::RunProgramOutput(IMPORT_PROBE, {e2e::CaFile(), file, action}, "", "\n", true);
    return json::parse(out);
  }

  TempDir dir_{"zf_export_"};
  std::vector<ZfSession> sessions_;
};

TEST_F(Export, NotBeforeLogin) {
  ZfSession s = Erika();
  EXPECT_EQ(R(Sdk().zovafyGetSession(s)), "");
  EXPECT_EQ(Sdk().zovafyLastError(), 66);
  // Nothing was exported: the logout still ends the web session.
  ASSERT_EQ(Sdk().zovafyLogin(s), 1);
  Sdk().zovafyLogout(s);
  EXPECT_EQ(Provider::Get().Requests("disconnect").size(), 1u);
}

TEST_F(Export, ImportedInAnotherProcessMakesEncryptedRequests) {
  ZfSession s = Erika();
  ASSERT_EQ(Sdk().zovafyLogin(s), 1);
  const std::string ws = Provider::Get().Requests("connect").at(0)["ws"];
  const std::string text = R(Sdk().zovafyGetSession(s));
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(R(Sdk().zovafyGetSession(s)), text);  // same content, same text

  const json report = Probe(text, "request");
  EXPECT_EQ(report["import"], 0);
  EXPECT_EQ(report["request"], 0);
  EXPECT_EQ(report["user"], "erika");
  const json echoes = Provider::Get().Requests("echo");
  ASSERT_EQ(echoes.size(), 1u);
  EXPECT_EQ(echoes[0]["query"], ws);
  EXPECT_EQ(echoes[0]["checks"]["envelope"], "ok");
  EXPECT_EQ(echoes[0]["answer"]["status"], "OK");

  // The exporter's logout leaves the web session to the importer.
  Sdk().zovafyLogout(s);
  EXPECT_EQ(Provider::Get().Requests("disconnect").size(), 0u);
  EXPECT_EQ(Probe(text, "request")["request"], 0);
  // The importer's logout ends it; afterwards the text opens a dead session.
  EXPECT_EQ(Probe(text, "logout")["import"], 0);
  const json disconnects = Provider::Get().Requests("disconnect");
  ASSERT_EQ(disconnects.size(), 1u);
  EXPECT_EQ(disconnects[0]["query"], ws);
  EXPECT_EQ(Probe(text, "request")["request"], 1);
}

TEST_F(Export, ImportInTheSameProcess) {
  ZfSession s = Erika();
  ASSERT_EQ(Sdk().zovafyLogin(s), 1);
  const std::string text = R(Sdk().zovafyGetSession(s));
  ZfSession imported = Sdk().zovafySetSession(U16(text).c_str());
  ASSERT_NE(imported, nullptr) << Sdk().zovafyLastError();
  sessions_.push_back(imported);
  EXPECT_EQ(R(Sdk().zovafyGetUsername(imported)), "erika");
  EXPECT_EQ(R(Sdk().zovafyGetRealUsername(imported)), "Erika Muster");
  EXPECT_EQ(Sdk().zovafyGetCredits(imported), 0);
  EXPECT_EQ(Sdk().zovafyLastError(), 0);
  EXPECT_EQ(R(Sdk().zovafyGetConfigCheckSum(imported)), "");
  // Neither provider nor user is set on an imported session.
  EXPECT_EQ(Sdk().zovafyLogin(imported), 0);
  EXPECT_EQ(Sdk().zovafyLastError(), 10);
}

TEST_F(Export, BadTextsAreRefused) {
  ZfSession s = Erika();
  ASSERT_EQ(Sdk().zovafyLogin(s), 1);
  const std::string text = R(Sdk().zovafyGetSession(s));
  std::string flipped = text;
  flipped[text.size() / 2] = flipped[text.size() / 2] == '0' ? '1' : '0';
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"not hex", "not an export text"},
      {"cut short", text.substr(0, text.size() - 2)},
      {"one block short", text.substr(0, text.size() - 32)},
      {"one digit changed", flipped},
      {"longer", text + "00112233445566778899AABBCCDDEEFF"},
      {"huge", std::string(4 << 20, 'A')},
      {"lone surrogate", std::string("\xED\xA0\x80")},
  };
  for (const auto& [what, bad] : cases) {
    SCOPED_TRACE(what);
    Sdk().zovafyLastError();
    EXPECT_EQ(Sdk().zovafySetSession(U16(bad).c_str()), nullptr);
    EXPECT_NE(Sdk().zovafyLastError(), 0);
  }
  EXPECT_EQ(Sdk().zovafySetSession(nullptr), nullptr);
  // No failed import ended the exporter's web session.
  EXPECT_EQ(Provider::Get().Requests("disconnect").size(), 0u);
}

}  // namespace
}  // namespace export_test
