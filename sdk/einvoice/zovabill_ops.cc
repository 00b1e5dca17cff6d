// E-invoice operations over the e-invoice PDF layer.
#include "einvoice/zovabill_ops.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "common/ascii.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/transport.h"
#include "crypto/ciphers.h"
#include "crypto/pubkey.h"
#include "einvoice/zovabill.h"
#include "state/handles.h"
#include "state/sdk_error.h"
#include "state/thread_state.h"
#include "messages/compose.h"
#include "messages/message_header.h"
#include "messages/message_writer.h"
#include "messages/op_obj.h"
#include "messages/transaction.h"
#include "messages/zip_writer.h"
#include "protocol/request.h"
#include "session/session.h"
#include "zovabill/source.h"

namespace zf::sdk {

namespace {

int64_t LastError() { return CurrentThreadState().lastError; }

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string LowerExtension(const std::string& path) {
  const std::string name = BaseName(path);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : AsciiLower(std::string_view(name).substr(dot + 1));
}

// The numeric value of an identity field; 0 for a text that is not a number.
int64_t FieldNumber(const std::string& text) {
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  return (errno != 0 || end == text.c_str()) ? 0 : v;
}

// Frees the layer's records and closes the input on every way out.
struct PdfReader {
  ZBInitData holder;
  ZBDoc doc;
  SdkFile* input = nullptr;
  ~PdfReader() {
    ZBFreeDoc(&doc);
    ZBFree(&holder);
    if (input != nullptr) close_sdk_file(input);
  }
};

// The upload pack's private folder, removed with the pack in it.
class PackFolder {
 public:
  PackFolder() = default;
  PackFolder(const PackFolder&) = delete;
  PackFolder& operator=(const PackFolder&) = delete;
  ~PackFolder() {
    if (!path_.empty()) whackFile(path_.substr(0, path_.size() - 1));
  }
  bool Make() {
    path_ = mkTempDir("zovafyPack-");
    return !path_.empty();
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Opens and reads a PDF far enough to know whether it carries a data block:
// 0 (with *hasZbd), 60, 75 or the layer's code.
int64_t InspectPdf(const std::string& path, uint8_t* hasZbd) {
  initFileIOMethods();
  PdfReader r;
  ZBSetIOMethods(&r.holder, &SdkFileIOTable);
  r.input = open_sdk_file(path);
  if (r.input == nullptr) return kErrFileNotFound;
  if (ZBInit(&r.holder) != 0) return kErrMissingDependency;
  const uint8_t rc = ZBInitDoc(&r.doc, &r.holder, sdk_file_handle(r.input));
  if (rc != 0) return rc;
  *hasZbd = ZBHasZBD(&r.doc);
  return kOk;
}

}  // namespace

std::string getZovabillFilename(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return folder + name + "_zovabill.";
  return folder + name.substr(0, dot) + "_zovabill." + name.substr(dot + 1);
}

std::string zovabillStatusText(int64_t status) {
  switch (status) {
    case 20: return "Not a ZovaBill document";
    case 21: return "Corrupted ZovaBill document";
    case 22: return "Invalid ZovaBill document";
    case 23: return "Valid ZovaBill document";
    default: return "An unkwown ZovaBill document status was returned.";
  }
}

OpObj* createZovabillPDF(SessionObj* session, const Json* fileJson, const std::string& outputPath,
                         const std::string& recipient, const std::string& subject) {
  if (session->login.connected == 0) {
    SetLastError(kErrNotConnected);
    return nullptr;
  }
  if (fileJson == nullptr) {
    ZF_LOG(kCrit, "pdf JSON needs to be set");
    SetLastError(kErrMissingParameter);
    return nullptr;
  }
  if (fileJson->size() != 1) {
    ZF_LOG(kCrit, "pdf JSON needs to have exactly 1 file entry");
    SetLastError(kErrInvalidParameter);
    return nullptr;
  }
  // The one member, by name: only an object has named members.
  if (!fileJson->is_structured()) {
    ZF_LOG(kCrit, "json object examine failed");
    SetLastError(kErrInternal);
    return nullptr;
  }
  if (!fileJson->is_object()) {
    ZF_LOG(kCrit, "json object next failed");
    SetLastError(kErrInternal);
    return nullptr;
  }
  const std::string input = fileJson->begin().key();
  const Json& entry = fileJson->begin().value();
  if (input.empty() || outputPath.empty() || recipient.empty()) {
    SetLastError(kErrMissingParameter);
    return nullptr;
  }
  if (hasMultipleAddresses(recipient)) {
    ZF_LOG(kCrit, "Multiple recipients are not supported: " + recipient);
    SetLastError(kErrOneRecipient);
    return nullptr;
  }
  if (FieldNumber(session->identity.UserID) < 2) {
    SetLastError(kErrAuthLevel);
    return nullptr;
  }
  OpObj* op = newOpObj(session);
  if (op == nullptr) return nullptr;

  int64_t rc = kOk;
  std::string packPath;
  PackFolder packFolder;
  {
    initFileIOMethods();
    PdfReader r;
    PendingOutput output;
    ZBSetIOMethods(&r.holder, &SdkFileIOTable);
    r.input = open_sdk_file(input);
    if (r.input == nullptr) {
      ZF_LOG(kCrit, "cannot open input file: " + input);
      rc = kErrFileNotFound;
    }
    if (rc == kOk) {
      const uint8_t code = ZBInit(&r.holder);
      if (code != 0) {
        ZF_LOG(kCrit, "failed ZBInit error: " + std::to_string(code));
        rc = kErrMissingDependency;
      }
    }
    if (rc == kOk) {
      ZF_LOG(kVerb, "Creating " + outputPath + " from " + input);
      const uint8_t code = ZBInitDoc(&r.doc, &r.holder, sdk_file_handle(r.input));
      if (code != 0) {
        ZF_LOG(kCrit, "failed ZBInitDoc error: " + std::to_string(code));
        rc = code;
      }
    }
    if (rc == kOk && ZBHasZBD(&r.doc) != 0) {
      ZF_LOG(kWarn, "File is already a ZovaBill document");
      rc = kErrAlreadyZovabill;
    }
    if (rc == kOk) {
      // Written under a temporary name; an output naming the input is refused.
      rc = output.create(outputPath, r.input);
      if (rc != kOk) ZF_LOG(kCrit, "Couldn't open " + outputPath + ".");
    }
    if (rc == kOk) {
      ZBSetSender(&r.doc, &session->identity);
      ZBSetProviderURL(&r.doc, session->providerURL);
      ZBSetRecipient(&r.doc, recipient);
      const uint8_t code = ZBCreateDoc(&r.doc, output.handle());
      if (code != 0) {
        ZF_LOG(kCrit, "failed to create ZovaBill document: " + std::to_string(code));
        rc = kErrInternal;
      }
    }
    if (rc == kOk) {
      op->containerKey = r.doc.key;
      op->containerHash = ZBGetDigest(&r.doc);
      op->path = input;
      op->recipients = recipient;
      op->subject = subject;
      if (JSONGetBool(&entry, "upload", 0) != 0) {
        int64_t randomError = kOk;
        const std::string random = GenerateRandomHEX(64, &randomError);
        SetLastError(randomError);
        if (randomError != kOk) {
          rc = randomError;
        } else {
          // It holds the plain input: a folder of its own, readable by the owner only.
          ZipWriter zip;
          if (packFolder.Make()) packPath = packFolder.path() + "zovafy-" + random + ".zip";
          if (packPath.empty() || !zip.Open(packPath) || !zip.AddFile(input, "f1-" + BaseName(input)) ||
              !zip.Close()) {
            rc = kErrUserHome;
          } else {
            UploadEntry upload;
            upload.displayName = BaseName(input);
            if (const Json* meta = JSONGetMemberOfType(&entry, "meta", JsonType::kArray)) {
              for (const Json& m : *meta)
                if (m.is_string()) upload.meta.push_back(m.get<std::string>());
            }
            op->uploadEntries.push_back(std::move(upload));
          }
        }
      }
    }
    if (rc == kOk) {
      SetLastError(kOk);
      const std::string tids = zfInitTransaction(op, "", 0, "B", packPath, "");
      if (tids.empty()) {
        ZF_LOG(kCrit, "failed to register ZovaBill document: " + tids);
        rc = LastError() != kOk ? LastError() : kErrInternal;
      } else {
        ZF_LOG(kVerb, "Successfully created ZovaBill document with transaction id: " + tids);
        op->tids = tids;
        // Put in place only once registered, so a failure leaves no output.
        rc = output.commit();
      }
    }
    if (!packPath.empty()) ::unlink(packPath.c_str());
  }
  if (rc != kOk) {
    ZF_LOG(kCrit, "deleting output file because: " + std::to_string(rc));
    FreeOpObj(op);
    SetLastError(rc);
    return nullptr;
  }
  WipeText(op->containerKey);
  op->containerKey.clear();
  op->containerHash.clear();
  op->path.clear();
  SetLastError(kOk);
  return op;
}

OpObj* zfComposeZovabill(SessionObj* session, const std::string& containerPath, const std::string& fileListJSON,
                         const std::string& body, const std::string& recipients, const std::string& subject,
                         const std::string& senderName, const std::string& senderAddress, int64_t days) {
  if (hasMultipleAddresses(recipients)) {
    ZF_LOG(kVerb, "Multiple recipients are prohibited: " + recipients);
    SetLastError(kErrOneRecipient);
    return nullptr;
  }
  if (fileListJSON.empty()) {
    ZF_LOG(kCrit, "Empty json list of files is not allowed. Need minimum one PDF file!");
    SetLastError(kErrInvalidParameter);
    return nullptr;
  }
  JsonDocPtr list(JSONParse(fileListJSON));
  if (!list || !list->is_object()) {
    ZF_LOG(kCrit, "Failed to decode file JSON");
    SetLastError(kErrInvalidParameter);
    return nullptr;
  }
  if (list->empty()) {
    ZF_LOG(kCrit, "Empty json list of files is not allowed. Need minimum one PDF file!");
    SetLastError(kErrInvalidParameter);
    return nullptr;
  }
  if (!isValidSession(session)) return nullptr;
  if (session->login.connected == 0) {
    SetLastError(kErrNotConnected);
    return nullptr;
  }
  // Every check that can refuse the message comes before the first
  // registration, so a refused compose registers nothing.
  if (FieldNumber(session->identity.AuthLevel) < 3 || FieldNumber(session->identity.UserID) < 2) {
    SetLastError(kErrAuthLevel);
    return nullptr;
  }
  std::vector<uint8_t> isEinvoice;
  for (auto it = list->begin(); it != list->end(); ++it) {
    const std::string& path = it.key();
    if (LowerExtension(path) != "pdf") {
      ZF_LOG(kCrit, "For zovabill, only PDF files are allowed! [" + path + "] is invalid!");
      SetLastError(kErrInvalidParameter);
      return nullptr;
    }
    uint8_t hasZbd = 0;
    const int64_t rc = InspectPdf(path, &hasZbd);
    if (rc != kOk) {
      ZF_LOG(kCrit, "Failed converting/registering [" + path + "] to zovabill standard. Error code: " +
                        std::to_string(rc));
      SetLastError(rc);
      return nullptr;
    }
    isEinvoice.push_back(hasZbd);
  }

  // One subfolder per file: two PDFs of the same name from different
  // folders keep their names and stay apart.
  const std::string work = mkTempDir("zovabill-");
  if (work.empty()) {
    SetLastError(kErrUserHome);
    return nullptr;
  }
  struct Cleanup {
    std::string folder;
    ~Cleanup() { whackFile(folder.substr(0, folder.size() - 1)); }
  } cleanup{work};

  Json converted = Json::object();
  std::vector<std::string> convertedFiles;
  size_t index = 0;
  for (auto it = list->begin(); it != list->end(); ++it, ++index) {
    const std::string& path = it.key();
    if (isEinvoice[index] != 0) {
      ZF_LOG(kInfo, "File [" + path + "] is already a zovabill standard, leaving it.");
      SetLastError(kErrAlreadyZovabill);
      converted[path] = it.value();
      continue;
    }
    const std::string folder = work + std::to_string(index + 1) + "/";
    if (::mkdir(folder.c_str(), 0700) != 0) {
      SetLastError(kErrUserHome);
      return nullptr;
    }
    const std::string target = getZovabillFilename(folder + BaseName(path));
    ZF_LOG(kVerb, "Converting [" + path + "] to zovabill standard [" + target + "].");
    Json one = Json::object();
    one[path] = Json{{"upload", false}};
    SetLastError(kOk);
    OpObj* op = createZovabillPDF(session, &one, target, recipients, subject);
    if (op == nullptr) {
      ZF_LOG(kCrit, "Failed converting/registering [" + path + "] to zovabill standard. Error code: " +
                        std::to_string(LastError()));
      for (const std::string& file : convertedFiles) {
        ZF_LOG(kInfo, "Delete already converted file [" + file + "] for cleanup.");
        ::unlink(file.c_str());
      }
      return nullptr;
    }
    convertedFiles.push_back(target);
    converted[target] = it.value();
  }
  const std::string text = JSONToText(converted);
  ZF_LOG(kVerb, "JSON filelist after zovabill standard conversion: " + text);
  return zfComposeContainer(session, containerPath, text, body, recipients, subject, senderName, "A", senderAddress,
                            days, "");
}

std::string zfValidateZovabillPDF(SessionObj* session, const std::string& pdfPath, const std::string& callerURL) {
  const std::string kError = "ERROR";
  if (pdfPath.empty()) {
    SetLastError(kErrMissingParameter);
    return kError;
  }
  initFileIOMethods();
  PdfReader r;
  ZBSetIOMethods(&r.holder, &SdkFileIOTable);
  r.input = open_sdk_file(pdfPath);
  if (r.input == nullptr) {
    ZF_LOG(kCrit, "cannot open input file: " + pdfPath);
    SetLastError(kErrFileNotFound);
    return kError;
  }
  if (const uint8_t code = ZBInit(&r.holder); code != 0) {
    ZF_LOG(kCrit, "failed ZBInit error: " + std::to_string(code));
    if (LastError() == kOk) SetLastError(kErrMissingDependency);
    return kError;
  }
  ZF_LOG(kVerb, "Validating " + pdfPath);
  if (const uint8_t code = ZBInitDoc(&r.doc, &r.holder, sdk_file_handle(r.input)); code != 0) {
    ZF_LOG(kCrit, "failed ZBInitDoc error: " + std::to_string(code));
    SetLastError(code);
    return kError;
  }
  const uint8_t status = ZBParseDoc(&r.doc);
  if (const uint8_t docError = ZBGetStatus(&r.doc); docError != 0) {
    ZF_LOG(kCrit, "failed to verify PDF: " + std::to_string(docError));
    if (LastError() == kOk) SetLastError(kErrNoZovabill);
    return kError;
  }
  if (status != 23) {
    ZF_LOG(kCrit, "failed to verify PDF: " + zovabillStatusText(status));
    if (LastError() == kOk) SetLastError(kErrNoZovabill);
    return kError;
  }
  const std::string senderText = ZBGetValue(&r.doc, "SenderIdentity");
  IdentityInfo sender;
  if (!parseIdentityFields(senderText, &sender)) {
    ZF_LOG(kCrit, "failed to parse sender identity from: [" + senderText + "]");
    SetLastError(kErrNoZovabill);
    return kError;
  }
  // The caller's URL wins over the one the PDF names.
  std::string providerURL = callerURL.empty() ? ZBGetValue(&r.doc, "ProviderURL") : callerURL;
  if (providerURL.empty()) {
    ZF_LOG(kCrit, "failed to retrieve providerUrl");
    SetLastError(kErrNoZovabill);
    return kError;
  }

  std::string result = "invalid";
  std::string providerName;
  SetLastError(kErrNoZovabill);
  ZF_LOG(kVerb, "used crypto in digest: " + r.doc.cipher + " iv: " + r.doc.iv);
  const std::string recipient = ZBGetValue(&r.doc, "Recipient");
  const std::string creationDate = ZBGetValue(&r.doc, "CreationDate");
  const std::string documentHash = ZBGetValue(&r.doc, "DocumentHashcode");
  const std::string digest = ZBGetDigest(&r.doc);

  [&] {
    if (digest.empty()) {
      ZF_LOG(kCrit, "failed to get zovabill digest");
      return;
    }
    // The key is handed out over a verified channel only.
    if (!HasHttpsScheme(providerURL)) {
      ZF_LOG(kCrit, "The provider URL is not https: " + providerURL);
      SetLastError(kErrWrongProtocol);
      return;
    }
    // A session of its own: installing the answering provider must not log
    // out the caller's user nor free the caller's op objects.
    SessionObj* temp = zfNewSession("", "", "", "", "");
    if (temp == nullptr) return;
    struct FreeTemp {
      SessionObj* s;
      ~FreeTemp() { zfFreeSession(s); }
    } freeTemp{temp};
    if (!session->proxyServer.empty() &&
        zfSetProxy(temp, session->proxyServer, session->proxyUsername, session->proxyPassword) == 0)
      return;

    Json request = Json::object();
    request["op"] = "validatezovabill";
    request["zovabillDigestHashcode"] = digest;
    CURL_Request req;
    CURL_InitRequest(providerURL + "/zovafy2.php", req, temp->transferContext, "GET");
    req.fields["data"] = CURL_FormField{JSONToText(request), 0};
    JsonDocPtr answer = doJsonPost(temp, req);
    if (!answer) {
      if (LastError() == kOk) SetLastError(kErrProtocol);
      return;
    }
    const std::string providerData = JSONGetString(answer.get(), "providerData", "");
    if (providerData.empty()) {
      ZF_LOG(kCrit, "failed to get provider data");
      SetLastError(kErrProtocol);
      return;
    }
    std::string hashKey = JSONGetString(answer.get(), "hashKey", "");
    if (hashKey.empty()) {
      ZF_LOG(kCrit, "failed to get the hash key");
      SetLastError(kErrInternal);
      return;
    }
    const std::string name = JSONGetString(answer.get(), "providerName", "");
    if (name.empty()) {
      ZF_LOG(kCrit, "failed to get provider name");
      SetLastError(kErrProtocol);
      return;
    }
    providerName = name;
    const std::string sig = JSONGetString(answer.get(), "sig", "");
    if (sig.empty()) {
      ZF_LOG(kCrit, "failed to get signature");
      SetLastError(kErrProtocol);
      return;
    }
    if (zfSetProvider(temp, providerURL, providerData) == 0) {
      ZF_LOG(kCrit, "failed to verify provider data");
      SetLastError(kErrProviderSignature);
      return;
    }
    int64_t code = kOk;
    const std::string h = HashOfString(providerData + ":" + hashKey + ":" + providerName, "sha-256", &code, 20);
    if (code != kOk) {
      ZF_LOG(kCrit, "HashOfString for sig failed ec: " + std::to_string(code));
      SetLastError(code);
      return;
    }
    const std::string why = RSAVerify(h, sig, temp->providerKey, &code);
    if (code == kErrInternal) {
      ZF_LOG(kCrit, "failed to verify provider signature");
      SetLastError(kErrProviderSignature);
      return;
    }
    if (code != kOk) {
      ZF_LOG(kCrit, "failed to verify provider signature: " + why);
      SetLastError(code);
      return;
    }
    const uint8_t verified = ZBVerifyDoc(&r.doc, hashKey);
    WipeText(hashKey);
    if (verified != 23) {
      SetLastError(kErrNoZovabill);
      return;
    }
    if (recipient.empty() || creationDate.empty() || documentHash.empty()) {
      ZF_LOG(kCrit, "one of the zovabill data fields is not set");
      SetLastError(kErrNoZovabill);
      return;
    }
    result = "valid";
    SetLastError(kOk);
  }();

  Json report = Json::object();
  report["Filename"] = BaseName(pdfPath);
  report["Result"] = result;
  report["Recipient"] = recipient;
  report["ValidationDate"] = formatDateTime(std::time(nullptr));
  report["ValidationProvidername"] = providerName;
  report["ValidationProviderURL"] = providerURL;
  report["SenderAuthType"] = sender.OwnerType;
  report["SenderAuthName"] = sender.OwnerName;
  report["SenderAuthOrganisation"] = sender.OwnerOrganisation;
  report["SenderAuthVATID"] = sender.VATNumber;
  report["SenderAuthLevel"] = sender.AuthLevel;
  report["SenderAuthIssuer"] = sender.ProviderName;
  report["SenderAuthDate"] = sender.KeyDate;
  report["DocumentCreationDate"] = creationDate;
  report["DocumentHashcode"] = documentHash;
  report["DigestHashcode"] = digest;
  return JSONToText(report);
}

}  // namespace zf::sdk
