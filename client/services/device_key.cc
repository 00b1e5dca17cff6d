#include "services/device_key.h"

#include "common/ascii.h"
#include "common/files.h"
#include "common/log.h"
#include "common/strings.h"
#include "services/sdk_binding.h"
#include "services/settings.h"

namespace zc {
namespace {

constexpr const char* kKeyFileCipher = "cbc-aes-256";
// A key file is one short line; anything longer is damaged anyway.
constexpr int64_t kKeyFileMaxSize = 64 * 1024;

// The drive, user and server the key file behind the device key was read for.
struct KeyFileOwner {
  std::string drive;
  std::string user;
  std::string server;
  std::string key;
};

KeyFileOwner& LastKeyFile() {
  static KeyFileOwner owner;
  return owner;
}

std::string Sha256(const std::string& text) { return cryptoHashOfStringStr("sha-256", text); }

// The whole text is lower-cased for the name; the key itself uses the values
// as they are.
std::string KeyFileName(const std::string& drive, const std::string& machineCode, const std::string& user,
                        const std::string& server) {
  const std::string hash = Sha256(zf::AsciiLower(machineCode + user + server));
  return hash.empty() ? std::string() : drive + "zovafy_" + hash + ".zgk";
}

std::string InnerKey(const std::string& random, const std::string& machineCode, const std::string& user,
                     const std::string& server) {
  return Sha256(random + machineCode + user + server);
}

// No early exit on the first difference.
bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string ReadKeyFile(const std::string& drive, const std::string& machineCode, const std::string& user,
                        const std::string& server) {
  const std::string file = KeyFileName(drive, machineCode, user, server);
  const std::string content =
      file.empty() ? std::string() : zf::TrimBlanks(zf::LoadFileAsString(file, kKeyFileMaxSize));
  if (content.empty()) {
    ZF_LOG(zf::kCrit, "Unable to load [" + file + "]");
    return kDeviceKeyMissing;
  }
  const std::string decrypted = cryptoDecryptStr(zf::StringField(content, 1, "|"), zf::StringField(content, 3, "|"),
                                                 machineCode, zf::StringField(content, 2, "|"));
  if (decrypted.empty()) {
    ZF_LOG(zf::kCrit, "Unable to decrypt DeviceKeyContent from [" + zf::Redacted(content) + "]");
    return std::string();
  }
  const std::string random = zf::StringField(decrypted, 1, "|");
  const std::string key = zf::StringField(decrypted, 2, "|");
  if (key.empty()) {
    ZF_LOG(zf::kCrit, "Unable to decrypt DeviceKey from [" + zf::Redacted(decrypted) + "]");
    return std::string();
  }
  if (!SameText(InnerKey(random, machineCode, user, server), key)) {
    ZF_LOG(zf::kCrit, "Reverse check of file content failed! [" + zf::Redacted(decrypted) + "]");
    return std::string();
  }
  LastKeyFile() = KeyFileOwner{drive, user, server, key};
  return key;
}

bool WriteKeyFile(const std::string& drive, const std::string& machineCode, const std::string& user,
                  const std::string& server) {
  const std::string file = KeyFileName(drive, machineCode, user, server);
  const std::string random = cryptoRandomStr(64);
  const std::string iv = cryptoRandomStr(128);
  const std::string key = InnerKey(random, machineCode, user, server);
  if (file.empty() || random.empty() || iv.empty() || key.empty()) {
    ZF_LOG(zf::kCrit, "Unable to generate DeviceKey: the SDK gave no random value or hash.");
    return false;
  }
  const std::string inner = random + "|" + key;
  const std::string encrypted = cryptoEncryptStr(kKeyFileCipher, inner, machineCode, iv);
  if (encrypted.empty()) {
    const int64_t code = sdk::zovafyLastError ? sdk::zovafyLastError() : 0;
    ZF_LOG(zf::kCrit,
           "Unable to encrypt Content [" + zf::Redacted(inner) + "] for DeviceKey encryption. " + std::to_string(code));
    return false;
  }
  return zf::SavePrivateFile(file, std::string(kKeyFileCipher) + "|" + iv + "|" + encrypted, false);
}

// No built-in fallback: without a machine code there is no key.
std::string MachineCode() {
  const std::string code = sdk::cryptoGetMachineCode ? cryptoGetMachineCodeStr() : std::string();
  if (code.empty()) ZF_LOG(zf::kCrit, "Unable to get the machine code from the SDK.");
  return code;
}

}  // namespace

std::string GetClientDeviceKey(const ClientSettings& s) {
  const std::string machineCode = MachineCode();
  if (machineCode.empty()) return std::string();
  if (s.useSecDrive.empty()) return machineCode;
  return ReadKeyFile(s.useSecDrive, machineCode, s.zovafyUsername, s.zovafyServer);
}

bool SaveClientDeviceKey(const ClientSettings& s, const std::string& drive) {
  if (drive.empty()) {
    ZF_LOG(zf::kCrit, "Unable to generate DeviceKey with no drive information!");
    return false;
  }
  const std::string machineCode = MachineCode();
  if (machineCode.empty()) return false;
  return WriteKeyFile(drive, machineCode, s.zovafyUsername, s.zovafyServer);
}

void RenewKeyFileAfterNameChange(const ClientSettings& s, const std::string& server, std::string* deviceKey) {
  const KeyFileOwner owner = LastKeyFile();
  if (s.useSecDrive.empty() || owner.key.empty() || *deviceKey != owner.key || s.useSecDrive != owner.drive) return;
  if (s.zovafyUsername == owner.user && server == owner.server) return;
  ZF_LOG(zf::kInfo, "User name or server changed: writing a new key file to " + s.useSecDrive);
  const std::string machineCode = MachineCode();
  if (machineCode.empty() || !WriteKeyFile(s.useSecDrive, machineCode, s.zovafyUsername, server)) {
    ZF_LOG(zf::kCrit, "Unable to write a new key file to " + s.useSecDrive);
    return;
  }
  const std::string key = ReadKeyFile(s.useSecDrive, machineCode, s.zovafyUsername, server);
  if (key.empty() || key == kDeviceKeyMissing) {
    ZF_LOG(zf::kCrit, "The new key file in " + s.useSecDrive + " does not read back.");
    return;
  }
  *deviceKey = key;
}

}  // namespace zc
