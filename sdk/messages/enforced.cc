// The provider's obligatory attachments: listed by "requestEnforced", kept
// in a cache folder of the user and downloaded again only when missing or
// changed.
#include <sys/stat.h>

#include "common/errors.h"
#include "common/files.h"
#include "common/json.h"
#include "common/log.h"
#include "common/secret.h"
#include "common/transport.h"
#include "crypto/ciphers.h"
#include "state/handles.h"
#include "state/sdk_error.h"
#include "messages/compose.h"
#include "messages/message_writer.h"
#include "protocol/request.h"
#include "session/session.h"

namespace zf::sdk {
namespace {

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The upper-case SHA-256 of a regular, non-empty file (not through a link);
// empty otherwise.
std::string CachedFileHash(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 1) return std::string();
  std::string hash;
  CodeOf([&] { hash = Upper(HashOfFile(path, "sha-256", 20)); });
  return hash;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

void EnsureEnforcedDocuments(SessionObj* session, std::vector<ComposeFileEntry>& files) {
  if (!IsLiveRecord(session, HandleKind::Session)) throw SdkError(kErrInternal);
  const std::string folder = EnforcedCacheFolder();
  if (folder.empty()) {
    ZF_LOG(kCrit, "can not create the folder of obligatory attachments");
    throw SdkError(kErrUserHome);
  }
  JsonDocPtr answer;
  try {
    answer = getEncodedResponse(*session, "{\"op\":\"requestEnforced\"}", "", 0, 1, "", "");
  } catch (const SdkError&) {
    // Composing reports any failure of this request as a protocol failure.
    throw SdkError(kErrProtocol);
  }
  const Json* list = JSONGetMemberOfType(answer.get(), "files", JsonType::kArray);
  if (list == nullptr || list->empty()) return;

  for (const Json& element : *list) {
    const std::string file = JSONGetString(&element, "file", "");
    const std::string url = JSONGetString(&element, "url", "");
    const std::string expected = Upper(JSONGetString(&element, "hash", ""));
    // Only a plain name inside the cache folder: the provider does not get
    // to name, delete or replace any other file of the user.
    if (!IsUsablePartName(file)) {
      ZF_LOG(kCrit, "The obligatory attachment name [" + file + "] is not a plain file name");
      throw SdkError(kErrInternal);
    }
    const std::string path = folder + file;
    if (!expected.empty() && ConstantTimeEqual(CachedFileHash(path), expected)) {
      files.push_back(ComposeFileEntry{path, 0, 1, 0, file, {}});
      continue;
    }
    if (Exists(path)) whackFile(path);
    if (!HasHttpsScheme(url) || CURL_GetFile(url, path, session->transferContext) != 0) {
      ZF_LOG(kCrit, "Error while downloading enforced document from " + url + " to " + path);
      throw SdkError(kErrInternal);
    }
    if (expected.empty() || !ConstantTimeEqual(CachedFileHash(path), expected)) {
      ZF_LOG(kCrit, "Error with file-integrity while downloading enforced document from " + url + " to " + path);
      if (Exists(path)) whackFile(path);
      throw SdkError(kErrInternal);
    }
    files.push_back(ComposeFileEntry{path, 0, 1, 0, file, {}});
  }
}

}  // namespace zf::sdk
