#include "messages/message_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <vector>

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

// Reads size bytes of the open file from its start, hashing every byte and
// keeping the first head->size() of them. False on a read failure or a file
// that is not size bytes long.
bool HashOpenFile(int fd, int64_t size, std::vector<unsigned char>* head, std::string* digest) {
  std::vector<unsigned char> block(size_t{1} << 20);
  StreamHash hash;
  int64_t done = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, block.data(), block.size(), done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    if (n > size - done) return false;  // grew while it was read
    if (done < static_cast<int64_t>(head->size())) {
      const size_t take = static_cast<size_t>(std::min<int64_t>(n, static_cast<int64_t>(head->size()) - done));
      std::copy(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(take), head->begin() + done);
    }
    if (!hash.Add(block.data(), n)) return false;
    done += n;
  }
  *digest = hash.Finish();
  return done == size && !digest->empty();
}

// Reads the regular file at path once from start to end, hashing every byte
// and keeping the first ones (the header) in the op object; the descriptor,
// the digest and the file's stamp stay with the op, so the parts are later
// read from the same, unchanged bytes.
int64_t ReadAndHash(OpObj* op, const std::string& path, std::string* digest) {
  UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  struct stat st {};
  if (!in.valid() || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    ZF_LOGP(kCrit, kProc, "not able to read file '" + path + "'");
    return kErrFileOpen;
  }
  const FileStamp before = StampOf(st);
  const int64_t size = before.size;
  if (size < 1) {
    ZF_LOGP(kCrit, kProc, "File '" + path + "' does not exist! Cancel with error " + std::to_string(kErrFileNotFound));
    return kErrFileNotFound;
  }
  ZF_LOGP(kVerb, kProc, "Getting FileHash");
  std::vector<unsigned char> head(static_cast<size_t>(std::min(size, kHeaderScanLimit)));
  const bool read = HashOpenFile(in.get(), size, &head, digest);
  struct stat after {};
  if (!read || ::fstat(in.get(), &after) != 0 || !SameStamp(before, StampOf(after))) {
    digest->clear();
    ZF_LOGP(kCrit, kProc, "not able to read file '" + path + "' (or it changed while it was read)");
    return kErrFileOpen;
  }
  ZF_LOGP(kVerb, kProc, "CurrentContainerHash: " + *digest);
  op->headBytes = std::move(head);
  op->fileSize = size;
  op->file = std::move(in);
  op->stamp = before;
  op->fileDigest = *digest;
  ZF_LOGP(kInfo, kProc, "read and hashed " + std::to_string(size) + " bytes of file " + path);
  return kOk;
}

}  // namespace

int64_t LoadMessageFile(OpObj* op, const std::string& path, std::string* digest) {
  if (FileSize(path) < 1) {
    ZF_LOGP(kCrit, kProc, "File '" + path + "' does not exist! Cancel with error " + std::to_string(kErrFileNotFound));
    return kErrFileNotFound;
  }
  if (const int64_t rc = ReadAndHash(op, path, digest); rc != kOk) return rc;

  bool found = false;
  const std::string header =
      HeaderTextFromMemory(op->headBytes.data(), static_cast<int64_t>(op->headBytes.size()), &found);
  const int64_t terminator = FindHeaderTerminator(op->headBytes.data(), static_cast<int64_t>(op->headBytes.size()));
  MessageCipher cipher;
  const int64_t payloadSize = found ? op->fileSize - terminator - 1 : 0;
  if (const int64_t rc = CheckMessageHeader(header, payloadSize, &cipher); rc != kOk) return rc;
  op->cipher = cipher.name;
  op->iv = cipher.iv;
  op->payloadOffset = terminator + 1;
  return kOk;
}

int64_t CheckOpenedFile(OpObj* op, bool rehash) {
  struct stat st {};
  if (op->file.valid() && ::fstat(op->file.get(), &st) == 0) {
    const FileStamp now = StampOf(st);
    if (SameStamp(op->stamp, now)) return kOk;
    // Renaming or removing the file touches only its change time; its
    // content is checked again before it is trusted.
    FileStamp content = now;
    content.changed = op->stamp.changed;
    std::vector<unsigned char> none;
    std::string digest;
    if (rehash && SameStamp(op->stamp, content) && HashOpenFile(op->file.get(), now.size, &none, &digest) &&
        ConstantTimeEqual(digest, op->fileDigest)) {
      struct stat again {};
      if (::fstat(op->file.get(), &again) == 0 && SameStamp(now, StampOf(again))) {
        op->stamp = now;
        return kOk;
      }
    }
  }
  ZF_LOG(kCrit, "The message file " + op->path + " changed since it was opened; its parts are not read");
  return kErrTransactionUnavailable;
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

[[noreturn]] void Fail(int64_t code) { throw SdkError(code); }

// The clearing service's answer to the key request; a failed request's code
// and text travel on as the error.
JsonDocPtr RequestKey(SessionObj* session, const std::string& text) {
  return getEncodedResponse(*session, text, "requestKey", 1, 1, std::string(), std::string());
}

// The steps after the op object exists; a failing step throws its code.
void OpenInto(SessionObj& session, OpObj& op, const std::string& path) {
  op.containerKey.clear();
  if (FileSize(path) < 1) {
    ZF_LOGP(kCrit, kProc, "File '" + path + "' does not exist! Cancel with error " + std::to_string(kErrFileNotFound));
    Fail(kErrFileNotFound);
  }
  sessionProgress(&session, 35);
  sessionStatusText(&session, "opening zovafy-file...");
  std::string digest;
  if (const int64_t rc = LoadMessageFile(&op, path, &digest); rc != kOk) Fail(rc);

  sessionProgress(&session, 50);
  sessionStatusText(&session, "accessing key from provider...");
  const HeaderIndex header(getHeadersFromMemory(&op));
  std::string identityHash;
  if (const int64_t rc = SenderIdentityHash(header.Value("Certificate"), &identityHash); rc != kOk) Fail(rc);
  ClearingMaterial clearing;
  if (const int64_t rc = MakeClearingMaterial(digest, identityHash, &clearing); rc != kOk) Fail(rc);

  Json request = Json::object();
  request["cKeyAndHash"] = clearing.cKeyAndHash;
  request["clearingKeyId"] = ClearingKeyId();
  request["protocol"] = ProtocolLetterForType(header.Value("Type"));
  Json hashes = Json::array();
  for (const std::string& p : RecipientHashPrefixes(header.Value("Recipient"))) hashes.push_back(p);
  request["recipientsHash"] = std::move(hashes);
  JsonDocPtr answer = RequestKey(&session, JSONToText(request));

  const std::string wrapped = JSONGetString(answer.get(), "messageKey", "");
  ZF_LOGP(kVerb, kProc, "Hex CurrentMessageKey:[" + Redacted(wrapped) + "]");
  int64_t ec = 0;
  std::string key = clearing.rsa
                        ? DecryptString("ecb-aes-256", wrapped, clearing.sessionKey, &ec, std::string())
                        : Curve25519Decrypt(wrapped, clearing.sessionKey, &ec, clearing.cKeyAndHash, kCurve25519Mode);
  if (ec != 0) {
    WipeText(key);
    Fail(ec);
  }
  ZF_LOGP(kVerb, kProc, "-- IMPORTANT AND SENSITIVE --: Received MessageKey: [" + Redacted(key) + "]");
  op.containerKey = std::move(key);
  op.path = path;
  op.tids = JSONGetString(answer.get(), "tid", "");
}

}  // namespace

OpObj* zfDecryptContainer(SessionObj& session, const std::string& path) {
  ZF_LOGP(kVerb, kProc, "Starting strContainerFile: " + path);
  if (!session.login.connected) Fail(kErrNotConnected);
  OpObj* op = newOpObj(&session);
  try {
    OpenInto(session, *op, path);
  } catch (...) {
    // The caller never sees this op object: release it (and its open file) now.
    FreeOpObj(op);
    throw;
  }
  sessionProgress(&session, 90);
  sessionStatusText(&session, "zovafy-file decrypted successfully");
  // A progress callback that reset the session's user freed this op object.
  if (!IsLiveHandle(op, HandleKind::Op)) throw SdkError(kErrInvalidParameter, "*obj not an op object");
  SetLastError(kOk);
  return op;
}

}  // namespace zf::sdk
