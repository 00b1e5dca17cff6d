// The message-file header reader: terminator search, key lookup at line
// starts, the opener's checks and the bounds of counts and entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/errors.h"
#include "common/mail.h"
#include "state/handles.h"
#include "messages/message_header.h"
#include "session/op_obj.h"
#include "session/session.h"

using namespace zf;
using namespace zf::sdk;

namespace message_header_test {
namespace {

std::vector<unsigned char> Bytes(const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); }

// A header as the composer writes it, for `count` entries of the given
// lengths laid end to end.
std::string WrittenHeader(const std::vector<int64_t>& lengths) {
  std::string h =
      "Type=zovamail\nRecipient=a@example.org;b@example.org\nSender=Ann\nSenderAddress=ann@example.org\n"
      "SenderInfo=\nCipher=cbc-aes-256|000102030405060708090A0B0C0D0E0F\nSubject=Hello\nBodyFormat=HTML\n"
      "BodyFilename=body.htm\nCreationDate=2024/01/02 03:04:05\n"
      "Certificate=7|30820122|2048|RSA|2021/11/05 14:22:01|2|Test Provider|person|Max|Org|3|DE123\n";
  h += "FileCount=" + std::to_string(lengths.size()) + "\n";
  int64_t offset = 0;
  for (size_t i = 0; i < lengths.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    h += "Fcap_" + n + "=00112233445566778899AABBCCDDEEFF\n";
    h += "Fext_" + n + "=htm\n";
    h += "Fnam_" + n + "=part_" + std::to_string(i) + ".htm\n";
    h += "Flag_" + n + "=ZA\n";
    h += "Offs_" + n + "=" + std::to_string(offset) + "\n";
    h += "Lgth_" + n + "=" + std::to_string(lengths[i]) + "\n";
    h += "Fsiz_" + n + "=100\n";
    offset += lengths[i];
  }
  return h;
}

std::vector<unsigned char> FileOf(const std::string& header, int64_t payload) {
  std::vector<unsigned char> f = Bytes(header);
  f.push_back(0xFF);
  f.insert(f.end(), static_cast<size_t>(payload), 0x5A);
  return f;
}

TEST(HeaderTerminator, SearchedOnlyWithinTheLimit) {
  struct Case {
    const char* what;
    std::vector<unsigned char> data;
    int64_t expected;
  };
  std::vector<unsigned char> atLimit(32767, 'a');
  atLimit.push_back(0xFF);
  std::vector<unsigned char> pastLimit(32768, 'a');
  pastLimit.push_back(0xFF);
  std::vector<unsigned char> twoTerminators = Bytes("A=1\n");
  twoTerminators.push_back(0xFF);
  twoTerminators.push_back('x');
  twoTerminators.push_back(0xFF);
  const Case cases[] = {
      {"no terminator", Bytes("Type=zovamail\nFileCount=0\n"), -1},
      {"terminator at byte 0", {0xFF, 'A', '=', '1'}, 0},
      {"last byte inside the limit", atLimit, 32767},
      {"first byte past the limit", pastLimit, -1},
      {"first of two", twoTerminators, 4},
      {"empty file", {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FindHeaderTerminator(c.data.data(), static_cast<int64_t>(c.data.size())), c.expected);
  }
  // The file's own size bounds the search too: a 0xFF just past it is not seen.
  std::vector<unsigned char> tail = Bytes("A=1\n");
  tail.push_back(0xFF);
  EXPECT_EQ(FindHeaderTerminator(tail.data(), 4), -1);
}

TEST(HeaderTerminator, HeaderTextOfLoadedOp) {
  OpObj op;
  op.headBytes = FileOf("Type=zovachat\nSubject=Grüße\n", 10);
  op.fileSize = static_cast<int64_t>(op.headBytes.size());
  EXPECT_EQ(getHeadersFromMemory(&op), "Type=zovachat\nSubject=Grüße\n");

  // Terminator at byte 0: an empty header, found; no decoding of bytes past it.
  op.headBytes = {0xFF, 'A', '=', '1', 0};
  op.fileSize = 5;
  bool found = false;
  EXPECT_EQ(HeaderTextFromMemory(op.headBytes.data(), op.fileSize, &found), "");
  EXPECT_TRUE(found);
  EXPECT_EQ(getHeadersFromMemory(&op), "");

  // No terminator: empty and not found.
  op.headBytes = Bytes("Type=zovamail\n");
  op.fileSize = static_cast<int64_t>(op.headBytes.size());
  EXPECT_EQ(HeaderTextFromMemory(op.headBytes.data(), op.fileSize, &found), "");
  EXPECT_FALSE(found);

  // Nothing loaded.
  OpObj empty;
  EXPECT_EQ(getHeadersFromMemory(&empty), "");
}

TEST(HeaderIndexLookup, AgreesWithTheLineStartLookup) {
  const std::string headers[] = {
      "Subject=Re: FileCount=99 and Cipher=aes\nFileCount=2\nCipher=cbc-aes-256|AB\n",
      "FileCount=1\nFileCount=500\n",
      "fsiz_3= 42 \nFSIZ_3=7\n",
      "Subject=line\nrest of the subject\nType=zovapay\r\nEmpty=\n=novalue\nNoEquals\n",
      "Last=without line feed",
      "",
  };
  const char* keys[] = {"FileCount",           "Cipher",  "Subject", "FSiz_3", "Fsiz_3", "Type", "Empty", "Last",
                        "rest of the subject", "Missing", ""};
  for (const std::string& h : headers) {
    const HeaderIndex index(h);
    for (const char* k : keys) {
      SCOPED_TRACE(h + " / " + k);
      EXPECT_EQ(index.Value(k), getHeaderValue(h, k));
    }
  }
  const HeaderIndex index(headers[0]);
  EXPECT_EQ(index.Value("FileCount"), "2") << "a value holding \"FileCount=\" is not a FileCount line";
  EXPECT_EQ(HeaderIndex(headers[1]).Value("filecount"), "1") << "the first line of a key wins";
  EXPECT_EQ(HeaderIndex(headers[2]).Entry("FSiz_", 3), "42");
}

TEST(MessageHeaderCheck, WellFormedAndMalformedHeaders) {
  const std::string good = WrittenHeader({32, 48});
  struct Case {
    const char* what;
    std::string header;
    int64_t payload;
    int64_t code;
  };
  const Case cases[] = {
      {"as written", good, 80, kOk},
      {"payload longer than the entries", good, 4096, kOk},
      {"no entries", "Type=zovamail\nFileCount=0\n", 0, kOk},
      {"empty header", "", 100, kErrNoHeader},
      {"no FileCount", "Type=zovamail\nSubject=x\n", 0, kErrNoHeader},
      {"empty FileCount", "FileCount= \n", 0, kErrNoHeader},
      {"FileCount only inside a value", "Subject=see FileCount=1\n", 0, kErrNoHeader},
      {"huge FileCount", "FileCount=999999999999\n", 0, kErrNoHeader},
      {"FileCount beyond the header's lines", "FileCount=2\nOffs_1=0\n", 0, kErrNoHeader},
      {"negative FileCount", "FileCount=-1\n", 0, kErrNoHeader},
      {"hex FileCount wrapping negative", "FileCount=$FFFFFFFFFFFFFFFF\n", 0, kErrNoHeader},
      {"entry past the end", good, 79, kErrNoHeader},
      {"offset past the end", "FileCount=1\nOffs_1=100\nLgth_1=0\n", 99, kErrNoHeader},
      {"negative offset", "FileCount=1\nOffs_1=-5\nLgth_1=5\n", 10, kErrNoHeader},
      {"negative length", "FileCount=1\nOffs_1=5\nLgth_1=-5\n", 10, kErrNoHeader},
      {"offset plus length overflowing", "FileCount=1\nOffs_1=9223372036854775807\nLgth_1=9\n", 10, kErrNoHeader},
      {"flag outside AZE", "FileCount=1\nFcap_1=AB\nFlag_1=AX\n", 0, kErrUnsupportedAlgorithm},
      {"lower-case flag", "FileCount=1\nFcap_1=AB\nFlag_1=a\n", 0, kErrUnsupportedAlgorithm},
      {"odd flag without Fcap line", "FileCount=1\nFnam_1=a.txt\nFlag_1=AX\n", 0, kOk},
      {"all flags and none", "FileCount=2\nFcap_1=AB\nFlag_1=EZA\nFcap_2=CD\nFlag_2=\n", 0, kOk},
      {"unknown cipher", "FileCount=0\nCipher=cbc-aes-128|00\n", 0, kErrUnsupportedAlgorithm},
      {"cipher name with other case", "FileCount=0\nCipher=CBC-AES-256|00\n", 0, kErrUnsupportedAlgorithm},
      {"duplicated FileCount, first wins", "FileCount=0\nFileCount=3\n", 0, kOk},
      {"duplicated Cipher, first wins", "FileCount=0\nCipher=ecb-aes-256\nCipher=rot13\n", 0, kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MessageCipher cipher;
    EXPECT_EQ(CodeOf([&] { cipher = CheckMessageHeader(c.header, c.payload); }), c.code);
  }
}

TEST(MessageHeaderCheck, CipherDefaultsAndParts) {
  struct Case {
    std::string value;
    int64_t code;
    std::string name, iv;
  };
  const Case cases[] = {
      {"", kOk, "ecb-aes-256", ""},
      {"AESECB", kOk, "ecb-aes-256", ""},
      {"ecb-aes-256", kOk, "ecb-aes-256", ""},
      {"cbc-aes-256|000102030405060708090A0B0C0D0E0F", kOk, "cbc-aes-256", "000102030405060708090A0B0C0D0E0F"},
      {"cbc-tf-256|AA|ignored", kOk, "cbc-tf-256", "AA"},
      {"AESECB|BB", kOk, "AESECB", "BB"},
      {"aes", kErrUnsupportedAlgorithm, "", ""},
      {"|00", kErrUnsupportedAlgorithm, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    MessageCipher cipher;
    ASSERT_EQ(CodeOf([&] { cipher = ParseCipherValue(c.value); }), c.code);
    if (c.code == kOk) {
      EXPECT_EQ(cipher.name, c.name);
      EXPECT_EQ(cipher.iv, c.iv);
    }
  }
}

TEST(MessageHeaderCheck, EntriesAsWritten) {
  const HeaderIndex h(WrittenHeader({32, 48}) + "FSIZ_9=1\n");
  int64_t count = 0;
  ASSERT_EQ(CodeOf([&] { count = ReadFileCount(h); }), kOk);
  EXPECT_EQ(count, 2);
  MessageEntry e;
  ASSERT_EQ(CodeOf([&] { e = ReadMessageEntry(h, 2, 80); }), kOk);
  EXPECT_EQ(e.offset, 32);
  EXPECT_EQ(e.length, 48);
  EXPECT_EQ(e.size, 100);
  EXPECT_EQ(e.sizeText, "100");
  EXPECT_EQ(e.flags, "ZA");
  EXPECT_EQ(e.plainName, "part_1.htm");
  EXPECT_EQ(e.extension, "htm");
  EXPECT_EQ(e.encryptedName, "00112233445566778899AABBCCDDEEFF");
  // The last byte of the payload may end an entry; one more may not.
  EXPECT_EQ(CodeOf([&] { e = ReadMessageEntry(h, 2, 79); }), kErrNoHeader);
  // A missing entry reads as empty, at offset 0 with length 0.
  ASSERT_EQ(CodeOf([&] { e = ReadMessageEntry(h, 9, 0); }), kOk);
  EXPECT_EQ(e.length, 0);
  EXPECT_EQ(e.sizeText, "1");
}

TEST(MessageHeaderCheck, ProtocolLetters) {
  const std::pair<const char*, const char*> cases[] = {{"zovamail", ""},  {"zovapay", "P"}, {"zovabill", "A"},
                                                       {"zovachat", "C"}, {"zovabox", "X"}, {"ZovaPay", ""},
                                                       {"", ""},          {"other", ""}};
  for (const auto& [type, letter] : cases) EXPECT_EQ(ProtocolLetterForType(type), letter) << type;
}

TEST(CertificateHeader, FieldsInOrder) {
  IdentityInfo r;
  r.PrivateKey = "secret";
  r.PublicCertificate = "kept";
  r.IdentityHash = "kept too";
  ASSERT_TRUE(parseIdentityFields("7|PUB|2048|RSA|2021/11/05 14:22:01|2|Prov|person|Max|Org|3|DE1", &r));
  EXPECT_EQ(r.UserID, "7");
  EXPECT_EQ(r.PublicKey, "PUB");
  EXPECT_EQ(r.KeyLength, "2048");
  EXPECT_EQ(r.KeyType, "RSA");
  EXPECT_EQ(r.KeyDate, "2021/11/05 14:22:01");
  EXPECT_EQ(r.ProviderID, "2");
  EXPECT_EQ(r.ProviderName, "Prov");
  EXPECT_EQ(r.OwnerType, "person");
  EXPECT_EQ(r.OwnerName, "Max");
  EXPECT_EQ(r.OwnerOrganisation, "Org");
  EXPECT_EQ(r.AuthLevel, "3");
  EXPECT_EQ(r.VATNumber, "DE1");
  EXPECT_EQ(r.PrivateKey, "");
  EXPECT_EQ(r.PublicCertificate, "kept");
  EXPECT_EQ(r.IdentityHash, "kept too");

  // Missing fields read as empty.
  ASSERT_TRUE(parseIdentityFields("1|PUB", &r));
  EXPECT_EQ(r.UserID, "1");
  EXPECT_EQ(r.OwnerType, "");
  EXPECT_EQ(r.VATNumber, "");

  IdentityInfo untouched;
  untouched.UserID = "9";
  EXPECT_FALSE(parseIdentityFields("", &untouched));
  EXPECT_EQ(untouched.UserID, "9");
}

TEST(CertificateHeader, SenderIdentityOfAnOp) {
  IdentityInfo r;
  OpObj op;
  EXPECT_EQ(CodeOf([&] { ReadSenderIdentity(&op, &r); }), kErrNoDecryptedFile);

  op.headBytes = FileOf("Type=zovamail\nFileCount=0\n", 0);
  op.fileSize = static_cast<int64_t>(op.headBytes.size());
  EXPECT_EQ(CodeOf([&] { ReadSenderIdentity(&op, &r); }), kErrInternal);

  op.headBytes = Bytes("Certificate=7|PUB\n");  // no terminator
  op.fileSize = static_cast<int64_t>(op.headBytes.size());
  EXPECT_EQ(CodeOf([&] { ReadSenderIdentity(&op, &r); }), kErrInternal);

  op.headBytes = FileOf(WrittenHeader({}), 0);
  op.fileSize = static_cast<int64_t>(op.headBytes.size());
  ASSERT_EQ(CodeOf([&] { ReadSenderIdentity(&op, &r); }), kOk);
  EXPECT_EQ(r.UserID, "7");
  EXPECT_EQ(r.VATNumber, "DE123");
}

}  // namespace
}  // namespace message_header_test
