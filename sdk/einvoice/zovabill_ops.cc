// E-invoice operations over the e-invoice PDF layer.
#include "einvoice/zovabill_ops.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <optional>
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
#include "state/sdk_error.h"
#include "messages/compose.h"
#include "messages/message_header.h"
#include "messages/message_writer.h"
#include "messages/pending_file.h"
#include "session/op_obj.h"
#include "messages/transaction.h"
#include "messages/work_folder.h"
#include "messages/zip_writer.h"
#include "protocol/request.h"
#include "session/session.h"
#include "zovabill/source.h"

namespace zf::sdk {

namespace {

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
    if (input != nullptr) zpp_closeFile(input);
  }
};

// The upload pack of the plain input and its encrypted copy, in a private
// folder removed with both. The pack is a file without a name there, so a
// killed process leaves no plain copy of the input; the folder a killed
// process left goes with the next registration.
class UploadPack {
 public:
  UploadPack() = default;
  UploadPack(const UploadPack&) = delete;
  UploadPack& operator=(const UploadPack&) = delete;
  ~UploadPack() {
    file_.Discard();
    folder_.reset();
  }
  // Makes the folder and the empty pack "zovafy-<id>.zip" in it; its
  // encrypted copy is to be "zovafy-<id>.zip.enc". The pack's name for log
  // lines, or the empty text when either cannot be made.
  std::string Create(const std::string& id) {
    folder_.emplace("zovafyPack-");
    if (folder_->Path().empty()) return std::string();
    const std::string name = folder_->Path() + "zovafy-" + id + ".zip";
    if (!file_.CreateScratch(name)) {
      ZF_LOG(kCrit, "cannot create zip archive [" + name + "]");
      return std::string();
    }
    encrypted_ = name + ".enc";
    return name;
  }
  int Fd() const { return file_.Fd(); }
  // A path that reads the pack (/proc/self/fd/N when it has no name); empty
  // when no pack was made.
  const std::string& Path() const { return file_.TempPath(); }
  const std::string& EncryptedPath() const { return encrypted_; }

 private:
  std::optional<WorkFolder> folder_;
  std::string encrypted_;
  PendingFile file_;
};

// Opens and reads a PDF far enough to know whether it carries a data block:
// 0 (with *hasZbd), 60, 75 or the layer's code.
int64_t InspectPdf(const std::string& path, uint8_t* hasZbd) {
  initFileIOMethods();
  PdfReader r;
  ZBSetIOMethods(&r.holder, &SdkFileIOTable);
  r.input = zpp_openFile(path);
  if (r.input == nullptr) return kErrFileNotFound;
  if (ZBInit(&r.holder) != 0) return kErrMissingDependency;
  const uint8_t rc = ZBInitDoc(&r.doc, &r.holder, zpp_fileHandle(r.input));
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

namespace {

const char kCreateProc[] = "createZovabillPDF";
const char kValidateProc[] = "zfValidateZovabillPDF";

[[noreturn]] void Fail(int64_t code) { throw SdkError(code); }

// The data-block layer keeps the code of its refusal in its record.
[[noreturn]] void FailWith(int64_t layerCode, int64_t fallback) {
  throw SdkError(layerCode != 0 ? layerCode : fallback);
}

// The provider check ends with a code beside its report, since the report
// goes back to the caller either way: a step's thrown code and text are kept.
template <class F>
bool RecordsFailure(F&& step, ValidationOutcome* out) {
  try {
    step();
    return true;
  } catch (const SdkError& e) {
    out->code = e.code;
    out->text = e.message;
    return false;
  }
}

// The one input of a conversion request: its path and entry.
struct ConversionInput {
  std::string path;
  const Json* entry = nullptr;
};

// Checks the request before anything is made: logged in, exactly one file
// entry in an object, the names given, one recipient and an identity above
// the default.
ConversionInput CheckConversionRequest(const SessionObj& session, const Json* fileJson, const std::string& outputPath,
                                       const std::string& recipient) {
  if (session.login.connected == 0) Fail(kErrNotConnected);
  if (fileJson == nullptr) {
    ZF_LOGP(kCrit, kCreateProc, "pdf JSON needs to be set");
    Fail(kErrMissingParameter);
  }
  if (fileJson->size() != 1) {
    ZF_LOGP(kCrit, kCreateProc, "pdf JSON needs to have exactly 1 file entry");
    Fail(kErrInvalidParameter);
  }
  // The one member, by name: only an object has named members.
  if (!fileJson->is_structured()) {
    ZF_LOGP(kCrit, kCreateProc, "json object examine failed");
    Fail(kErrInternal);
  }
  if (!fileJson->is_object()) {
    ZF_LOGP(kCrit, kCreateProc, "json object next failed");
    Fail(kErrInternal);
  }
  ConversionInput in{fileJson->begin().key(), &fileJson->begin().value()};
  if (in.path.empty() || outputPath.empty() || recipient.empty()) Fail(kErrMissingParameter);
  if (hasMultipleAddresses(recipient)) {
    ZF_LOGP(kCrit, kCreateProc, "Multiple recipients are not supported: " + recipient);
    Fail(kErrOneRecipient);
  }
  if (FieldNumber(session.identity.UserID) < 2) Fail(kErrAuthLevel);
  return in;
}

// Opens the input and writes the e-invoice PDF under a temporary name; the
// op takes the document's key and digest.
void WriteEinvoicePdf(SessionObj& session, OpObj& op, PdfReader& r, PendingOutput& output, const std::string& input,
                      const std::string& outputPath, const std::string& recipient) {
  initFileIOMethods();
  ZBSetIOMethods(&r.holder, &SdkFileIOTable);
  r.input = zpp_openFile(input);
  if (r.input == nullptr) {
    ZF_LOGP(kCrit, kCreateProc, "cannot open input file: " + input);
    Fail(kErrFileNotFound);
  }
  if (const uint8_t code = ZBInit(&r.holder); code != 0) {
    ZF_LOGP(kCrit, kCreateProc, "failed ZBInit error: " + std::to_string(code));
    Fail(kErrMissingDependency);
  }
  ZF_LOGP(kVerb, kCreateProc, "Creating " + outputPath + " from " + input);
  if (const uint8_t code = ZBInitDoc(&r.doc, &r.holder, zpp_fileHandle(r.input)); code != 0) {
    ZF_LOGP(kCrit, kCreateProc, "failed ZBInitDoc error: " + std::to_string(code));
    Fail(code);
  }
  if (ZBHasZBD(&r.doc) != 0) {
    ZF_LOGP(kWarn, kCreateProc, "File is already a ZovaBill document");
    Fail(kErrAlreadyZovabill);
  }
  // Written under a temporary name; an output naming the input is refused.
  if (const int64_t rc = output.create(outputPath, r.input); rc != kOk) {
    ZF_LOGP(kCrit, kCreateProc, "Couldn't open " + outputPath + ".");
    Fail(rc);
  }
  ZBSetSender(&r.doc, &session.identity);
  ZBSetProviderURL(&r.doc, session.providerURL);
  ZBSetRecipient(&r.doc, recipient);
  if (const uint8_t code = ZBCreateDoc(&r.doc, output.handle()); code != 0) {
    ZF_LOGP(kCrit, kCreateProc, "failed to create ZovaBill document: " + std::to_string(code));
    Fail(kErrInternal);
  }
  op.containerKey = r.doc.key;
  op.containerHash = ZBGetDigest(&r.doc);
}

// Packs the plain input for the upload; the op lists it.
void PackForUpload(OpObj& op, UploadPack& pack, const std::string& input, const Json& entry) {
  const std::string random = GenerateRandomHEX(64);
  const std::string name = pack.Create(random);
  ZipWriter zip;
  if (name.empty() || !zip.Open(pack.Fd(), name) || !zip.AddFile(input, "f1-" + BaseName(input)) || !zip.Close())
    Fail(kErrUserHome);
  UploadEntry upload;
  upload.displayName = BaseName(input);
  if (const Json* meta = JSONGetMemberOfType(&entry, "meta", JsonType::kArray)) {
    for (const Json& m : *meta)
      if (m.is_string()) upload.meta.push_back(m.get<std::string>());
  }
  op.uploadEntries.push_back(std::move(upload));
}

// Registers the document (protocol "B") and only then puts the output in
// place, so a failure leaves no output.
void RegisterEinvoice(OpObj& op, PendingOutput& output, const UploadPack& pack) {
  std::string tids;
  try {
    tids = zfInitTransaction(&op, "", 0, "B", pack.Path(), "", pack.EncryptedPath());
  } catch (const SdkError&) {
    ZF_LOGP(kCrit, kCreateProc, "failed to register ZovaBill document: ");
    throw;
  }
  ZF_LOGP(kVerb, kCreateProc, "Successfully created ZovaBill document with transaction id: " + tids);
  op.tids = tids;
  if (const int64_t rc = output.commit(); rc != kOk) Fail(rc);
}

// The conversion's stages; the pack is removed on every way out.
void ConvertAndRegister(SessionObj& session, OpObj& op, const ConversionInput& in, const std::string& outputPath,
                        const std::string& recipient, const std::string& subject) {
  UploadPack pack;
  PdfReader r;
  PendingOutput output;
  WriteEinvoicePdf(session, op, r, output, in.path, outputPath, recipient);
  op.path = in.path;
  op.recipients = recipient;
  op.subject = subject;
  if (JSONGetBool(in.entry, "upload", 0) != 0) PackForUpload(op, pack, in.path, *in.entry);
  RegisterEinvoice(op, output, pack);
}

}  // namespace

OpObj* createZovabillPDF(SessionObj& session, const Json* fileJson, const std::string& outputPath,
                         const std::string& recipient, const std::string& subject) {
  const ConversionInput in = CheckConversionRequest(session, fileJson, outputPath, recipient);
  OpObj* op = newOpObj(&session);
  try {
    ConvertAndRegister(session, *op, in, outputPath, recipient, subject);
  } catch (const SdkError& e) {
    ZF_LOGP(kCrit, kCreateProc, "deleting output file because: " + std::to_string(e.code));
    FreeOpObj(op);
    throw;
  } catch (...) {
    FreeOpObj(op);
    throw;
  }
  WipeText(op->containerKey);
  op->containerKey.clear();
  op->containerHash.clear();
  op->path.clear();
  return op;
}

namespace {

const char kComposeProc[] = "zfComposeZovabill";

// Every check that can refuse the message, before the first registration,
// so a refused compose registers nothing. Per file: already an e-invoice.
std::vector<uint8_t> CheckComposeRequest(const SessionObj& session, const Json& list) {
  if (session.login.connected == 0) Fail(kErrNotConnected);
  if (FieldNumber(session.identity.AuthLevel) < 3 || FieldNumber(session.identity.UserID) < 2) Fail(kErrAuthLevel);
  std::vector<uint8_t> isEinvoice;
  for (auto it = list.begin(); it != list.end(); ++it) {
    const std::string& path = it.key();
    if (LowerExtension(path) != "pdf") {
      ZF_LOGP(kCrit, kComposeProc, "For zovabill, only PDF files are allowed! [" + path + "] is invalid!");
      Fail(kErrInvalidParameter);
    }
    uint8_t hasZbd = 0;
    const int64_t rc = InspectPdf(path, &hasZbd);
    if (rc != kOk) {
      ZF_LOGP(kCrit, kComposeProc,
              "Failed converting/registering [" + path + "] to zovabill standard. Error code: " + std::to_string(rc));
      Fail(rc);
    }
    isEinvoice.push_back(hasZbd);
  }
  return isEinvoice;
}

// Converts and registers every PDF that is not yet an e-invoice, one
// subfolder of work per file so two PDFs of the same name from different
// folders keep their names and stay apart. The list for the compose.
Json ConvertForCompose(SessionObj& session, const Json& list, const std::vector<uint8_t>& isEinvoice,
                       const std::string& work, const std::string& recipients, const std::string& subject) {
  Json converted = Json::object();
  std::vector<std::string> convertedFiles;
  size_t index = 0;
  for (auto it = list.begin(); it != list.end(); ++it, ++index) {
    const std::string& path = it.key();
    if (isEinvoice[index] != 0) {
      ZF_LOGP(kInfo, kComposeProc, "File [" + path + "] is already a zovabill standard, leaving it.");
      converted[path] = it.value();
      continue;
    }
    const std::string folder = work + std::to_string(index + 1) + "/";
    if (::mkdir(folder.c_str(), 0700) != 0) Fail(kErrUserHome);
    const std::string target = getZovabillFilename(folder + BaseName(path));
    ZF_LOGP(kVerb, kComposeProc, "Converting [" + path + "] to zovabill standard [" + target + "].");
    Json one = Json::object();
    one[path] = Json{{"upload", false}};
    try {
      createZovabillPDF(session, &one, target, recipients, subject);
    } catch (const SdkError& e) {
      ZF_LOGP(
          kCrit, kComposeProc,
          "Failed converting/registering [" + path + "] to zovabill standard. Error code: " + std::to_string(e.code));
      for (const std::string& file : convertedFiles) {
        ZF_LOGP(kInfo, kComposeProc, "Delete already converted file [" + file + "] for cleanup.");
        ::unlink(file.c_str());
      }
      throw;
    }
    convertedFiles.push_back(target);
    converted[target] = it.value();
  }
  return converted;
}

}  // namespace

OpObj* zfComposeZovabill(SessionObj& session, const std::string& containerPath, const std::string& fileListJSON,
                         const std::string& body, const std::string& recipients, const std::string& subject,
                         const std::string& senderName, const std::string& senderAddress, int64_t days) {
  if (hasMultipleAddresses(recipients)) {
    ZF_LOG(kVerb, "Multiple recipients are prohibited: " + recipients);
    Fail(kErrOneRecipient);
  }
  if (fileListJSON.empty()) {
    ZF_LOG(kCrit, "Empty json list of files is not allowed. Need minimum one PDF file!");
    Fail(kErrInvalidParameter);
  }
  JsonDocPtr list(JSONParse(fileListJSON));
  if (!list || !list->is_object()) {
    ZF_LOG(kCrit, "Failed to decode file JSON");
    Fail(kErrInvalidParameter);
  }
  if (list->empty()) {
    ZF_LOG(kCrit, "Empty json list of files is not allowed. Need minimum one PDF file!");
    Fail(kErrInvalidParameter);
  }
  const std::vector<uint8_t> isEinvoice = CheckComposeRequest(session, *list);

  const std::string work = mkTempDir("zovabill-");
  if (work.empty()) Fail(kErrUserHome);
  struct Cleanup {
    std::string folder;
    ~Cleanup() { whackFile(folder.substr(0, folder.size() - 1)); }
  } cleanup{work};
  const Json converted = ConvertForCompose(session, *list, isEinvoice, work, recipients, subject);
  const std::string text = JSONToText(converted);
  ZF_LOG(kVerb, "JSON filelist after zovabill standard conversion: " + text);
  return zfComposeContainer(&session, containerPath, text, body, recipients, subject, senderName, "A", senderAddress,
                            days, "");
}

namespace {

// What the PDF says about itself, read far enough to validate it.
struct EinvoiceFacts {
  IdentityInfo sender;
  std::string providerURL;
  std::string recipient;
  std::string creationDate;
  std::string documentHash;
  std::string digest;
};

// Opens and parses the PDF: a valid data block with a sender identity and a
// provider to ask (the caller's URL wins over the one the PDF names).
EinvoiceFacts ReadEinvoice(PdfReader& r, const std::string& pdfPath, const std::string& callerURL) {
  if (pdfPath.empty()) Fail(kErrMissingParameter);
  initFileIOMethods();
  ZBSetIOMethods(&r.holder, &SdkFileIOTable);
  r.input = zpp_openFile(pdfPath);
  if (r.input == nullptr) {
    ZF_LOGP(kCrit, kValidateProc, "cannot open input file: " + pdfPath);
    Fail(kErrFileNotFound);
  }
  // The data-block layer records its own codes.
  if (const uint8_t code = ZBInit(&r.holder); code != 0) {
    ZF_LOGP(kCrit, kValidateProc, "failed ZBInit error: " + std::to_string(code));
    FailWith(r.holder.failure, kErrMissingDependency);
  }
  ZF_LOGP(kVerb, kValidateProc, "Validating " + pdfPath);
  if (const uint8_t code = ZBInitDoc(&r.doc, &r.holder, zpp_fileHandle(r.input)); code != 0) {
    ZF_LOGP(kCrit, kValidateProc, "failed ZBInitDoc error: " + std::to_string(code));
    Fail(code);
  }
  const uint8_t status = ZBParseDoc(&r.doc);
  if (const uint8_t docError = ZBGetStatus(&r.doc); docError != 0) {
    ZF_LOGP(kCrit, kValidateProc, "failed to verify PDF: " + std::to_string(docError));
    FailWith(r.doc.failure, kErrNoZovabill);
  }
  if (status != 23) {
    ZF_LOGP(kCrit, kValidateProc, "failed to verify PDF: " + zovabillStatusText(status));
    FailWith(r.doc.failure, kErrNoZovabill);
  }
  EinvoiceFacts facts;
  const std::string senderText = ZBGetValue(&r.doc, "SenderIdentity");
  if (!parseIdentityFields(senderText, &facts.sender)) {
    ZF_LOGP(kCrit, kValidateProc, "failed to parse sender identity from: [" + senderText + "]");
    Fail(kErrNoZovabill);
  }
  facts.providerURL = callerURL.empty() ? ZBGetValue(&r.doc, "ProviderURL") : callerURL;
  if (facts.providerURL.empty()) {
    ZF_LOGP(kCrit, kValidateProc, "failed to retrieve providerUrl");
    Fail(kErrNoZovabill);
  }
  ZF_LOGP(kVerb, kValidateProc, "used crypto in digest: " + r.doc.cipher + " iv: " + r.doc.iv);
  facts.recipient = ZBGetValue(&r.doc, "Recipient");
  facts.creationDate = ZBGetValue(&r.doc, "CreationDate");
  facts.documentHash = ZBGetValue(&r.doc, "DocumentHashcode");
  facts.digest = ZBGetDigest(&r.doc);
  return facts;
}

// What the answering provider vouches for the document with.
struct ProviderKey {
  std::string providerData;
  SecretText hashKey;
  std::string sig;
};

// The stages below record their outcome in *out: the report goes back
// whatever it is. Each is true when the check may go on.

// Posts the document's digest to the provider and reads its answer; the
// name of a provider that answered goes into *providerName.
bool AskProviderForKey(SessionObj& temp, const EinvoiceFacts& facts, ProviderKey* key, std::string* providerName,
                       ValidationOutcome* out) {
  Json request = Json::object();
  request["op"] = "validatezovabill";
  request["zovabillDigestHashcode"] = facts.digest;
  CURL_Request req;
  CURL_InitRequest(facts.providerURL + "/zovafy2.php", req, temp.transferContext, "GET");
  req.fields["data"] = CURL_FormField{JSONToText(request), 0};
  JsonDocPtr answer;
  try {
    answer = doJsonPost(temp, req);
  } catch (const SdkError& e) {
    out->code = e.code;
    out->text = e.message;
    return false;
  }
  key->providerData = JSONGetString(answer.get(), "providerData", "");
  if (key->providerData.empty()) {
    ZF_LOGP(kCrit, kValidateProc, "failed to get provider data");
    out->code = kErrProtocol;
    return false;
  }
  key->hashKey = JSONGetString(answer.get(), "hashKey", "");
  if (key->hashKey.empty()) {
    ZF_LOGP(kCrit, kValidateProc, "failed to get the hash key");
    out->code = kErrInternal;
    return false;
  }
  const std::string name = JSONGetString(answer.get(), "providerName", "");
  if (name.empty()) {
    ZF_LOGP(kCrit, kValidateProc, "failed to get provider name");
    out->code = kErrProtocol;
    return false;
  }
  *providerName = name;
  key->sig = JSONGetString(answer.get(), "sig", "");
  if (key->sig.empty()) {
    ZF_LOGP(kCrit, kValidateProc, "failed to get signature");
    out->code = kErrProtocol;
    return false;
  }
  return true;
}

// Installs the answering provider on the temporary session (its provider
// data must carry the operator's signature) and checks the provider's
// signature over the key.
bool CheckProviderSignature(SessionObj& temp, const std::string& providerURL, const ProviderKey& key,
                            const std::string& providerName, ValidationOutcome* out) {
  if (!RecordsFailure([&] { zfSetProvider(&temp, providerURL, key.providerData); }, out)) {
    ZF_LOGP(kCrit, kValidateProc, "failed to verify provider data");
    out->code = kErrProviderSignature;
    return false;
  }
  std::string h;
  if (const int64_t code = CodeOf(
          [&] { h = HashOfString(key.providerData + ":" + key.hashKey.str() + ":" + providerName, "sha-256", 20); });
      code != kOk) {
    ZF_LOGP(kCrit, kValidateProc, "HashOfString for sig failed ec: " + std::to_string(code));
    out->code = code;
    return false;
  }
  try {
    RSAVerify(h, key.sig, temp.providerKey);
  } catch (const SdkError& e) {
    if (e.code == kErrInternal) {
      ZF_LOGP(kCrit, kValidateProc, "failed to verify provider signature");
      out->code = kErrProviderSignature;
    } else {
      // The library's error text.
      ZF_LOGP(kCrit, kValidateProc, "failed to verify provider signature: " + e.message);
      out->code = e.code;
    }
    return false;
  }
  return true;
}

// Asks the provider that registered the document for its key, checks the
// provider and the document against it. True for a valid document.
bool CheckWithProvider(const SessionObj& session, PdfReader& r, const EinvoiceFacts& facts, std::string* providerName,
                       ValidationOutcome* out) {
  out->code = kErrNoZovabill;
  if (facts.digest.empty()) {
    ZF_LOGP(kCrit, kValidateProc, "failed to get zovabill digest");
    return false;
  }
  // The key is handed out over a verified channel only.
  if (!HasHttpsScheme(facts.providerURL)) {
    ZF_LOGP(kCrit, kValidateProc, "The provider URL is not https: " + facts.providerURL);
    out->code = kErrWrongProtocol;
    return false;
  }
  // A session of its own: installing the answering provider must not log
  // out the caller's user nor free the caller's op objects. The session
  // calls' failures are recorded as the check's outcome.
  SessionObj* temp = nullptr;
  if (!RecordsFailure([&] { temp = zfNewSession("", "", "", "", ""); }, out)) return false;
  struct FreeTemp {
    SessionObj* s;
    ~FreeTemp() { zfFreeSession(s); }
  } freeTemp{temp};
  if (!session.proxyServer.empty() &&
      !RecordsFailure([&] { zfSetProxy(temp, session.proxyServer, session.proxyUsername, session.proxyPassword); },
                      out))
    return false;

  ProviderKey key;
  if (!AskProviderForKey(*temp, facts, &key, providerName, out)) return false;
  if (!CheckProviderSignature(*temp, facts.providerURL, key, *providerName, out)) return false;
  if (ZBVerifyDoc(&r.doc, key.hashKey) != 23) {
    out->code = kErrNoZovabill;
    return false;
  }
  if (facts.recipient.empty() || facts.creationDate.empty() || facts.documentHash.empty()) {
    ZF_LOGP(kCrit, kValidateProc, "one of the zovabill data fields is not set");
    out->code = kErrNoZovabill;
    return false;
  }
  out->code = kOk;
  return true;
}

}  // namespace

ZovabillValidation zfValidateZovabillPDF(const SessionObj& session, const std::string& pdfPath,
                                         const std::string& callerURL) {
  PdfReader r;
  const EinvoiceFacts facts = ReadEinvoice(r, pdfPath, callerURL);
  std::string providerName;
  ZovabillValidation validation;
  const bool valid = CheckWithProvider(session, r, facts, &providerName, &validation.outcome);

  Json report = Json::object();
  report["Filename"] = BaseName(pdfPath);
  report["Result"] = valid ? "valid" : "invalid";
  report["Recipient"] = facts.recipient;
  report["ValidationDate"] = formatDateTime(std::time(nullptr));
  report["ValidationProvidername"] = providerName;
  report["ValidationProviderURL"] = facts.providerURL;
  report["SenderAuthType"] = facts.sender.OwnerType;
  report["SenderAuthName"] = facts.sender.OwnerName;
  report["SenderAuthOrganisation"] = facts.sender.OwnerOrganisation;
  report["SenderAuthVATID"] = facts.sender.VATNumber;
  report["SenderAuthLevel"] = facts.sender.AuthLevel;
  report["SenderAuthIssuer"] = facts.sender.ProviderName;
  report["SenderAuthDate"] = facts.sender.KeyDate;
  report["DocumentCreationDate"] = facts.creationDate;
  report["DocumentHashcode"] = facts.documentHash;
  report["DigestHashcode"] = facts.digest;
  validation.report = JSONToText(report);
  return validation;
}

}  // namespace zf::sdk
