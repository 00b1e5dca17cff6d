// Opened messages read through the parse exports: loading and checking a
// file, header values, body placeholders, the file list, extraction of every
// kind of part, the sender's authentication level, the last-error rules, and
// what hostile files get (a code, and nothing written outside the target).
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/errors.h"
#include "common/files.h"
#include "common/json.h"
#include "common/unique_fd.h"
#include "exports/frame.h"
#include "exports/handle_lookup.h"
#include "state/handles.h"
#include "messages/message_open.h"
#include "messages/message_parse.h"
#include "messages/message_writer.h"
#include "session/op_obj.h"
#include "messages/part_proof.h"
#include "messages/part_stream.h"
#include "messages/pending_file.h"
#include "messages/temp_names.h"
#include "state/sdk_error.h"
#include "session/session.h"
#include "child_process.h"
#include "crypto_support.h"
#include "fs_faults.h"
#include "zgf_support.h"
#include "zovafy2.h"

using namespace zf;
using namespace zf::sdk;

namespace message_parse_test {
namespace {

const char kKey[] = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
const char kIV[] = "0F0E0D0C0B0A09080706050403020100";
const char kCert[] =
    "7|3082010A02820101|2048|RSA|2021/11/05 14:22:01|2|Test Provider|Person|Max Muster|Muster GmbH|3|DE123";

std::string S(ZfText t) { return t ? std::string(static_cast<const char*>(t)) : std::string("<null>"); }
ZfOp H(OpObj* op) { return OpHandle(op); }

// What ExtractPart of the entry ends with: 0, or the code it throws.
int64_t ExtractCode(OpObj* op, const MessageEntry& e, PartSink& out) {
  try {
    ExtractPart(op, e.flags, e.offset, e.length, e.size, out);
    return kOk;
  } catch (const SdkError& err) {
    return err.code;
  }
}

// A message description with the fixed key and IV plus the given members (a
// JSON fragment).
std::string Spec(const std::string& members) {
  std::string s = std::string("{\"key\":\"") + kKey + "\",\"iv\":\"" + kIV + "\"";
  if (!members.empty()) s += "," + members;
  return s + "}";
}

using zgf::Bytes;
using zgf::Hex;

class OpenedMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    // The user folder (the key that marks the SDK's temporaries) is the
    // test's own.
    if (const char* home = std::getenv("HOME")) savedHome_ = home;
    ASSERT_EQ(::mkdir(home_.c_str(), 0700), 0);
    ::setenv("HOME", home_.c_str(), 1);
    zovafySetSingleByteEncoded(1);
    session_ = zfNewSession("", "", "", "", "");
    ASSERT_NE(session_, nullptr);
    session_->userName = "bob";
    session_->login.userRealName = "Bob Builder";
    session_->providerURL = "https://provider.example";
    session_->providerName = "Test Provider";
    session_->providerID = 42;
  }
  void TearDown() override {
    if (session_ != nullptr) zfFreeSession(session_);
    if (savedHome_) {
      ::setenv("HOME", savedHome_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

  // The file loaded into a new op object with its message key, as a
  // successful open leaves it.
  OpObj* Opened(const zgf::Made& m, const std::string& tids = "T-100") {
    OpObj* op = newOpObj(session_);
    EXPECT_NE(op, nullptr);
    std::string digest;
    EXPECT_EQ(CodeOf([&] { LoadMessageFile(op, m.path, &digest); }), kOk);
    EXPECT_EQ(digest, m.digest);
    op->containerKey = m.key;
    op->tids = tids;
    return op;
  }

  SessionObj* session_ = nullptr;
  zgf::Scratch dir_;
  const std::string home_ = dir_ / "home";
  std::optional<std::string> savedHome_;
};

TEST_F(OpenedMessages, ReadsEveryPartOfAnHonestMessage) {
  const std::string pdf = Bytes(300, 1), jpg = Bytes(249, 2), readme = Bytes(4000, 3), umlaut = Bytes(260, 4);
  const zgf::Made m =
      zgf::Make(Spec("\"subject\":\"Quarterly report\",\"certificate\":\"" + std::string(kCert) +
                     "\",\"body\":\"<html>Dear [realname] ([UserName]), tid [tid]/[TID], see [ZovafyURL] of "
                     "[PROVIDERNAME] #[ProviderId]</html>\",\"attachments\":["
                     "{\"name\":\"report.pdf\",\"hex\":\"" +
                     Hex(pdf) +
                     "\",\"zip\":true},"
                     "{\"name\":\"photo.jpg\",\"hex\":\"" +
                     Hex(jpg) +
                     "\"},"
                     "{\"name\":\"README\",\"hex\":\"" +
                     Hex(readme) +
                     "\",\"zip\":true},"
                     "{\"name\":\"Grüße €.txt\",\"hex\":\"" +
                     Hex(umlaut) +
                     "\",\"zip\":true},"
                     "{\"name\":\"empty.txt\",\"text\":\"\"},"
                     "{\"name\":\"body.htm\",\"text\":\"an attachment that has the body's name\"}]"),
                dir_ / "mail.zgf");
  OpObj* op = Opened(m);

  EXPECT_EQ(S(zovafyParseHeader(H(op), "subject")), "Quarterly report");
  EXPECT_EQ(S(zovafyParseHeader(H(op), "CIPHER")), std::string("cbc-aes-256|") + kIV);
  SetLastError(12345);
  EXPECT_EQ(S(zovafyParseHeader(H(op), "NoSuchLine")), "");
  EXPECT_EQ(zovafyLastError(), 12345);

  SetLastError(12345);
  EXPECT_EQ(S(zovafyParseBody(H(op))),
            "<html>Dear Bob Builder (bob), tid T-100/T-100, see https://provider.example of Test Provider "
            "#42</html>");
  EXPECT_EQ(zovafyLastError(), 12345) << "a returned body leaves the last error";

  EXPECT_EQ(S(zovafyParseFileList(H(op))),
            "2\treport.pdf\tZA\t300|3\tphoto.jpg\tA\t249|4\tREADME\tZA\t4000|5\tGrüße €.txt\tZA\t260|"
            "6\tempty.txt\tA\t0|7\tbody.htm\tA\t38");
  EXPECT_EQ(zovafyLastError(), 0);

  const std::vector<std::pair<int, std::string>> parts = {
      {2, pdf}, {3, jpg}, {4, readme}, {5, umlaut}, {6, ""}, {7, "an attachment that has the body's name"}};
  for (const auto& [n, content] : parts) {
    SCOPED_TRACE(n);
    const std::string dest = dir_ / ("out-" + std::to_string(n));
    SetLastError(12345);
    EXPECT_EQ(zovafyParseExtractFile(H(op), n, dest.c_str()), 1);
    EXPECT_EQ(zovafyLastError(), 12345);
    EXPECT_EQ(zgf::ReadFile(dest), content);
  }
  SetLastError(12345);
  EXPECT_EQ(zovafyParseSenderAuthenticated(H(op)), 3);
  EXPECT_EQ(zovafyLastError(), 12345);
  EXPECT_EQ(S(zovafyGetTransactionIds(H(op))), "T-100");
  EXPECT_EQ(zovafyLastError(), 0);

  // The sender identity of the file, without the derived members.
  JsonDocPtr id(JSONParse(S(zovafyGetIdentity(H(op)))));
  ASSERT_TRUE(id);
  EXPECT_EQ(JSONGetString(id.get(), "OwnerOrganisation", "?"), "Muster GmbH");
  EXPECT_EQ(JSONGetString(id.get(), "AuthLevel", "?"), "3");
  EXPECT_EQ(JSONGetString(id.get(), "PublicCertificate", "?"), "");
  EXPECT_EQ(id->find("PrivateKey"), id->end());
  EXPECT_EQ(zovafyLastError(), 0);
}

TEST_F(OpenedMessages, OlderFormsAreRead) {
  struct Case {
    const char* what;
    std::string spec;
    std::string list;
  };
  const Case cases[] = {
      {"no Cipher line: ECB without IV",
       "\"iv\":\"\",\"cipher\":\"ecb-aes-256\",\"lines\":{\"Cipher\":null},\"body\":\"plain body\","
       "\"attachments\":[{\"name\":\"a.txt\",\"text\":\"ecb content\"}]",
       "2\ta.txt\tA\t11"},
      {"AESECB",
       "\"iv\":\"\",\"cipher\":\"ecb-aes-256\",\"lines\":{\"Cipher\":\"AESECB\"},\"body\":\"plain body\","
       "\"attachments\":[{\"name\":\"a.txt\",\"text\":\"ecb content\"}]",
       "2\ta.txt\tA\t11"},
      {"plain names in Fnam_",
       "\"body\":\"plain body\",\"attachments\":[{\"name\":\"a.txt\",\"text\":\"ecb content\","
       "\"lines\":{\"Fcap_\":\"\",\"Fnam_\":\"old name.txt\"}}]",
       "2\told name.txt\tA\t11"},
      {"a part stored without encryption",
       "\"body\":\"plain body\",\"attachments\":[{\"name\":\"a.txt\",\"text\":\"ecb content\",\"encrypt\":false}]",
       "2\ta.txt\t\t11"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The body of the Fnam_ case is found through its encrypted name.
    const zgf::Made m = zgf::Make(Spec(c.spec), dir_ / "old.zgf");
    OpObj* op = Opened(m);
    EXPECT_EQ(S(zovafyParseBody(H(op))), "plain body");
    EXPECT_EQ(S(zovafyParseFileList(H(op))), c.list);
    ASSERT_EQ(zovafyParseExtractFile(H(op), 2, (dir_ / "old.out").c_str()), 1);
    EXPECT_EQ(zgf::ReadFile(dir_ / "old.out"), "ecb content");
    zovafyCleanup(H(op));
  }
}

TEST_F(OpenedMessages, LastErrorRulesOfUnreadableOps) {
  const zgf::Made m = zgf::Make(Spec("\"attachments\":[{\"name\":\"a.txt\",\"text\":\"x\"}]"), dir_ / "m.zgf");
  OpObj* composed = newOpObj(session_);  // no loaded file, as after composing
  OpObj* keyless = Opened(m);
  keyless->containerKey.clear();
  const std::string dest = dir_ / "never";
  for (OpObj* op : {composed, keyless}) {
    SCOPED_TRACE(op == composed ? "no file" : "no key");
    EXPECT_EQ(S(zovafyParseHeader(H(op), "Type")), "");
    EXPECT_EQ(zovafyLastError(), kErrNoDecryptedFile);
    EXPECT_EQ(S(zovafyParseBody(H(op))), "");
    EXPECT_EQ(zovafyLastError(), kErrNoDecryptedFile);
    EXPECT_EQ(S(zovafyParseFileList(H(op))), "");
    EXPECT_EQ(zovafyLastError(), kErrNoDecryptedFile);
    EXPECT_EQ(zovafyParseSenderAuthenticated(H(op)), 0);
    EXPECT_EQ(zovafyLastError(), kErrNoDecryptedFile);
  }
  // Extraction reads the header only: no header is 99, no key fails to decrypt.
  EXPECT_EQ(zovafyParseExtractFile(H(composed), 1, dest.c_str()), 0);
  EXPECT_EQ(zovafyLastError(), kErrInternal);
  EXPECT_EQ(zovafyParseExtractFile(H(keyless), 2, dest.c_str()), 0);
  EXPECT_EQ(zovafyLastError(), kErrUserHome);
  EXPECT_FALSE(zgf::fs::exists(dest));
  EXPECT_EQ(S(zovafyGetIdentity(H(composed))), "");
  EXPECT_EQ(zovafyLastError(), kErrNoDecryptedFile);
}

TEST_F(OpenedMessages, BodyAndListEdges) {
  // Only attachments: no body, an empty body result with last error 0.
  const zgf::Made noBody =
      zgf::Make(Spec("\"body\":null,\"attachments\":[{\"name\":\"a.txt\",\"text\":\"x\"}]"), dir_ / "nb.zgf");
  OpObj* op = Opened(noBody);
  SetLastError(12345);
  EXPECT_EQ(S(zovafyParseBody(H(op))), "");
  EXPECT_EQ(zovafyLastError(), 0);
  // Only a body: an empty list with last error 0.
  const zgf::Made onlyBody = zgf::Make(Spec("\"body\":\"hi\""), dir_ / "ob.zgf");
  op = Opened(onlyBody);
  SetLastError(12345);
  EXPECT_EQ(S(zovafyParseFileList(H(op))), "");
  EXPECT_EQ(zovafyLastError(), 0);
  // A name that does not decrypt is listed empty.
  const zgf::Made badName = zgf::Make(
      Spec("\"body\":\"hi\",\"attachments\":[{\"name\":\"a.txt\",\"text\":\"x\",\"lines\":{\"Fcap_\":\"ABCD\"}}]"),
      dir_ / "bn.zgf");
  EXPECT_EQ(S(zovafyParseFileList(H(Opened(badName)))), "2\t\tA\t1");
  // A body whose part does not decrypt: empty with 70.
  const zgf::Made cutBody =
      zgf::Make(Spec("\"body\":null,\"attachments\":[{\"name\":\"body.htm\",\"text\":\"xxxxxxxxxxxxxxxxxxxx\","
                     "\"lines\":{\"Lgth_\":\"16\"}}]"),
                dir_ / "cb.zgf");
  EXPECT_EQ(S(zovafyParseBody(H(Opened(cutBody)))), "");
  EXPECT_EQ(zovafyLastError(), kErrUserHome);
}

TEST_F(OpenedMessages, SenderAuthenticationTable) {
  struct Case {
    const char* certificate;
    int64_t level;
    int64_t error;  // -1: unchanged
  };
  const Case cases[] = {
      {"7|k|2048|RSA|d|2|P|Person|N|O|7|V", 7, -1},
      {"7|k|2048|RSA|d|2|P|organisation|N|O|10|V", 10, -1},
      {"7|k|2048|RSA|d|2|P|person|N|O|0|V", 0, -1},
      {"7|k|2048|RSA|d|2|P|person|N|O|abc|V", 0, -1},
      {"7|k|2048|RSA|d|2|P|person|N|O|11|V", 0, kErrInvalidSenderInfo},
      {"7|k|2048|RSA|d|2|P|person|N|O|-1|V", 0, kErrInvalidSenderInfo},
      {"7|k|2048|RSA|d|2|P|robot|N|O|3|V", 0, kErrInvalidSenderInfo},
      {"1|k|2048|RSA|d|2|P|robot|N|O|11|V", 0, 0},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.certificate);
    const zgf::Made m =
        zgf::Make(Spec(std::string("\"body\":\"b\",\"certificate\":\"") + c.certificate + "\""), dir_ / "c.zgf");
    OpObj* op = Opened(m);
    SetLastError(12345);
    EXPECT_EQ(zovafyParseSenderAuthenticated(H(op)), c.level);
    EXPECT_EQ(zovafyLastError(), c.error < 0 ? 12345 : c.error);
    zovafyCleanup(H(op));
  }
}

TEST_F(OpenedMessages, MalformedFilesAreRefusedWhenLoaded) {
  struct Case {
    const char* what;
    std::string spec;
    int64_t code;
  };
  const std::string att = "\"attachments\":[{\"name\":\"a.txt\",\"text\":\"some content\"";
  const Case cases[] = {
      {"truncated payload", Spec(att + "}],\"cut\":5"), kErrNoHeader},
      {"no terminator", Spec(att + "}],\"terminator\":false"), kErrNoHeader},
      {"offset past the end", Spec(att + ",\"lines\":{\"Offs_\":\"999999\"}}]"), kErrNoHeader},
      {"negative length", Spec(att + ",\"lines\":{\"Lgth_\":\"-16\"}}]"), kErrNoHeader},
      {"offset that overflows", Spec(att + ",\"lines\":{\"Offs_\":\"$7FFFFFFFFFFFFFF0\"}}]"), kErrNoHeader},
      {"absurd FileCount", Spec(att + "}],\"lines\":{\"FileCount\":\"2000000000\"}"), kErrNoHeader},
      {"FileCount missing", Spec(att + "}],\"lines\":{\"FileCount\":null}"), kErrNoHeader},
      {"flag outside AZE", Spec(att + ",\"lines\":{\"Flag_\":\"AX\"}}]"), kErrUnsupportedAlgorithm},
      {"lower-case flag", Spec(att + ",\"lines\":{\"Flag_\":\"a\"}}]"), kErrUnsupportedAlgorithm},
      {"cipher not accepted", Spec(att + "}],\"lines\":{\"Cipher\":\"cbc-aes-128|00\"}"), kErrUnsupportedAlgorithm},
      {"odd flag without Fcap_", Spec(att + ",\"lines\":{\"Flag_\":\"AX\",\"Fcap_\":\"\"}}]"), kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const zgf::Made m = zgf::Make(c.spec, dir_ / "bad.zgf");
    OpObj* op = newOpObj(session_);
    std::string digest;
    EXPECT_EQ(CodeOf([&] { LoadMessageFile(op, m.path, &digest); }), c.code);
    zovafyCleanup(H(op));
  }
  struct Raw {
    const char* what;
    std::string bytes;
    int64_t code;
  };
  const Raw raws[] = {
      {"terminator at byte 0", std::string("\xFF") + "Type=zovamail\nFileCount=0\n", kErrNoHeader},
      {"terminator only after 32768 bytes", "FileCount=0\nSubject=" + std::string(32768, 'x') + "\xFF", kErrNoHeader},
      {"empty file", "", kErrFileNotFound},
  };
  for (const Raw& r : raws) {
    SCOPED_TRACE(r.what);
    zgf::WriteFile(dir_ / "raw.zgf", r.bytes);
    OpObj* op = newOpObj(session_);
    std::string digest;
    EXPECT_EQ(CodeOf([&] { LoadMessageFile(op, dir_ / "raw.zgf", &digest); }), r.code);
    EXPECT_EQ(CodeOf([&] { LoadMessageFile(op, dir_ / "missing.zgf", &digest); }), kErrFileNotFound);
    EXPECT_EQ(CodeOf([&] { LoadMessageFile(op, dir_.path(), &digest); }), kErrFileNotFound);
    zovafyCleanup(H(op));
  }
}

// Hostile names and parts, extracted the way a client does it (target folder
// + the listed name): each gets a code, and nothing outside the target folder
// is created, changed or removed.
TEST_F(OpenedMessages, HostilePartsStayInsideTheTarget) {
  const std::string root = dir_ / "tree";
  const std::string target = root + "/target";
  zgf::fs::create_directories(target);
  zgf::fs::create_directories(root + "/etc");
  zgf::WriteFile(root + "/evil.txt", "keep me");
  zgf::WriteFile(root + "/etc/passwd", "keep me too");
  zgf::WriteFile(target + "/earlier.txt", "an earlier file");
  const auto before = zgf::Snapshot(root);
  const size_t workMark = made_folders::Mark();

  struct Case {
    const char* what;
    std::string attachment;  // JSON object
    int64_t result;
    int64_t code;
    const char* written;  // file name expected in the target, or ""
  };
  const std::string bomb = "{\"byte\":0,\"count\":20000000}";
  const Case cases[] = {
      {"parent folder", "{\"name\":\"../evil.txt\",\"text\":\"x\"}", 0, kErrInvalidParameter, ""},
      {"two parents", "{\"name\":\"../../etc/passwd\",\"text\":\"x\"}", 0, kErrInvalidParameter, ""},
      {"only dots", "{\"name\":\"..\",\"text\":\"x\"}", 0, kErrInvalidParameter, ""},
      {"empty name", "{\"name\":\"\",\"text\":\"x\"}", 0, kErrInvalidParameter, ""},
      {"absolute path", "{\"name\":\"/etc/passwd\",\"text\":\"x\"}", 0, kErrUserHome, ""},
      {"sub folder", "{\"name\":\"sub/x.txt\",\"text\":\"x\"}", 0, kErrUserHome, ""},
      {"control characters", "{\"name\":\"a\\u0001b\\nc.txt\",\"text\":\"ctl\"}", 1, -1, "a_b_c.txt"},
      {"symbolic link member", "{\"name\":\"link.txt\",\"member\":{\"kind\":\"symlink\",\"target\":\"../evil.txt\"}}",
       0, kErrUserHome, ""},
      {"folder member", "{\"name\":\"dir.txt\",\"member\":{\"kind\":\"dir\"}}", 0, kErrUserHome, ""},
      {"zip without member", "{\"name\":\"none.txt\",\"member\":{\"kind\":\"none\"}}", 0, kErrUserHome, ""},
      {"member named ../x",
       "{\"name\":\"named.txt\",\"text\":\"member data\",\"member\":{\"kind\":\"file\",\"name\":\"../evil.txt\"}}", 1,
       -1, "named.txt"},
      {"bomb over its declared size",
       "{\"name\":\"bomb.txt\",\"repeat\":" + bomb + ",\"zip\":true,\"lines\":{\"Fsiz_\":\"1000\"}}", 0, kErrUserHome,
       ""},
      {"member whose CRC does not match",
       "{\"name\":\"crc.txt\",\"text\":\"some member data\",\"member\":{\"kind\":\"file\",\"badCrc\":true}}", 0,
       kErrUserHome, ""},
      {"Z on a part that is no zip", "{\"name\":\"nozip.txt\",\"text\":\"plain\",\"lines\":{\"Flag_\":\"ZA\"}}", 0,
       kErrUserHome, ""},
      {"earlier file, part that does not decrypt",
       "{\"name\":\"earlier.txt\",\"text\":\"xxxxxxxxxxxxxxxxxxxx\",\"lines\":{\"Lgth_\":\"16\"}}", 0, kErrUserHome,
       ""},
  };
  std::vector<std::string> expectedInTarget = {"earlier.txt"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const zgf::Made m = zgf::Make(Spec("\"attachments\":[" + c.attachment + "]"), dir_ / "hostile.zgf");
    OpObj* op = Opened(m);
    const std::string list = S(zovafyParseFileList(H(op)));
    // The name as listed: field 2 of the only item.
    const std::string name =
        list.substr(list.find('\t') + 1, list.find('\t', list.find('\t') + 1) - list.find('\t') - 1);
    SetLastError(12345);
    EXPECT_EQ(zovafyParseExtractFile(H(op), 2, (target + "/" + name).c_str()), c.result);
    EXPECT_EQ(zovafyLastError(), c.code < 0 ? 12345 : c.code);
    if (*c.written != '\0') expectedInTarget.push_back(c.written);
    zovafyCleanup(H(op));
  }
  EXPECT_EQ(zgf::ReadFile(target + "/earlier.txt"), "an earlier file");
  EXPECT_EQ(zgf::ReadFile(target + "/a_b_c.txt"), "ctl");
  EXPECT_EQ(zgf::ReadFile(target + "/named.txt"), "member data");
  std::vector<std::string> inTarget;
  for (const auto& e : zgf::fs::directory_iterator(target)) inTarget.push_back(e.path().filename().string());
  std::sort(inTarget.begin(), inTarget.end());
  std::sort(expectedInTarget.begin(), expectedInTarget.end());
  EXPECT_EQ(inTarget, expectedInTarget);
  // Outside the target nothing changed; no work folder was left behind.
  auto after = zgf::Snapshot(root);
  for (auto it = after.begin(); it != after.end();) it = it->first.rfind("/target/", 0) == 0 ? after.erase(it) : ++it;
  auto beforeOutside = before;
  for (auto it = beforeOutside.begin(); it != beforeOutside.end();)
    it = it->first.rfind("/target/", 0) == 0 ? beforeOutside.erase(it) : ++it;
  EXPECT_EQ(after, beforeOutside);
  EXPECT_TRUE(zgf::NoWorkFolderLeft(workMark, "zovafyDec-"));
}

// Leftover work folders are told by who made them: another process's
// folder, in use or left behind, does not count against this one.
// A zipped body from a hostile sender that unpacks to 1 GiB, declared as such
// or not: refused with 70, read in a child process whose memory and file
// sizes are limited (far below what the old full unpacking took), while a
// zipped body of an ordinary size still reads.
// VmHWM of this process, in KiB (0 when unknown).
int64_t PeakResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6);
  }
  return 0;
}

TEST_F(OpenedMessages, ZippedBodyBombIsRefusedWithBoundedMemoryAndDisk) {
  const std::string gib = "1073741824";
  struct Case {
    const char* what;
    std::string lines;  // header lines of the body entry to override
  };
  const Case cases[] = {{"declared as large", ""}, {"declared small", ",\"lines\":{\"Fsiz_\":\"1000\"}"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const zgf::Made m = zgf::Make(Spec("\"body\":null,\"bodyFilename\":\"b.htm\",\"attachments\":[{\"name\":\"b.htm\","
                                       "\"repeat\":{\"byte\":32,\"count\":" +
                                       gib + "},\"zip\":true" + c.lines + "}]"),
                                  dir_ / "bomb.zgf");
    OpObj* op = Opened(m);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Files: room for the body's cap, not for the bomb. Address space (not
      // under the address sanitizer, which reserves its shadow up front):
      // what the process has now and 1 GiB more, room for the reading
      // threads' stacks and malloc arenas but not for the bomb; the resident
      // peak is checked below.
      const rlim_t files = static_cast<rlim_t>(kMaxBodyBytes) * 2;
      rlimit fsize{files, files};
      ::setrlimit(RLIMIT_FSIZE, &fsize);
#if !defined(__SANITIZE_ADDRESS__)
      long pages = 0;
      if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
      }
      const rlim_t memory = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (rlim_t{1} << 30);
      rlimit as{memory, memory};
      ::setrlimit(RLIMIT_AS, &as);
#endif
      const int64_t peakBefore = PeakResidentKb();
      SetLastError(12345);
      const std::string body = S(zovafyParseBody(H(op)));
      const int64_t answer[3] = {static_cast<int64_t>(body.size()), zovafyLastError(), PeakResidentKb() - peakBefore};
      const bool sent = ::write(fds[1], answer, sizeof answer) == static_cast<ssize_t>(sizeof answer);
      ::_exit(sent ? 0 : 1);
    }
    ::close(fds[1]);
    int64_t answer[3] = {-1, -1, -1};
    const bool got = ::read(fds[0], answer, sizeof answer) == static_cast<ssize_t>(sizeof answer);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(got && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the child ended with status " << status << (WIFSIGNALED(status) ? " (signal)" : "");
    EXPECT_EQ(answer[0], 0) << "no body";
    EXPECT_EQ(answer[1], kErrUserHome);
    EXPECT_LT(answer[2], 256 * 1024) << "resident peak grew by " << answer[2] << " KiB";
    zovafyCleanup(H(op));
  }
  // An ordinary zipped body of some size.
  const zgf::Made m = zgf::Make(Spec("\"body\":null,\"bodyFilename\":\"b.htm\",\"attachments\":[{\"name\":\"b.htm\","
                                     "\"repeat\":{\"byte\":65,\"count\":3000000},\"zip\":true}]"),
                                dir_ / "big.zgf");
  OpObj* op = Opened(m);
  SetLastError(12345);
  EXPECT_EQ(S(zovafyParseBody(H(op))), std::string(3000000, 'A'));
  EXPECT_EQ(zovafyLastError(), 12345);
  zovafyCleanup(H(op));
}

TEST(WorkFolders, OnlyThisProcessesFoldersCount) {
  const size_t mark = made_folders::Mark();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    char other[] = "/tmp/zovafyDec-XXXXXX";
    const bool made = ::mkdtemp(other) != nullptr && ::write(fds[1], other, sizeof other) == sizeof other;
    ::_exit(made ? 0 : 1);
  }
  ::close(fds[1]);
  char other[sizeof "/tmp/zovafyDec-XXXXXX"] = {};
  const bool read = ::read(fds[0], other, sizeof other) == sizeof other;
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(read && WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(zgf::NoWorkFolderLeft(mark, "zovafyDec-"));

  char own[] = "/tmp/zovafyDec-XXXXXX";
  ASSERT_NE(::mkdtemp(own), nullptr);
  EXPECT_FALSE(zgf::NoWorkFolderLeft(mark, "zovafyDec-"));
  ::rmdir(own);
  ::rmdir(other);
  EXPECT_TRUE(zgf::NoWorkFolderLeft(mark, "zovafyDec-"));
}

TEST_F(OpenedMessages, ExtractionReplacesOnlyWhenComplete) {
  const zgf::Made m =
      zgf::Make(Spec("\"body\":\"b\",\"attachments\":[{\"name\":\"a.txt\",\"text\":\"fresh\"}]"), dir_ / "m.zgf");
  OpObj* op = Opened(m);
  const std::string dest = dir_ / "a.txt";
  zgf::WriteFile(dest, "old content");
  // Entries that do not exist: nothing written, the old file kept.
  for (int64_t n : {0LL, 3LL, -1LL, LLONG_MAX}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(zovafyParseExtractFile(H(op), n, dest.c_str()), 0);
    EXPECT_EQ(zovafyLastError(), kErrInvalidParameter);
    EXPECT_EQ(zgf::ReadFile(dest), "old content");
  }
  // A destination that is a folder, or holds no file name.
  EXPECT_EQ(zovafyParseExtractFile(H(op), 2, dir_.path().c_str()), 0);
  EXPECT_EQ(zovafyLastError(), kErrInvalidParameter);
  EXPECT_EQ(zovafyParseExtractFile(H(op), 2, (dir_.path() + "/").c_str()), 0);
  EXPECT_EQ(zovafyLastError(), kErrInvalidParameter);
  // Success replaces the old content.
  EXPECT_EQ(zovafyParseExtractFile(H(op), 2, dest.c_str()), 1);
  EXPECT_EQ(zgf::ReadFile(dest), "fresh");
  // A symbolic link at the destination is replaced, not followed.
  zgf::WriteFile(dir_ / "victim", "victim");
  zgf::fs::remove(dest);
  zgf::fs::create_symlink(dir_ / "victim", dest);
  EXPECT_EQ(zovafyParseExtractFile(H(op), 2, dest.c_str()), 1);
  EXPECT_EQ(zgf::ReadFile(dir_ / "victim"), "victim");
  EXPECT_FALSE(zgf::fs::is_symlink(dest));
  EXPECT_EQ(zgf::ReadFile(dest), "fresh");
  EXPECT_TRUE(zgf::Listing(dir_.path(), ".zovafy-").empty());
}

TEST_F(OpenedMessages, ExtractFileRefusesSlicesOutsideThePayload) {
  const zgf::Made m = zgf::Make(Spec("\"body\":\"b\""), dir_ / "m.zgf");
  OpObj* op = Opened(m);
  const int64_t payload = op->fileSize - op->payloadOffset;
  // A failure passes the export boundary's trap into the last error.
  auto extract = [&](int64_t offset, int64_t length) {
    return Trap<int64_t>("ExtractFile", 0, [&]() -> int64_t {
      ExtractFile(op, dir_ / "slice", "", offset, length, 0);
      return 1;
    });
  };
  const std::pair<int64_t, int64_t> slices[] = {{-1, 1},        {0, -1},        {payload, 1},          {1, payload},
                                                {LLONG_MAX, 1}, {1, LLONG_MAX}, {LLONG_MAX, LLONG_MAX}};
  for (const auto& [offset, length] : slices) {
    SCOPED_TRACE(std::to_string(offset) + "+" + std::to_string(length));
    EXPECT_EQ(extract(offset, length), 0);
    EXPECT_EQ(zovafyLastError(), kErrUserHome);
    EXPECT_FALSE(zgf::fs::exists(dir_ / "slice"));
  }
  EXPECT_EQ(extract(0, payload), 1);
  EXPECT_EQ(static_cast<int64_t>(zgf::ReadFile(dir_ / "slice").size()), payload);
}

TEST_F(OpenedMessages, OpsOfAFreedSessionAreRefused) {
  const zgf::Made m =
      zgf::Make(Spec("\"body\":\"b\",\"attachments\":[{\"name\":\"a.txt\",\"text\":\"x\"}]"), dir_ / "m.zgf");
  const ZfOp op = H(Opened(m));
  zfFreeSession(session_);
  session_ = nullptr;
  const std::string dest = dir_ / "after";
  EXPECT_EQ(S(zovafyParseHeader(op, "Type")), "");
  EXPECT_EQ(zovafyLastError(), kErrInvalidParameter);
  EXPECT_EQ(S(zovafyParseBody(op)), "");
  EXPECT_EQ(zovafyLastError(), kErrInvalidParameter);
  EXPECT_EQ(S(zovafyParseFileList(op)), "");
  EXPECT_EQ(zovafyParseExtractFile(op, 2, dest.c_str()), 0);
  EXPECT_EQ(zovafyLastError(), kErrInvalidParameter);
  EXPECT_EQ(zovafyParseSenderAuthenticated(op), 0);
  EXPECT_EQ(S(zovafyGetTransactionIds(op)), "");
  EXPECT_EQ(zovafyLastError(), kErrInvalidParameter);
  EXPECT_EQ(zovafyCleanup(op), 0);
  EXPECT_FALSE(zgf::fs::exists(dest));
  EXPECT_EQ(S(zovafyParseBody(nullptr)), "");
  EXPECT_EQ(zovafyLastError(), kErrMissingParameter);
}

TEST(MessageOpen, RecipientPrefixesAndIdentityHash) {
  zovafyLastError();
  const std::vector<std::string> p = RecipientHashPrefixes("Bob@Example.org, carol@example.org;");
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p, RecipientHashPrefixes("bob@example.org;carol@example.org;"));
  // The prefix of the empty text's digest.
  EXPECT_EQ(p[2], "E3B0");

  std::string hash = "?";
  EXPECT_EQ(CodeOf([&] { hash = SenderIdentityHash("1|key|2048|RSA|date|2|P|person|N|O|3|V"); }), kOk);
  EXPECT_EQ(hash, "");
  EXPECT_EQ(CodeOf([&] { hash = SenderIdentityHash(""); }), kOk);
  EXPECT_EQ(hash, "");
  EXPECT_EQ(CodeOf([&] { hash = SenderIdentityHash("7|K|2048|RSA|D|2|P|T|N|O|3|V"); }), kOk);
  // SHA-256 of "KDNOT3V": fields 2, 5, 9, 10, 8, 11, 12.
  EXPECT_EQ(hash, "5EB7C0EE409C7903E72EE290903DF68B92DA8F34912DBF8CF74022818607433F");
}

// Parts of many read steps (128 KB each, more steps than decrypting
// threads), through every cipher and every flag form: read back byte for
// byte, also where a part ends exactly on a step or its last step holds
// nothing but padding.
TEST_F(OpenedMessages, LargePartsReadBackWholeInEveryForm) {
  const size_t step = size_t{128} << 10;
  struct Part {
    const char* what;
    std::string content;
    const char* form;  // JSON members
  };
  std::string text;
  while (text.size() < 2 * step + 77) text += "line " + std::to_string(text.size()) + " of a long text\n";
  const Part parts[] = {
      {"encrypted, several steps", Bytes(7 * step + 1000, 5), ""},
      {"encrypted, one step with its padding", Bytes(step - 16, 6), ""},
      {"encrypted, padding alone in the last step", Bytes(step, 7), ""},
      {"zipped and encrypted, random", Bytes(step + 333, 8), ",\"zip\":true"},
      {"zipped and encrypted, text", text, ",\"zip\":true"},
      {"stored as it is", Bytes(step + 5, 9), ",\"encrypt\":false"},
      {"zipped, not encrypted", text, ",\"zip\":true,\"encrypt\":false"},
  };
  std::string attachments;
  for (size_t i = 0; i < std::size(parts); ++i) {
    if (i > 0) attachments += ",";
    attachments +=
        "{\"name\":\"p" + std::to_string(i) + "\",\"hex\":\"" + Hex(parts[i].content) + "\"" + parts[i].form + "}";
  }
  const char* ciphers[] = {"cbc-aes-256", "cbc-tf-256", "ecb-aes-256"};
  for (const char* cipher : ciphers) {
    SCOPED_TRACE(cipher);
    const zgf::Made m = zgf::Make(
        Spec(std::string("\"cipher\":\"") + cipher + "\",\"body\":\"b\",\"attachments\":[" + attachments + "]"),
        dir_ / "large.zgf");
    OpObj* op = Opened(m);
    for (size_t i = 0; i < std::size(parts); ++i) {
      SCOPED_TRACE(parts[i].what);
      const std::string dest = dir_ / "large.out";
      ASSERT_EQ(zovafyParseExtractFile(H(op), static_cast<int64_t>(i) + 2, dest.c_str()), 1)
          << "code " << zovafyLastError();
      EXPECT_TRUE(zgf::ReadFile(dest) == parts[i].content);
    }
    zovafyCleanup(H(op));
  }
}

// Parts are read from the file only as the bytes whose digest was taken: a
// part written to in place (even with the file's times set back) is refused
// with the code of a file the clearing service does not know, and nothing is
// written, while a part whose bytes are unchanged still reads; a file grown
// or cut short after the open is refused whole. New times on the same bytes
// (a touch, the same bytes written again) change nothing, and a file
// replaced or removed at its path leaves the opened one readable, with the
// proven content.
TEST_F(OpenedMessages, OnlyTheProvenFileIsRead) {
  const std::string content = "the proven attachment";
  const std::string spec =
      Spec("\"body\":\"proven body\",\"attachments\":[{\"name\":\"a.txt\",\"text\":\"" + content + "\",\"zip\":true}]");
  struct Case {
    const char* what;
    std::function<void(const std::string&)> change;
    int64_t code;      // of the attachment
    int64_t bodyCode;  // of the body
  };
  auto rewriteKeepingTimes = [](const std::string& path) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    std::string bytes = zgf::ReadFile(path);
    bytes[bytes.size() - 20] ^= 0x01;
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  const int64_t kChanged = kErrTransactionUnavailable;
  const Case cases[] = {
      {"a byte of the attachment changed, times set back", rewriteKeepingTimes, kChanged, kOk},
      {"touched: new times, the same bytes",
       [](const std::string& p) { ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), nullptr, 0), 0); }, kOk, kOk},
      {"the same bytes written again", [](const std::string& p) { zgf::WriteFile(p, zgf::ReadFile(p)); }, kOk, kOk},
      {"grown", [](const std::string& p) { zgf::WriteFile(p, zgf::ReadFile(p) + "x"); }, kChanged, kChanged},
      {"cut short", [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 300), 0); }, kChanged, kChanged},
      {"replaced at its path",
       [&](const std::string& p) {
         zgf::WriteFile(p + ".new", "another file");
         ASSERT_EQ(::rename((p + ".new").c_str(), p.c_str()), 0);
       },
       kOk, kOk},
      {"removed", [](const std::string& p) { ASSERT_EQ(::unlink(p.c_str()), 0); }, kOk, kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const zgf::Made m = zgf::Make(spec, dir_ / "proven.zgf");
    OpObj* op = Opened(m);
    c.change(m.path);
    const std::string dest = dir_ / "proven.out";
    SetLastError(12345);
    EXPECT_EQ(zovafyParseExtractFile(H(op), 2, dest.c_str()), c.code == kOk ? 1 : 0);
    EXPECT_EQ(zovafyLastError(), c.code == kOk ? 12345 : c.code);
    if (c.code == kOk) {
      EXPECT_EQ(zgf::ReadFile(dest), content);
    } else {
      EXPECT_FALSE(zgf::fs::exists(dest));
    }
    SetLastError(12345);
    EXPECT_EQ(S(zovafyParseBody(H(op))), c.bodyCode == kOk ? "proven body" : "");
    EXPECT_EQ(zovafyLastError(), c.bodyCode == kOk ? 12345 : c.bodyCode);
    EXPECT_TRUE(zgf::Listing(dir_.path(), ".zovafy-").empty());
    zovafyCleanup(H(op));
    zgf::fs::remove(dest);
  }
}

// A local writer without the key changes an amount: through a shared
// mapping whose page was already dirty before the open, so that neither time
// of the file moves, one byte of the cipher block before the amount's (CBC
// carries the change into the amount, and the part has no CRC). The changed
// bytes are never used: 20, no output file, no body.
TEST_F(OpenedMessages, BytesChangedThroughASharedMappingAreRefused) {
  const std::string text = std::string(32, '.') + "PAY 0100 EUR";
  struct Case {
    const char* what;
    int64_t entry;
    int64_t shift;  // of the text within its part (the body has a byte-order mark)
  };
  const Case cases[] = {{"attachment", 2, 0}, {"body", 1, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const zgf::Made m = zgf::Make(Spec("\"body\":\"" + text + "\",\"attachments\":[{\"name\":\"pay.txt\",\"text\":\"" +
                                       text + "\"}]"),
                                  dir_ / "pay.zgf");
    const size_t size = static_cast<size_t>(zgf::fs::file_size(m.path));
    UniqueFd fd(::open(m.path.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    ASSERT_NE(map, MAP_FAILED);
    volatile char* bytes = static_cast<char*>(map);
    const HeaderIndex header(zgf::ReadFile(m.path).substr(0, static_cast<size_t>(m.payloadOffset - 1)));
    // The '1' of the amount is byte 5 of its cipher block; the same byte of
    // the block before decides it.
    const int64_t at = m.payloadOffset + std::stoll(header.Entry("Offs_", c.entry)) + c.shift + 32 + 5 - 16;
    bytes[at] = bytes[at];  // the page is dirty before the open
    OpObj* op = Opened(m);
    bytes[at] = static_cast<char>(bytes[at] ^ ('1' ^ '9'));
    const std::string dest = dir_ / "pay.out";
    SetLastError(12345);
    if (c.entry == 1) {
      EXPECT_EQ(S(zovafyParseBody(H(op))), "");
    } else {
      EXPECT_EQ(zovafyParseExtractFile(H(op), c.entry, dest.c_str()), 0);
      EXPECT_FALSE(zgf::fs::exists(dest)) << zgf::ReadFile(dest);
    }
    EXPECT_EQ(zovafyLastError(), kErrTransactionUnavailable);
    EXPECT_TRUE(zgf::Listing(dir_.path(), ".zovafy-").empty());
    ::munmap(map, size);
    zovafyCleanup(H(op));
  }
}

// The opened file stays open only as long as its op object: freeing the op
// (or its session) closes it.
TEST_F(OpenedMessages, FreeingTheOpClosesTheFile) {
  auto openCount = [](const std::string& path) {
    int n = 0;
    for (const auto& e : zgf::fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      if (zgf::fs::read_symlink(e.path(), ec).string() == path) ++n;
    }
    return n;
  };
  const zgf::Made m = zgf::Make(Spec("\"body\":\"b\""), dir_ / "closed.zgf");
  const std::string path = zgf::fs::canonical(m.path).string();
  OpObj* op = Opened(m);
  OpObj* other = Opened(m);
  EXPECT_EQ(openCount(path), 2);
  zovafyCleanup(H(op));
  EXPECT_EQ(openCount(path), 1);
  zfFreeSession(session_);
  session_ = nullptr;
  EXPECT_EQ(openCount(path), 0);
  (void)other;
}

// A full disk while a part is written: 70 as before, and the log line names
// the cause, so that a user or administrator can tell it from a damaged part.
TEST_F(OpenedMessages, AFullDiskIsNamedInTheLog) {
  std::string text;
  while (text.size() < 700000) text += "line " + std::to_string(text.size()) + " of a long text\n";
  const zgf::Made m =
      zgf::Make(Spec("\"body\":\"b\",\"attachments\":[{\"name\":\"a.bin\",\"hex\":\"" + Hex(Bytes(300000, 2)) +
                     "\"},{\"name\":\"z.txt\",\"hex\":\"" + Hex(text) + "\",\"zip\":true}]"),
                dir_ / "full.zgf");
  OpObj* op = Opened(m);
  const HeaderIndex header(getHeadersFromMemory(op));
  UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full.valid());
  for (int64_t n : {2, 3}) {
    SCOPED_TRACE(n);
    MessageEntry e;
    ASSERT_EQ(CodeOf([&] { e = ReadMessageEntry(header, n, op->fileSize - op->payloadOffset); }), kOk);
    FdSink sink(full.get());
    zf::test::LogCapture log;
    EXPECT_EQ(ExtractCode(op, e, sink), kErrUserHome);
    EXPECT_GE(log.Count(std::strerror(ENOSPC)), 1u) << log.All();
  }
  zovafyCleanup(H(op));
}

// An extraction killed while it writes leaves nothing beside the
// destination: the part goes to an unnamed file until it is whole. One that
// ends replaces an earlier file, private (0600).
TEST_F(OpenedMessages, KilledExtractionLeavesNothingBesideTheDestination) {
  const int64_t size = int64_t{64} << 20;
  const zgf::Made m = zgf::Make(Spec("\"body\":\"b\",\"attachments\":[{\"name\":\"a.txt\",\"repeat\":{\"byte\":97,"
                                     "\"count\":" +
                                     std::to_string(size) + "}}]"),
                                dir_ / "big.zgf");
  OpObj* op = Opened(m);
  const std::string out = dir_ / "out";
  ASSERT_EQ(::mkdir(out.c_str(), 0700), 0);
  const std::string dest = out + "/a.txt";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(zovafyParseExtractFile(H(op), 2, dest.c_str()) == 1 ? 0 : 1);
  ASSERT_TRUE(zf::test::KillWhileWritingIn(pid, out)) << "the extraction ended before it wrote";
  EXPECT_TRUE(zgf::Listing(out, "").empty());

  zgf::WriteFile(dest, "old");
  ASSERT_EQ(::chmod(dest.c_str(), 0644), 0);
  EXPECT_EQ(zovafyParseExtractFile(H(op), 2, dest.c_str()), 1);
  struct stat st {};
  ASSERT_EQ(::stat(dest.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, size);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(zgf::Listing(out, ""), std::set<std::string>{"a.txt"});
  zovafyCleanup(H(op));
}

// The kinds of folder a part may be extracted into: one whose file system
// has unnamed files, one whose has none (vfat and exFAT sticks, many network
// and FUSE file systems), and one where unnamed files cannot be named for
// want of /proc.
struct FolderKind {
  const char* what;
  bool unnamed;  // O_TMPFILE works in the folder
  bool proc;     // /proc names open files
};
const FolderKind kFolderKinds[] = {
    {"with unnamed files", true, true}, {"without unnamed files", false, true}, {"without /proc", true, false}};

// Hiding /proc from a child needs root.
bool KindAvailable(const FolderKind& kind) {
  if (kind.proc || ::geteuid() == 0) return true;
  std::cerr << "skipped without root: " << kind.what << "\n";
  return false;
}

// In a child: the folder's file system as the kind has it.
bool Become(const FolderKind& kind, const std::string& folder) {
  if (!kind.unnamed) fs_faults::RefuseUnnamedFilesUnder(folder);
  if (!kind.unnamed && !fs_faults::RefusesUnnamedFilesIn(folder)) return false;
  return kind.proc ||
         (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
          ::mount("tmpfs", "/proc", "tmpfs", 0, "size=16k") == 0);
}

// Extracts entry n over dest, which exists, in a child that is killed when
// the extraction renames the complete part over dest. False when it never
// came to that rename.
bool KilledBeforeTheRename(OpObj* op, int64_t n, const std::string& dest, const FolderKind& kind) {
  const std::string folder = dest.substr(0, dest.rfind('/'));
  int stopped[2];
  if (::pipe(stopped) != 0) return false;
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::close(stopped[0]);
    if (!Become(kind, folder)) ::_exit(2);
    fs_faults::StopRenamesInto(folder, stopped[1]);
    ::_exit(zovafyParseExtractFile(OpHandle(op), n, dest.c_str()) == 1 ? 0 : 1);
  }
  ::close(stopped[1]);
  char byte = 0;
  const bool atRename = ::read(stopped[0], &byte, 1) == 1;
  ::close(stopped[0]);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return atRename && WIFSIGNALED(status);
}

// A name of the SDK's temporaries' own form, as a named temporary made in
// the folder gets it; the file itself is dropped.
std::string TemporaryName(const std::string& folder) {
  fs_faults::RefuseUnnamedFilesUnder(folder);
  if (!fs_faults::RefusesUnnamedFilesIn(folder)) return std::string();
  PendingFile file;
  const std::string name = file.Create(folder + "/x") ? file.TempPath().substr(folder.size() + 1) : std::string();
  file.Discard();
  fs_faults::RefuseUnnamedFilesUnder("");
  return name;
}

// An extraction that replaces a file renames its complete part over it;
// killed just before that rename, it leaves the whole decrypted part beside
// the destination under a temporary's name (a new destination gets the
// part at once and has no such moment). The next extraction into the
// folder removes it, whatever the folder's file system.
TEST_F(OpenedMessages, PartLeftBeforeItsRenameGoesWithTheNextExtraction) {
  const zgf::Made m = zgf::Make(Spec("\"body\":\"b\",\"attachments\":[{\"name\":\"a.txt\",\"text\":\"secret part\"},"
                                     "{\"name\":\"b.txt\",\"text\":\"second\"}]"),
                                dir_ / "m.zgf");
  OpObj* op = Opened(m);
  for (const FolderKind& kind : kFolderKinds) {
    SCOPED_TRACE(kind.what);
    if (!KindAvailable(kind)) continue;
    const std::string out = dir_ / ("out-" + std::to_string(&kind - kFolderKinds));
    ASSERT_EQ(::mkdir(out.c_str(), 0700), 0);
    const std::string dest = out + "/a.txt";
    zgf::WriteFile(dest, "old");
    ASSERT_TRUE(KilledBeforeTheRename(op, 2, dest, kind)) << "the extraction never came to its rename";
    const std::set<std::string> left = zgf::Listing(out, ".zovafy-");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(zgf::ReadFile(out + "/" + *left.begin()), "secret part");
    EXPECT_EQ(zgf::ReadFile(dest), "old");

    const zf::test::ChildResult next = zf::test::RunInChild(1, [&]() -> std::vector<int64_t> {
      if (!Become(kind, out)) return {-1};
      return {zovafyParseExtractFile(H(op), 3, (out + "/b.txt").c_str())};
    });
    ASSERT_TRUE(next.exited) << next.Describe();
    EXPECT_EQ(next.answers[0], 1);
    EXPECT_EQ(zgf::Listing(out, ""), (std::set<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(zgf::ReadFile(dest), "old");
  }
  zovafyCleanup(H(op));
}

// The mark is checked with the user's key, read only from a file of the
// user's that no one else may read or write. One that others may read is
// replaced by a fresh key at once: what was marked under the old key is
// never taken for a leftover (others may have made such names), while what
// a killed extraction leaves under the fresh one (into a folder without
// unnamed files, as a named temporary) goes with the next op's extraction
// there.
TEST_F(OpenedMessages, AKeyOthersMayReadIsReplaced) {
  const zgf::Made m = zgf::Make(Spec("\"body\":\"b\",\"attachments\":[{\"name\":\"a.txt\",\"text\":\"secret part\"},"
                                     "{\"name\":\"b.txt\",\"text\":\"second\"}]"),
                                dir_ / "m.zgf");
  OpObj* op = Opened(m);
  const std::string out = dir_ / "out";
  ASSERT_EQ(::mkdir(out.c_str(), 0700), 0);
  zgf::WriteFile(out + "/a.txt", "old");
  ASSERT_TRUE(KilledBeforeTheRename(op, 2, out + "/a.txt", kFolderKinds[0]));
  const std::set<std::string> underTheOldKey = zgf::Listing(out, ".zovafy-");
  ASSERT_EQ(underTheOldKey.size(), 1u);
  const std::string key = home_ + "/.zovafy/temporaries.key";
  const std::string oldKey = zgf::ReadFile(key);
  ASSERT_EQ(::chmod(key.c_str(), 0640), 0);
  EXPECT_EQ(zovafyParseExtractFile(H(op), 3, (out + "/b.txt").c_str()), 1);
  EXPECT_EQ(zgf::Listing(out, ".zovafy-"), underTheOldKey) << "removed under a key others may read";
  struct stat st {};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  EXPECT_NE(zgf::ReadFile(key), oldKey);

  ASSERT_TRUE(KilledBeforeTheRename(op, 2, out + "/a.txt", kFolderKinds[1]));
  ASSERT_EQ(zgf::Listing(out, ".zovafy-").size(), 2u);
  // This op swept the folder already: the next one sweeps it again.
  OpObj* next = Opened(m);
  EXPECT_EQ(zovafyParseExtractFile(H(next), 3, (out + "/b.txt").c_str()), 1);
  EXPECT_EQ(zgf::Listing(out, ".zovafy-"), underTheOldKey);
  EXPECT_EQ(zgf::ReadFile(out + "/a.txt"), "old");
  zovafyCleanup(H(next));
  zovafyCleanup(H(op));
}

// What is found in the key's place, the key's name in a user folder of its
// own: "type mode owner size" and the content of a file or a link's target
// name; "missing" when nothing is there.
std::string KeyPlace(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " + std::to_string(st.st_size);
  if (S_ISREG(st.st_mode)) what += " " + zgf::ReadFile(path);
  if (S_ISLNK(st.st_mode)) {
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    what += " -> " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
  }
  return what;
}

// The user's key for the SDK's temporaries in every state it may be found
// in. One of the user's own that others may read or write, that the user
// cannot read, or of another length is replaced by a fresh key (made whole,
// 0600); a missing one is made. Anything else stays untouched: a folder, a
// FIFO or a link in its place (never followed, also when it leads nowhere),
// another user's key (the same HOME with and without sudo), a file where
// the user folder belongs, a user folder that cannot be made (HOME on a
// read-only file system, or not set). Then no name gets a mark, and one
// line at level 2, once a process, says that leftovers of killed runs will
// not be removed, and why.
TEST(TemporariesKey, UnusableKeysAreReplacedOrNamedOnce) {
  const bool root = ::geteuid() == 0;
  const std::string key32(32, 'k');
  struct Case {
    const char* what;
    // Puts it in place in the home folder given; false on failure.
    std::function<bool(const std::string&)> make;
    bool replaced;    // a fresh key is in place after (else: what was there stays)
    std::string why;  // the reason the line gives; empty for a usable key
    bool rootOnly = false;
  };
  const auto keyFile = [&](mode_t mode, const std::string& bytes) {
    return [=](const std::string& home) {
      zgf::WriteFile(home + "/.zovafy/temporaries.key", bytes);
      return ::chmod((home + "/.zovafy/temporaries.key").c_str(), mode) == 0;
    };
  };
  const Case cases[] = {
      {"a usable key", keyFile(0600, key32), false, ""},
      {"a usable key the user may only read", keyFile(0400, key32), false, ""},
      {"no key", [](const std::string&) { return true; }, true, ""},
      {"mode 0644", keyFile(0644, key32), true, ""},
      {"mode 0660", keyFile(0660, key32), true, ""},
      {"mode 0200", keyFile(0200, key32), true, ""},
      {"0 bytes", keyFile(0600, ""), true, ""},
      {"31 bytes", keyFile(0600, std::string(31, 'k')), true, ""},
      {"33 bytes", keyFile(0600, std::string(33, 'k')), true, ""},
      {"a folder",
       [](const std::string& home) { return ::mkdir((home + "/.zovafy/temporaries.key").c_str(), 0700) == 0; }, false,
       "is a folder"},
      {"a FIFO",
       [](const std::string& home) { return ::mkfifo((home + "/.zovafy/temporaries.key").c_str(), 0600) == 0; }, false,
       "is not a regular file"},
      {"a link to a usable key",
       [&](const std::string& home) {
         zgf::WriteFile(home + "/elsewhere", key32);
         return ::chmod((home + "/elsewhere").c_str(), 0600) == 0 &&
                ::symlink((home + "/elsewhere").c_str(), (home + "/.zovafy/temporaries.key").c_str()) == 0;
       },
       false, "is a symbolic link"},
      {"a link that leads nowhere",
       [](const std::string& home) {
         return ::symlink((home + "/nowhere").c_str(), (home + "/.zovafy/temporaries.key").c_str()) == 0;
       },
       false, "is a symbolic link"},
      {"another user's key",
       [&](const std::string& home) {
         return keyFile(0600, key32)(home) && ::chown((home + "/.zovafy/temporaries.key").c_str(), 3917, 3917) == 0;
       },
       false, "belongs to another user", true},
      {"a file as the user folder",
       [](const std::string& home) {
         zgf::WriteFile(home + "/.zovafy.file", "not a folder");
         return ::rmdir((home + "/.zovafy").c_str()) == 0 &&
                ::rename((home + "/.zovafy.file").c_str(), (home + "/.zovafy").c_str()) == 0;
       },
       false, std::strerror(ENOTDIR)},
      {"a read-only home folder", [](const std::string& home) { return ::rmdir((home + "/.zovafy").c_str()) == 0; },
       false, root ? std::strerror(EROFS) : std::strerror(EACCES)},
      {"no home folder set", [](const std::string&) { return true; }, false, "(HOME is not set)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.rootOnly && !root) {
      std::cerr << "skipped without root: " << c.what << "\n";
      continue;
    }
    const std::string caseName = c.what;
    const bool readOnlyHome = caseName == "a read-only home folder", noHome = caseName == "no home folder set";
    TempDir dir;
    const std::string home = dir.path();
    ASSERT_EQ(::mkdir((home + "/.zovafy").c_str(), 0700), 0);
    ASSERT_TRUE(c.make(home));
    const std::string key = home + "/.zovafy/temporaries.key";
    const std::string before = KeyPlace(key);
    const zf::test::ChildResult child = zf::test::RunInChild(3, [&]() -> std::vector<int64_t> {
      if (noHome) {
        ::unsetenv("HOME");
        // Root could make the user folder at the root of the file system.
        if (root && (::setgroups(0, nullptr) != 0 || ::setresgid(3917, 3917, 3917) != 0 ||
                     ::setresuid(3917, 3917, 3917) != 0)) {
          return {-1, -1, -1};
        }
      } else {
        ::setenv("HOME", home.c_str(), 1);
      }
      if (readOnlyHome) {
        // Root writes whatever the mode: the file system itself is read-only.
        const bool readOnlyNow =
            root ? ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                       ::mount(home.c_str(), home.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                       ::mount(nullptr, home.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0
                 : ::chmod(home.c_str(), 0500) == 0;
        if (!readOnlyNow) return {-1, -1, -1};
      }
      zf::test::LogCapture log;
      const std::string name = TemporaryNames(true).Fresh();
      const bool marked = TemporaryNames(false).IsMarked(name);
      // A second look says nothing more.
      TemporaryNames again(true);
      const std::string line = "Leftovers of killed runs will not be removed: the key file '" +
                               (noHome ? std::string("/.zovafy/temporaries.key") : key) + "' ";
      int64_t withReason = 0;
      for (const std::string& l : log.Lines()) {
        withReason += l.find(line) != std::string::npos && !c.why.empty() && l.find(c.why) != std::string::npos;
      }
      return {marked ? 1 : 0, static_cast<int64_t>(log.Count(line)), withReason};
    });
    if (readOnlyHome && !root) ::chmod(home.c_str(), 0700);
    ASSERT_TRUE(child.exited) << child.Describe();
    const bool usable = c.why.empty();
    EXPECT_EQ(child.answers[0], usable ? 1 : 0) << "a name marked";
    EXPECT_EQ(child.answers[1], usable ? 0 : 1) << "lines that say leftovers stay";
    EXPECT_EQ(child.answers[2], usable ? 0 : 1) << "a line with the reason: " << c.why;
    if (c.replaced) {
      struct stat st {};
      ASSERT_EQ(::lstat(key.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      EXPECT_EQ(st.st_uid, ::geteuid());
      EXPECT_EQ(st.st_size, 32);
      EXPECT_NE(KeyPlace(key), before);
    } else {
      EXPECT_EQ(KeyPlace(key), before);
    }
    EXPECT_EQ(KeyPlace(home + "/nowhere"), "missing");
    if (caseName == "a link to a usable key") {
      EXPECT_EQ(zgf::ReadFile(home + "/elsewhere"), key32);
    }
    if (caseName == "a file as the user folder") {
      EXPECT_EQ(zgf::ReadFile(home + "/.zovafy"), "not a folder");
    }
  }
}

// An extraction first removes from the destination's folder what killed
// runs of the SDK left there, whatever the folder's file system: a file
// whose name carries the mark only the SDK of this user can make, a regular
// file of the user with no other name, that no live temporary holds.
// Nothing else goes, however it is named: the user's own files of a
// temporary's form (a mark that does not hold included), one another
// program holds open, hard links of the user's files, links, folders,
// FIFOs, another user's file, an attachment that was extracted under such a
// name, the destination of a refused extraction, the temporary of a writer
// at work.
TEST_F(OpenedMessages, OnlyWhatKilledRunsLeftIsRemoved) {
  const zgf::Made m = zgf::Make(Spec("\"body\":\"b\",\"attachments\":[{\"name\":\"a.txt\",\"text\":\"fresh\"},"
                                     "{\"name\":\"b.txt\",\"text\":\"second\"}]"),
                                dir_ / "m.zgf");
  OpObj* op = Opened(m);
  // A message file that grew after its open: its parts are refused (20).
  const zgf::Made g =
      zgf::Make(Spec("\"body\":\"b\",\"attachments\":[{\"name\":\"g.txt\",\"text\":\"grown\"}]"), dir_ / "g.zgf");
  OpObj* grown = Opened(g);
  zgf::WriteFile(g.path, zgf::ReadFile(g.path) + "x");
  const std::string names = dir_ / "names";
  ASSERT_EQ(::mkdir(names.c_str(), 0700), 0);
  const std::string important = dir_ / "important.txt";
  zgf::WriteFile(important, "important");
  const std::string outside = dir_ / "outside.txt";
  zgf::WriteFile(outside, "outside");
  for (const FolderKind& kind : kFolderKinds) {
    SCOPED_TRACE(kind.what);
    if (!KindAvailable(kind)) continue;
    const std::string out = dir_ / ("out-" + std::to_string(&kind - kFolderKinds));
    ASSERT_EQ(::mkdir(out.c_str(), 0700), 0);
    const auto at = [&](const std::string& name) { return out + "/" + name; };
    std::set<std::string> stay = {"left.txt", ".zovafy-Ab12Cd", ".zovafy-Zz99Yy", "b.txt", "live.txt"};
    const auto file = [&](const std::string& name, mode_t mode) {
      zgf::WriteFile(at(name), "the user's own");
      stay.insert(name);
      return ::chmod(at(name).c_str(), mode) == 0;
    };
    // What a killed extraction left, the one file to go.
    zgf::WriteFile(at("left.txt"), "old");
    ASSERT_TRUE(KilledBeforeTheRename(op, 2, at("left.txt"), kind)) << "the extraction never came to its rename";
    ASSERT_EQ(zgf::Listing(out, ".zovafy-").size(), 1u);

    // A name of the temporaries' form whose mark does not hold.
    std::string forged = TemporaryName(names);
    ASSERT_FALSE(forged.empty());
    forged.back() = forged.back() == '0' ? '1' : '0';
    ASSERT_TRUE(file(".zovafy-Left01", 0600) && file(".zovafy-left02", 0644) && file(".zovafy-short", 0600) &&
                file(".zovafy-toolong", 0600) && file("x.zovafy-abcdef", 0600) && file(".zovafy-open01", 0600) &&
                file(forged, 0600));
    // Held open by another program (which takes no lock).
    UniqueFd held(::open(at(".zovafy-open01").c_str(), O_RDONLY | O_CLOEXEC));
    int release[2];
    ASSERT_TRUE(held.valid() && ::pipe(release) == 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
      char byte;
      ::close(release[1]);
      ::_exit(::read(release[0], &byte, 1) >= 0 ? 0 : 1);
    }
    ::close(release[0]);
    held.reset();
    // Under temporaries' names: hard links of a user's file, a link to a
    // file outside, a folder, a FIFO, another user's file.
    const std::vector<std::string> hardLinks = {".zovafy-hard01", TemporaryName(names)};
    for (const std::string& name : hardLinks) {
      ASSERT_EQ(::link(important.c_str(), at(name).c_str()), 0) << name;
      stay.insert(name);
    }
    const std::string symlinkName = TemporaryName(names), folderName = TemporaryName(names),
                      fifoName = TemporaryName(names), otherName = TemporaryName(names);
    ASSERT_EQ(::symlink(outside.c_str(), at(symlinkName).c_str()), 0);
    ASSERT_EQ(::mkdir(at(folderName).c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo(at(fifoName).c_str(), 0600), 0);
    stay.insert({symlinkName, folderName, fifoName});
    if (::geteuid() == 0) {
      ASSERT_TRUE(file(otherName, 0600));
      ASSERT_EQ(::chown(at(otherName).c_str(), 3917, 3917), 0);
    }
    zgf::WriteFile(at(".zovafy-Zz99Yy"), "old destination");

    const zf::test::ChildResult child = zf::test::RunInChild(5, [&]() -> std::vector<int64_t> {
      if (!Become(kind, out)) return {-1};
      PendingFile live;
      if (!live.Create(at("live.txt"))) return {-2};
      const int64_t attachment = zovafyParseExtractFile(H(op), 2, at(".zovafy-Ab12Cd").c_str());
      const int64_t refused = zovafyParseExtractFile(H(grown), 2, at(".zovafy-Zz99Yy").c_str());
      const int64_t refusal = zovafyLastError();
      const int64_t next = zovafyParseExtractFile(H(op), 3, at("b.txt").c_str());
      const bool placed = WriteAll(live.Fd(), "live") && live.Finish() && live.Place(0600);
      return {attachment, refused, refusal, next, placed ? 1 : 0};
    });
    ::close(release[1]);
    ::waitpid(holder, nullptr, 0);
    ASSERT_TRUE(child.exited) << child.Describe();
    EXPECT_EQ(child.answers, (std::vector<int64_t>{1, 0, kErrTransactionUnavailable, 1, 1}));
    EXPECT_EQ(zgf::Listing(out, ""), stay);
    EXPECT_EQ(zgf::ReadFile(at(".zovafy-Ab12Cd")), "fresh");
    EXPECT_EQ(zgf::ReadFile(at(".zovafy-Zz99Yy")), "old destination");
    EXPECT_EQ(zgf::ReadFile(at("b.txt")), "second");
    EXPECT_EQ(zgf::ReadFile(at("live.txt")), "live");
    EXPECT_EQ(zgf::ReadFile(at(".zovafy-Left01")), "the user's own");
    for (const std::string& name : hardLinks) EXPECT_EQ(zgf::ReadFile(at(name)), "important") << name;
    EXPECT_EQ(zgf::ReadFile(important), "important");
    EXPECT_EQ(zgf::ReadFile(outside), "outside");
    struct stat st {};
    ASSERT_EQ(::stat(at("b.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
  zovafyCleanup(H(grown));
  zovafyCleanup(H(op));
}

// An op reads the destination's folder once to clear what killed runs left
// there, however many parts it extracts into it, under whatever path, and
// however many files the folder holds, also while several threads extract
// at once: the time of an extraction does not grow with the folder. The
// next op reads it once again, as a compose into it does.
TEST_F(OpenedMessages, AnOpReadsItsFolderOnce) {
  constexpr int kParts = 24;
  std::string attachments;
  for (int i = 0; i < kParts; ++i) {
    attachments += std::string(i > 0 ? "," : "") + "{\"name\":\"p" + std::to_string(i) + "\",\"text\":\"part " +
                   std::to_string(i) + "\"" + (i % 2 == 1 ? ",\"zip\":true" : "") + "}";
  }
  const zgf::Made m = zgf::Make(Spec("\"body\":\"b\",\"attachments\":[" + attachments + "]"), dir_ / "many.zgf");
  const std::string out = dir_ / "out";
  const std::string alias = dir_ / "alias";
  ASSERT_EQ(::mkdir(out.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(out.c_str(), alias.c_str()), 0);
  for (int i = 0; i < 200; ++i) zgf::WriteFile(out + "/kept-" + std::to_string(i), "the user's own");
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    OpObj* op = Opened(m);
    fs_faults::CountListingsOf(out);
    std::vector<int64_t> results(kParts, -1);
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
      running.emplace_back([&, t] {
        for (int i = t; i < kParts; i += threads) {
          const std::string dest = (i % 2 == 0 ? out : alias) + "/p" + std::to_string(i);
          results[static_cast<size_t>(i)] = zovafyParseExtractFile(H(op), i + 2, dest.c_str());
        }
      });
    }
    for (std::thread& t : running) t.join();
    EXPECT_EQ(fs_faults::ListingsCounted(), 1);
    for (int i = 0; i < kParts; ++i) {
      EXPECT_EQ(results[static_cast<size_t>(i)], 1) << i;
      EXPECT_EQ(zgf::ReadFile(out + "/p" + std::to_string(i)), "part " + std::to_string(i));
    }
    zovafyCleanup(H(op));
  }
  fs_faults::CountListingsOf(out);
  {
    MessageFileWriter compose;
    ASSERT_TRUE(compose.Create(alias + "/m.zgf"));
  }
  EXPECT_EQ(fs_faults::ListingsCounted(), 1);
  fs_faults::CountListingsOf("");
  EXPECT_EQ(zgf::Listing(out, "kept-").size(), 200u);
  EXPECT_EQ(zgf::Listing(out, "").size(), 200u + kParts);
}

// The step digests taken at the open: one per 128 KB step of every part
// the header names, whatever pieces the file is read in. A step holds only
// with its own bytes. A part named twice is proven once; a part that
// overlaps one before it gets no digests (a file could otherwise have the
// open hash the same bytes over and over), and an empty one needs none.
TEST(PartProofs, EveryStepOfEveryPartWhateverTheReadPieces) {
  const int64_t step = static_cast<int64_t>(kProofStep);
  const std::string file = Bytes(static_cast<size_t>(3 * step + 1000), 1);
  const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
  const std::vector<std::pair<int64_t, int64_t>> parts = {
      {10, step}, {10 + step, 2 * step + 5}, {10, step}, {100, 50}, {3 * step + 20, 0}};
  for (size_t piece : {size_t{1} << 20, size_t{4093}, size_t{7}}) {
    SCOPED_TRACE(piece);
    PartProver prover(parts);
    for (size_t at = 0; at < file.size(); at += piece) {
      ASSERT_TRUE(prover.Add(static_cast<int64_t>(at), bytes + at, std::min(piece, file.size() - at)));
    }
    const std::vector<PartProof> proofs = prover.Finish();
    EXPECT_EQ(proofs.size(), 2u);
    EXPECT_EQ(FindProof(proofs, 100, 50), nullptr);
    EXPECT_EQ(FindProof(proofs, 3 * step + 20, 0), nullptr);
    for (const auto& [start, length] : {std::pair<int64_t, int64_t>{10, step}, {10 + step, 2 * step + 5}}) {
      const PartProof* p = FindProof(proofs, start, length);
      ASSERT_NE(p, nullptr);
      ASSERT_EQ(p->Steps(), (length + step - 1) / step);
      for (int64_t k = 0; k < p->Steps(); ++k) {
        const size_t size = static_cast<size_t>(std::min(step, length - k * step));
        std::string mine = file.substr(static_cast<size_t>(start + k * step), size);
        const auto* m = reinterpret_cast<const unsigned char*>(mine.data());
        EXPECT_TRUE(p->Holds(k, m, size));
        EXPECT_FALSE(p->Holds(k + 1, m, size));
        EXPECT_FALSE(p->Holds(k, m, size - 1));
        mine[size / 2] ^= 0x04;
        EXPECT_FALSE(p->Holds(k, m, size));
      }
    }
  }
}

// Two entries naming the same bytes both read them; an entry whose bytes
// overlap another's is not read (70), while the other one still is.
TEST_F(OpenedMessages, EntriesSharingBytes) {
  const std::string first = "the first attachment, read twice";
  const std::string base = "\"body\":\"b\",\"attachments\":[{\"name\":\"a.txt\",\"text\":\"" + first +
                           "\"},{\"name\":\"c.txt\",\"text\":\"another one\"";
  const zgf::Made plain = zgf::Make(Spec(base + "}]"), dir_ / "plain.zgf");
  const HeaderIndex header(zgf::ReadFile(plain.path).substr(0, static_cast<size_t>(plain.payloadOffset - 1)));
  const int64_t offset = std::stoll(header.Entry("Offs_", 2));
  const int64_t length = std::stoll(header.Entry("Lgth_", 2));
  struct Case {
    const char* what;
    int64_t offset, length;
    int64_t result;
  };
  const Case cases[] = {{"the same bytes", offset, length, 1}, {"overlapping bytes", offset + 16, length - 16, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const zgf::Made m = zgf::Make(Spec(base + ",\"lines\":{\"Offs_\":\"" + std::to_string(c.offset) +
                                       "\",\"Lgth_\":\"" + std::to_string(c.length) + "\"}}]"),
                                  dir_ / "shared.zgf");
    OpObj* op = Opened(m);
    EXPECT_EQ(zovafyParseExtractFile(H(op), 2, (dir_ / "first.out").c_str()), 1);
    EXPECT_EQ(zgf::ReadFile(dir_ / "first.out"), first);
    SetLastError(12345);
    EXPECT_EQ(zovafyParseExtractFile(H(op), 3, (dir_ / "shared.out").c_str()), c.result);
    if (c.result == 1) {
      EXPECT_EQ(zgf::ReadFile(dir_ / "shared.out"), first);
    } else {
      EXPECT_EQ(zovafyLastError(), kErrUserHome);
      EXPECT_FALSE(zgf::fs::exists(dir_ / "shared.out"));
    }
    zovafyCleanup(H(op));
    zgf::fs::remove(dir_ / "shared.out");
  }
}

// A message cut short anywhere is refused when it is loaded.
TEST_F(OpenedMessages, MessagesCutShortAnywhereAreRefused) {
  const zgf::Made whole = zgf::Make(Spec("\"body\":\"b\",\"attachments\":[{\"name\":\"a.txt\",\"hex\":\"" +
                                         Hex(Bytes(5000, 3)) + "\",\"zip\":true}]"),
                                    dir_ / "whole.zgf");
  const std::string bytes = zgf::ReadFile(whole.path);
  const size_t payloadOffset = bytes.find('\xFF') + 1;
  for (size_t keep : {size_t{1}, size_t{20}, payloadOffset - 1, payloadOffset, payloadOffset + 1, payloadOffset + 100,
                      bytes.size() - 16, bytes.size() - 1}) {
    SCOPED_TRACE(keep);
    zgf::WriteFile(dir_ / "cut.zgf", bytes.substr(0, keep));
    OpObj* op = newOpObj(session_);
    std::string digest;
    EXPECT_EQ(CodeOf([&] { LoadMessageFile(op, dir_ / "cut.zgf", &digest); }), kErrNoHeader);
    zovafyCleanup(H(op));
  }
}

}  // namespace
}  // namespace message_parse_test
