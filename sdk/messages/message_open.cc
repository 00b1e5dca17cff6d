#include "messages/message_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <new>
#include <optional>
#include <utility>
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
#include "state/handles.h"
#include "messages/message_header.h"
#include "messages/block_relay.h"
#include "session/op_obj.h"
#include "messages/part_proof.h"
#include "messages/worker_thread.h"
#include "protocol/request.h"
#include "session/init_globals.h"
#include "session/session.h"

namespace zf::sdk {
namespace {

constexpr int32_t kCurve25519Mode = 21;
constexpr const char* kProc = "zovafyDecryptContainer";

constexpr size_t kReadBlock = size_t{1} << 20;

// What the header in the file's first bytes says: the opener's checks and,
// when they pass, where the parts lie in the file.
struct HeaderCheck {
  int64_t code = kErrNoHeader;
  MessageCipher cipher;
  int64_t payloadOffset = 0;
  std::vector<std::pair<int64_t, int64_t>> parts;  // file offset, length
};

HeaderCheck CheckHead(const std::vector<unsigned char>& head, int64_t fileSize) {
  HeaderCheck h;
  bool found = false;
  const int64_t scanned = static_cast<int64_t>(head.size());
  const std::string header = HeaderTextFromMemory(head.data(), scanned, &found);
  const int64_t terminator = FindHeaderTerminator(head.data(), scanned);
  const int64_t payloadSize = found ? fileSize - terminator - 1 : 0;
  // The open reads the whole file before it fails with the header's code.
  h.code = CodeOf([&] { h.cipher = CheckMessageHeader(header, payloadSize); });
  if (h.code != kOk) return h;
  h.payloadOffset = terminator + 1;
  const HeaderIndex index(header);
  const int64_t count = ReadFileCount(index);
  for (int64_t n = 1; n <= count; ++n) {
    const MessageEntry entry = ReadMessageEntry(index, n, payloadSize);
    h.parts.emplace_back(h.payloadOffset + entry.offset, entry.length);
  }
  return h;
}

// Fills size bytes of the block from the file at offset, up to its end; the
// bytes read, or -1 on a read failure.
int64_t ReadBlock(int fd, int64_t offset, unsigned char* block, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, block + got, size - got, offset + static_cast<int64_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(got);
}

// Reads size bytes of the open file once from its start: every byte goes
// into *digest, the first head->size() of them are kept and their header
// checked, and the parts it names get their step digests. False on a read
// failure or a file that is not size bytes long. The bytes read go to the
// progress, when one is given.
bool ReadWhole(int fd, int64_t size, std::vector<unsigned char>* head, std::string* digest, HeaderCheck* check,
               std::vector<PartProof>* proofs, ProgressSpan* progress) {
  StreamHash hash;
  std::optional<PartProver> prover;
  int64_t proven = 0;  // where the block the prover takes next lies
  // The step digests are taken on a thread of their own while this one
  // hashes the whole file: both together take the time of one.
  BlockRelay relay(
      3, kReadBlock,
      [&](const unsigned char* data, size_t n) {
        const bool ok = prover->Add(proven, data, n);
        proven += static_cast<int64_t>(n);
        if (!ok) throw SdkError(kErrUserHome);
      },
      ThreadsThatFit(1) == 1);
  int64_t done = 0;
  for (;;) {
    unsigned char* block = relay.Take();
    if (block == nullptr) return false;
    const int64_t n = ReadBlock(fd, done, block, relay.BufferSize());
    if (n < 0 || n > size - done) return false;  // unreadable, or grew while it was read
    if (n == 0) break;
    if (!prover) {
      // The header lies within the first block.
      std::copy(block, block + std::min(static_cast<size_t>(n), head->size()), head->begin());
      *check = CheckHead(*head, size);
      prover.emplace(check->code == kOk ? check->parts : std::vector<std::pair<int64_t, int64_t>>());
    }
    if (!hash.Add(block, n) || !relay.Put(block, static_cast<size_t>(n))) return false;
    done += n;
    if (progress != nullptr) progress->Report(done, size);
  }
  // A step digest that could not be taken (also for want of memory on its
  // thread): the file is not read.
  try {
    relay.Finish();
  } catch (const SdkError&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!prover) return false;
  *digest = hash.Finish();
  *proofs = prover->Finish();
  return done == size && !digest->empty();
}

}  // namespace

void LoadMessageFile(OpObj* op, const std::string& path, std::string* digest, ProgressSpan* progress) {
  if (FileSize(path).value_or(0) < 1) {
    ZF_LOGP(kCrit, kProc, "File '" + path + "' does not exist! Cancel with error " + std::to_string(kErrFileNotFound));
    throw SdkError(kErrFileNotFound);
  }
  UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  struct stat st {};
  if (!in.valid() || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    ZF_LOGP(kCrit, kProc, "not able to read file '" + path + "'");
    throw SdkError(kErrFileOpen);
  }
  const int64_t size = static_cast<int64_t>(st.st_size);
  if (size < 1) {
    ZF_LOGP(kCrit, kProc, "File '" + path + "' does not exist! Cancel with error " + std::to_string(kErrFileNotFound));
    throw SdkError(kErrFileNotFound);
  }
  ZF_LOGP(kVerb, kProc, "Getting FileHash");
  std::vector<unsigned char> head(static_cast<size_t>(std::min(size, kHeaderScanLimit)));
  HeaderCheck check;
  std::vector<PartProof> proofs;
  const bool read = ReadWhole(in.get(), size, &head, digest, &check, &proofs, progress);
  struct stat after {};
  if (!read || ::fstat(in.get(), &after) != 0 || static_cast<int64_t>(after.st_size) != size) {
    digest->clear();
    ZF_LOGP(kCrit, kProc, "not able to read file '" + path + "' (or it changed while it was read)");
    throw SdkError(kErrFileOpen);
  }
  ZF_LOGP(kVerb, kProc, "CurrentContainerHash: " + *digest);
  op->headBytes = std::move(head);
  op->headerIndex.reset();
  op->fileSize = size;
  op->file = std::move(in);
  op->proofs = std::move(proofs);
  int64_t partBytes = 0;
  for (const PartProof& part : op->proofs) partBytes += part.length;
  op->extracted.total = partBytes;
  ZF_LOGP(kInfo, kProc, "read and hashed " + std::to_string(size) + " bytes of file " + path);
  if (check.code != kOk) throw SdkError(check.code);
  op->cipher = check.cipher.name;
  op->iv = check.cipher.iv;
  op->payloadOffset = check.payloadOffset;
}

void CheckOpenedFile(const OpObj* op) {
  struct stat st {};
  if (op->file.valid() && ::fstat(op->file.get(), &st) == 0 && static_cast<int64_t>(st.st_size) == op->fileSize) {
    return;
  }
  RefuseChangedFile(op);
}

void RefuseChangedFile(const OpObj* op) {
  ZF_LOG(kCrit, "The message file " + op->path + " changed since it was opened; its parts are not read");
  throw SdkError(kErrTransactionUnavailable);
}

std::string SenderIdentityHash(const std::string& certificate) {
  auto field = [&](int64_t i) { return StringField(certificate, i, "|"); };
  if (NumericValue(field(1)) < 2) return std::string();
  const std::string joined = field(2) + field(5) + field(9) + field(10) + field(8) + field(11) + field(12);
  ZF_LOGP(kVerb, kProc,
          "Calculate identity hash based on this data: [" + Redacted(joined) + "] (convert to single byte UTF8 first)");
  std::string hash = HashOfString(joined, "sha-256", 20);
  ZF_LOGP(kVerb, kProc, "IdentityHash: [" + hash + "]");
  return hash;
}

std::vector<std::string> RecipientHashPrefixes(const std::string& recipients) {
  std::vector<std::string> fields;
  splitToArray(ReplaceString(recipients, ",", ";"), ";", fields);
  std::vector<std::string> prefixes;
  // Element 0 of the split is always empty; the fields follow.
  for (size_t i = 1; i < fields.size(); ++i) {
    // A hash that cannot be taken gives an empty prefix.
    std::string h;
    CodeOf([&] { h = HashOfString(AsciiLower(TrimBlanks(fields[i])), "sha-256", 20); });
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

void MakeClearingMaterial(const std::string& digest, const std::string& identityHash, ClearingMaterial* m) {
  m->rsa = NumericValue(ClearingKeyId()) < 6;
  if (m->rsa) {
    m->sessionKey = GenerateRandomHEX(256);
    ZF_LOGP(kVerb, kProc, "ClearingSessionKey: [" + Redacted(m->sessionKey) + "]");
    m->cKeyAndHash = RSAEncrypt(m->sessionKey.str() + digest + identityHash, GlobalClearingKey());
    return;
  }
  try {
    m->sessionKey = Generate25519Key(kCurve25519Mode);
  } catch (const SdkError& e) {
    ZF_LOGP(kVerb, kProc, "Generate25519Key failed ec: " + std::to_string(e.code));
    throw;
  }
  ZF_LOGP(kVerb, kProc, "ClearingSessionKey: [" + Redacted(m->sessionKey) + "]");
  m->cKeyAndHash = Curve25519Encrypt(digest + identityHash, m->sessionKey, GlobalClearingKey(), kCurve25519Mode);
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
  if (FileSize(path).value_or(0) < 1) {
    ZF_LOGP(kCrit, kProc, "File '" + path + "' does not exist! Cancel with error " + std::to_string(kErrFileNotFound));
    Fail(kErrFileNotFound);
  }
  sessionProgress(&session, 35);
  sessionStatusText(&session, "opening zovafy-file...");
  std::string digest;
  // Reading and hashing a large file is the long part of an open.
  ProgressSpan reading(&session, 35, 50);
  LoadMessageFile(&op, path, &digest, &reading);

  sessionProgress(&session, 50);
  sessionStatusText(&session, "accessing key from provider...");
  const HeaderIndex header(getHeadersFromMemory(&op));
  const std::string identityHash = SenderIdentityHash(header.Value("Certificate"));
  ClearingMaterial clearing;
  MakeClearingMaterial(digest, identityHash, &clearing);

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
  std::string key = clearing.rsa
                        ? DecryptString("ecb-aes-256", wrapped, clearing.sessionKey, std::string())
                        : Curve25519Decrypt(wrapped, clearing.sessionKey, clearing.cKeyAndHash, kCurve25519Mode);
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
  if (!IsLiveRecord(op, HandleKind::Op)) throw SdkError(kErrInvalidParameter, "*obj not an op object");
  return op;
}

}  // namespace zf::sdk
