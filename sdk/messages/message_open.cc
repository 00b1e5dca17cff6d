#include "messages/message_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "common/ascii.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/json.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/unique_fd.h"
#include "crypto/ciphers.h"
#include "crypto/pubkey.h"
#include "state/sdk_error.h"
#include "state/thread_state.h"
#include "state/handles.h"
#include "messages/message_header.h"
#include "messages/op_obj.h"
#include "protocol/request.h"
#include "session/init_globals.h"
#include "session/session.h"

namespace zf::sdk {
namespace {

constexpr int32_t kCurve25519Mode = 21;
constexpr const char* kProc = "zovafyDecryptContainer";

// A digest taken step by step; the context is released on every way out.
class StreamHash {
 public:
  StreamHash() : context_(HashInit("sha-256", &error_)) {}
  ~StreamHash() {
    if (context_ != 0) Finish();
  }
  StreamHash(const StreamHash&) = delete;
  StreamHash& operator=(const StreamHash&) = delete;
  bool Add(const void* data, int64_t size) {
    if (context_ == 0) return false;
    if (HashUpdate(context_, data, size) != 0) error_ = kErrFileOpen;
    return error_ == 0;
  }
  // The hex digest; empty on any failure.
  std::string Finish() {
    int64_t ec = 0;
    std::string digest = HashFinish(context_, &ec, 20);
    context_ = 0;
    if (ec != 0 || error_ != 0 || digest == "ERROR") return std::string();
    return digest;
  }

 private:
  int64_t error_ = 0;
  int64_t context_ = 0;
};

// Reads exactly size bytes of the regular file at path into the op object,
// hashing them as they arrive: the digest is that of the bytes kept.
int64_t ReadWholeFile(OpObj* op, const std::string& path, int64_t size, std::string* digest) {
  UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!in.valid() || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    ZF_LOGP(kCrit, kProc, "not able to read file '" + path + "'");
    return kErrFileOpen;
  }
  try {
    op->fileBuffer.resize(static_cast<size_t>(size));
  } catch (const std::exception&) {
    op->fileBuffer.clear();
    ZF_LOGP(kCrit, kProc,
            "not able to allocate memory-block of " + std::to_string(size / 1024) + " KB for loading file " + path);
    return kErrOutOfMemory;
  }
  ZF_LOGP(kInfo, kProc, "allocated memory-block of " + std::to_string(size) + " Bytes for loading file " + path);
  ZF_LOGP(kVerb, kProc, "Getting FileHash");
  StreamHash hash;
  int64_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(in.get(), op->fileBuffer.data() + done, static_cast<size_t>(std::min<int64_t>(size - done, 1 << 20)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The file shrank (or failed) while it was read.
      ZF_LOGP(kCrit, kProc, "not able to read file '" + path + "'");
      return kErrFileOpen;
    }
    if (!hash.Add(op->fileBuffer.data() + done, n)) return kErrFileOpen;
    done += n;
  }
  op->fileSize = size;
  *digest = hash.Finish();
  ZF_LOGP(kVerb, kProc, "CurrentContainerHash: " + *digest);
  if (digest->empty()) return kErrFileOpen;
  ZF_LOGP(kInfo, kProc, "successfully loaded zgf file content to memory block");
  return kOk;
}

}  // namespace

int64_t LoadMessageFile(OpObj* op, const std::string& path, std::string* digest) {
  const int64_t size = FileSize(path);
  if (size < 1) {
    ZF_LOGP(kCrit, kProc, "File '" + path + "' does not exist! Cancel with error " + std::to_string(kErrFileNotFound));
    return kErrFileNotFound;
  }
  if (const int64_t rc = ReadWholeFile(op, path, size, digest); rc != kOk) return rc;

  bool found = false;
  const std::string header = HeaderTextFromMemory(op->fileBuffer.data(), op->fileSize, &found);
  const int64_t terminator = FindHeaderTerminator(op->fileBuffer.data(), op->fileSize);
  MessageCipher cipher;
  const int64_t payloadSize = found ? op->fileSize - terminator - 1 : 0;
  if (const int64_t rc = CheckMessageHeader(header, payloadSize, &cipher); rc != kOk) return rc;
  op->cipher = cipher.name;
  op->iv = cipher.iv;
  op->payloadOffset = terminator + 1;
  return kOk;
}

int64_t SenderIdentityHash(const std::string& certificate, std::string* hash) {
  hash->clear();
  auto field = [&](int64_t i) { return StringField(certificate, i, "|"); };
  if (NumericValue(field(1)) < 2) return kOk;
  const std::string joined = field(2) + field(5) + field(9) + field(10) + field(8) + field(11) + field(12);
  ZF_LOGP(kVerb, kProc,
          "Calculate identity hash based on this data: [" + Redacted(joined) + "] (convert to single byte UTF8 first)");
  int64_t ec = 0;
  *hash = HashOfString(joined, "sha-256", &ec, 20);
  if (ec != 0) {
    hash->clear();
    return ec;
  }
  ZF_LOGP(kVerb, kProc, "IdentityHash: [" + *hash + "]");
  return kOk;
}

std::vector<std::string> RecipientHashPrefixes(const std::string& recipients) {
  std::vector<std::string> fields;
  splitToArray(ReplaceString(recipients, ",", ";"), ";", fields);
  std::vector<std::string> prefixes;
  // Element 0 of the split is always empty; the fields follow.
  for (size_t i = 1; i < fields.size(); ++i) {
    int64_t ec = 0;
    const std::string h = HashOfString(AsciiLower(TrimBlanks(fields[i])), "sha-256", &ec, 20);
    prefixes.push_back(h.substr(0, 4));
  }
  return prefixes;
}

namespace {

// What the clearing service gets and what unwraps its answer.
struct ClearingMaterial {
  bool rsa = false;
  SecretText sessionKey;  // random hex (RSA) or a Curve25519 key pair
  std::string cKeyAndHash;
};

int64_t MakeClearingMaterial(const std::string& digest, const std::string& identityHash, ClearingMaterial* m) {
  int64_t ec = 0;
  m->rsa = NumericValue(ClearingKeyId()) < 6;
  if (m->rsa) {
    m->sessionKey = GenerateRandomHEX(256, &ec);
    if (ec != 0) return ec;
    ZF_LOGP(kVerb, kProc, "ClearingSessionKey: [" + Redacted(m->sessionKey) + "]");
    m->cKeyAndHash = RSAEncrypt(m->sessionKey.str() + digest + identityHash, GlobalClearingKey(), &ec);
    return ec;
  }
  m->sessionKey = Generate25519Key(&ec, kCurve25519Mode);
  if (ec != 0) {
    ZF_LOGP(kVerb, kProc, "Generate25519Key failed ec: " + std::to_string(ec));
    return ec;
  }
  ZF_LOGP(kVerb, kProc, "ClearingSessionKey: [" + Redacted(m->sessionKey) + "]");
  m->cKeyAndHash = Curve25519Encrypt(digest + identityHash, m->sessionKey, GlobalClearingKey(), &ec, kCurve25519Mode);
  return ec;
}

// Steps after the op object exists; 0 or the code to leave with.
int64_t OpenInto(SessionObj* session, OpObj* op, const std::string& path) {
  op->containerKey.clear();
  if (FileSize(path) < 1) {
    ZF_LOGP(kCrit, kProc, "File '" + path + "' does not exist! Cancel with error " + std::to_string(kErrFileNotFound));
    return kErrFileNotFound;
  }
  sessionProgress(session, 35);
  sessionStatusText(session, "opening zovafy-file...");
  std::string digest;
  if (const int64_t rc = LoadMessageFile(op, path, &digest); rc != kOk) return rc;

  sessionProgress(session, 50);
  sessionStatusText(session, "accessing key from provider...");
  const HeaderIndex header(getHeadersFromMemory(op));
  std::string identityHash;
  if (const int64_t rc = SenderIdentityHash(header.Value("Certificate"), &identityHash); rc != kOk) return rc;
  ClearingMaterial clearing;
  if (const int64_t rc = MakeClearingMaterial(digest, identityHash, &clearing); rc != kOk) return rc;

  Json request = Json::object();
  request["cKeyAndHash"] = clearing.cKeyAndHash;
  request["clearingKeyId"] = ClearingKeyId();
  request["protocol"] = ProtocolLetterForType(header.Value("Type"));
  Json hashes = Json::array();
  for (const std::string& p : RecipientHashPrefixes(header.Value("Recipient"))) hashes.push_back(p);
  request["recipientsHash"] = std::move(hashes);
  JsonDocPtr answer =
      getEncodedResponse(session, JSONToText(request), "requestKey", 1, 1, std::string(), std::string());
  if (!answer) return CurrentThreadState().lastError;

  const std::string wrapped = JSONGetString(answer.get(), "messageKey", "");
  ZF_LOGP(kVerb, kProc, "Hex CurrentMessageKey:[" + Redacted(wrapped) + "]");
  int64_t ec = 0;
  std::string key = clearing.rsa
                        ? DecryptString("ecb-aes-256", wrapped, clearing.sessionKey, &ec, std::string())
                        : Curve25519Decrypt(wrapped, clearing.sessionKey, &ec, clearing.cKeyAndHash, kCurve25519Mode);
  if (ec != 0) {
    WipeText(key);
    return ec;
  }
  ZF_LOGP(kVerb, kProc, "-- IMPORTANT AND SENSITIVE --: Received MessageKey: [" + Redacted(key) + "]");
  op->containerKey = std::move(key);
  op->path = path;
  op->tids = JSONGetString(answer.get(), "tid", "");
  return kOk;
}

}  // namespace

OpObj* zfDecryptContainer(SessionObj* session, const std::string& path) {
  if (!isValidSession(session)) return nullptr;
  ZF_LOGP(kVerb, kProc, "Starting strContainerFile: " + path);
  if (!session->login.connected) {
    SetLastError(kErrNotConnected);
    return nullptr;
  }
  OpObj* op = newOpObj(session);
  if (op == nullptr) return nullptr;
  int64_t rc = kErrInternal;
  try {
    rc = OpenInto(session, op, path);
  } catch (...) {
    FreeOpObj(op);
    throw;
  }
  if (rc != kOk) {
    // The caller never sees this op object: release it (and its loaded file) now.
    FreeOpObj(op);
    SetLastError(rc);
    return nullptr;
  }
  sessionProgress(session, 90);
  sessionStatusText(session, "zovafy-file decrypted successfully");
  // A progress callback that reset the session's user freed this op object.
  if (!IsLiveHandle(op, HandleKind::Op)) {
    SetLastError(kErrInvalidParameter, "*obj not an op object");
    return nullptr;
  }
  SetLastError(kOk);
  return op;
}

}  // namespace zf::sdk
