// Identity records and files over the built libsealkit.so: parsing, the
// derived certificate and hash, encrypted and plain files, bad files, and the
// wipe.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/process.h"
#include "crypto/binding.h"
#include "crypto/ciphers.h"
#include "crypto/machine_code.h"
#include "crypto_support.h"
#include "sdk_caught.h"
#include "identity/identity.h"

namespace zf::sdk {
namespace identity_test {
namespace {

using zf::test::Caught;
namespace fs = std::filesystem;
using test::ReadAll;
using test::TempDir;
using test::ToHex;
using test::Upper;
using test::WriteAll;

std::string Sha256Hex(const std::string& data) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  return ToHex(std::string(reinterpret_cast<char*>(d), sizeof d));
}

const char kIdentity[] =
    "UserID=12\n"
    "PrivateKey=30820122AB\n"
    "PublicKey=3082010A01\n"
    "KeyLength=2048\n"
    "KeyType=RSA\n"
    "KeyDate=2016/03/02 09:04:34\n"
    "ProviderID=3\n"
    "ProviderName=Example Provider\n"
    "OwnerType=organisation\n"
    "OwnerName=Erika Muster\n"
    "OwnerOrganisation=Muster & Söhne\n"
    "AuthLevel=4\n"
    "VATNumber=DE123456789";

std::vector<std::string> Fields(const IdentityInfo& i) {
  return {i.UserID,     i.PrivateKey,        i.PublicKey,   i.KeyLength, i.KeyType,           i.KeyDate,
          i.ProviderID, i.ProviderName,      i.OwnerType,   i.OwnerName, i.OwnerOrganisation, i.AuthLevel,
          i.VATNumber,  i.PublicCertificate, i.IdentityHash};
}

std::vector<std::string> FolderEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class Identity : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CheckCryptoDLL(), 0); }
  TempDir dir;
};

TEST_F(Identity, KeyValues) {
  struct Case {
    const char* text;
    const char* key;
    const char* value;
  } cases[] = {
      {"UserID=12\nX=1", "UserID", "12"},
      {"A=1\r\nUserID=  12 \r\nB=2", "UserID", "12"},
      {"userid=12", "UserID", ""},
      {"UserIDs=5\nUserID=7", "UserID", "7"},
      {"UserID=1\nUserID=2", "UserID", "1"},
      {"X= a=b \n", "X", "a=b"},
      {" UserID=3", "UserID", ""},
      {"UserID=", "UserID", ""},
      {"", "UserID", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(GetKeyValue(c.text, c.key), c.value);
  }
}

TEST_F(Identity, DerivedFieldsAndValidity) {
  IdentityInfo info;
  ASSERT_EQ(identityFileStringToStruct(&info, kIdentity), 0);
  EXPECT_EQ(info.PublicCertificate,
            "12|3082010A01|2048|RSA|2016/03/02 09:04:34|3|Example Provider|organisation|Erika Muster|"
            "Muster & Söhne|4|DE123456789");
  // Not the certificate order: key, date, name, organisation, type, level, VAT.
  EXPECT_EQ(Upper(info.IdentityHash), Sha256Hex("3082010A01"
                                                "2016/03/02 09:04:34"
                                                "Erika Muster"
                                                "Muster & Söhne"
                                                "organisation"
                                                "4"
                                                "DE123456789"));

  struct Case {
    const char* name;
    std::string text;
    int64_t code;
    const char* authLevel;
    const char* certEnd;
  } cases[] = {
      {"no auth level", "UserID=12\nProviderID=3", 0, "5", "|5|"},
      {"default user", "UserID=1\nProviderID=3\nAuthLevel=4", 0, "0", "|0|"},
      {"user 0", "UserID=0\nProviderID=3", 99, "0", "|0|"},
      {"no user", "ProviderID=3", 99, "0", "|0|"},
      {"no provider", "UserID=12", 99, "5", "|5|"},
      {"lower-case keys", "userid=12\nproviderid=3", 99, "0", "|0|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IdentityInfo i;
    EXPECT_EQ(identityFileStringToStruct(&i, c.text), c.code);
    EXPECT_EQ(i.AuthLevel, c.authLevel);
    // No VAT number: the certificate ends in the separator.
    const std::string cert = i.PublicCertificate;
    EXPECT_EQ(cert.substr(cert.size() - std::string(c.certEnd).size()), c.certEnd);
    EXPECT_EQ(std::count(cert.begin(), cert.end(), '|'), 11);
  }
}

TEST_F(Identity, EncryptedFileRoundTrip) {
  const std::string path = dir / "user_identity.zif";
  test::LogCapture log;
  ASSERT_EQ(SaveIdentityFile(kIdentity, path, 1), 0);
  const std::string stored = ReadAll(path);
  EXPECT_THAT(stored, testing::Not(testing::HasSubstr("UserID=")));
  EXPECT_EQ(stored.find_first_not_of("0123456789abcdefABCDEF"), std::string::npos) << "one ciphertext text only";
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"user_identity.zif"});
  // It is the identity text under the machine code.
  int64_t e = -1;
  EXPECT_EQ(Caught(&e, [&] { return DecryptString("ecb-aes-256", stored, GetMachineCode(), ""); }), kIdentity);

  IdentityInfo want, got;
  ASSERT_EQ(identityFileStringToStruct(&want, kIdentity), 0);
  EXPECT_EQ(ReadIdentityFile(&got, path, 0), 0);
  EXPECT_EQ(Fields(got), Fields(want));
  // Nothing secret in the log: not the private key, not the machine code.
  const std::string all = log.All();
  EXPECT_THAT(all, testing::Not(testing::HasSubstr("30820122AB"))) << all;
  EXPECT_THAT(all, testing::Not(testing::HasSubstr(GetMachineCode()))) << all;
  EXPECT_THAT(all, testing::HasSubstr("Identity-File seems encrypted! I start decryption using Key: set"));
  EXPECT_THAT(all, testing::HasSubstr("pub cert [12|3082010A01|"));

  // Saving again replaces the file; plain saving writes the text as it is.
  ASSERT_EQ(SaveIdentityFile(kIdentity, path, 0), 0);
  EXPECT_EQ(ReadAll(path), kIdentity);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Identity, PlainFixtureReads) {
  IdentityInfo info;
  ASSERT_EQ(ReadIdentityFile(&info, IDENTITY_FIXTURE_DIR "/plain_identity.zif", 0), 0);
  EXPECT_EQ(info.UserID, "4711");
  EXPECT_EQ(info.OwnerName, "Max Beispiel");
  EXPECT_EQ(info.AuthLevel, "5");
  EXPECT_EQ(info.VATNumber, "");
  EXPECT_EQ(info.PublicCertificate.back(), '|');
  EXPECT_EQ(Upper(info.IdentityHash),
            Sha256Hex(info.PublicKey + info.KeyDate + info.OwnerName + info.OwnerOrganisation + info.OwnerType + "5"));
}

// The other implementation of the text forms writes and reads the same
// files: one under this host's machine code reads, one under another host's
// does not, and what the SDK wrote decrypts there.
TEST_F(Identity, FilesAgreeWithThePythonMirror) {
  const std::string host = GetComputerName();
  const std::string textFile = dir / "identity.txt";
  WriteAll(textFile, kIdentity);
  auto mirror = [&](const char* op, const std::string& h, const std::string& file) {
    return test::Run({ZOVAFY_PYTHON, IDENTITY_MIRROR, SEALKIT_MIRROR_DIR, op, h, kMachineCodeSuffix, textFile, file});
  };
  IdentityInfo want, got;
  ASSERT_EQ(identityFileStringToStruct(&want, kIdentity), 0);

  ASSERT_TRUE(mirror("write", host, dir / "local.zif"));
  EXPECT_EQ(ReadIdentityFile(&got, dir / "local.zif", 0), 0);
  EXPECT_EQ(Fields(got), Fields(want));

  ASSERT_TRUE(mirror("write", "another-host", dir / "foreign.zif"));
  EXPECT_EQ(ReadIdentityFile(&got, dir / "foreign.zif", 0), 99);

  ASSERT_EQ(SaveIdentityFile(kIdentity, dir / "sdk.zif", 1), 0);
  EXPECT_TRUE(mirror("check", host, dir / "sdk.zif"));
  EXPECT_FALSE(mirror("check", "another-host", dir / "sdk.zif"));
}

TEST_F(Identity, BadFilesGiveCodes) {
  int64_t e = -1;
  const std::string good = Caught(&e, [&] { return EncryptString("ecb-aes-256", kIdentity, GetMachineCode(), ""); });
  std::string junk;
  for (int i = 0; i < 300; ++i) junk.push_back(static_cast<char>((i * 37) & 0xFF));
  std::string huge(2 << 20, 'A');
  huge.replace(0, 22, "UserID=12\nProviderID=3");
  struct Case {
    const char* name;
    std::string content;
    int64_t code;
  } cases[] = {
      {"empty", "", 60},
      {"nine bytes", "UserID=12", 60},
      {"truncated ciphertext", good.substr(0, good.size() - 5), 99},
      {"ciphertext cut to whole blocks", good.substr(0, 64), 99},
      {"binary", junk, 99},
      {"not hex", std::string(40, 'z'), 99},
      {"missing keys", "UserID=12\nOwnerName=x\n", 99},
      {"encrypted without keys",
       Caught(&e, [&] { return EncryptString("ecb-aes-256", "OwnerName=Nobody", GetMachineCode(), ""); }), 99},
      {"duplicated keys", "UserID=12\nProviderID=3\nUserID=0\nProviderID=0\n", 0},
      {"huge", huge, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "id.zif";
    WriteAll(path, c.content);
    IdentityInfo info;
    EXPECT_EQ(ReadIdentityFile(&info, path, 0), c.code);
    EXPECT_EQ(ReadAll(path), c.content) << "reading never changes the file";
  }
  IdentityInfo info;
  EXPECT_EQ(ReadIdentityFile(&info, "", 0), 77);
  EXPECT_EQ(ReadIdentityFile(&info, "   ", 0), 77);
  EXPECT_EQ(ReadIdentityFile(&info, dir.path(), 0), 60);
  EXPECT_EQ(ReadIdentityFile(&info, dir / "missing", 0), 60);
  EXPECT_EQ(info.UserID, "0");
}

TEST_F(Identity, FailedSaveKeepsWhatWasThere) {
  // A folder in the way: refused, the folder and its content stay.
  const std::string folder = dir / "taken";
  fs::create_directory(folder);
  WriteAll(folder + "/inside", "x");
  EXPECT_EQ(SaveIdentityFile(kIdentity, folder, 1), 70);
  EXPECT_EQ(ReadAll(folder + "/inside"), "x");
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"taken"}) << "no temporary file left";
  EXPECT_EQ(SaveIdentityFile(kIdentity, dir / "no/such/folder/id.zif", 1), 70);
}

TEST_F(Identity, WipeOverwritesInPlace) {
  const std::string path = dir / "id.zif", link = dir / "link";
  std::string data;
  for (int i = 0; i < 1000; ++i) data.push_back(static_cast<char>(i & 0xFF));
  WriteAll(path, data);
  ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
  EXPECT_EQ(WipeIdentityFile(path), 0);
  EXPECT_FALSE(fs::exists(path));
  // The other name still shows the same blocks: overwritten, not released.
  const std::string after = ReadAll(link);
  ASSERT_EQ(after.size(), 1000u);
  size_t same = 0;
  for (size_t i = 0; i < after.size(); ++i) same += after[i] == data[i];
  EXPECT_LT(same, 30u);
}

TEST_F(Identity, WipeRefusals) {
  const std::string empty = dir / "empty", target = dir / "target", symlink = dir / "symlink";
  WriteAll(empty, "");
  EXPECT_EQ(WipeIdentityFile(empty), 60);
  EXPECT_TRUE(fs::exists(empty));
  EXPECT_EQ(WipeIdentityFile(dir / "missing"), 60);
  EXPECT_EQ(WipeIdentityFile(dir.path()), 60);
  EXPECT_TRUE(fs::exists(dir.path()));
  // A link is not followed: the file it names keeps its bytes.
  WriteAll(target, "keep these bytes");
  fs::create_symlink(target, symlink);
  EXPECT_EQ(WipeIdentityFile(symlink), 69);
  EXPECT_EQ(ReadAll(target), "keep these bytes");
}

}  // namespace
}  // namespace identity_test
}  // namespace zf::sdk
