#include "messages/compose.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "common/errors.h"
#include "common/files.h"
#include "common/log.h"
#include "common/mail.h"
#include "common/strings.h"
#include "crypto/ciphers.h"
#include "messages/message_header.h"
#include "messages/zip_writer.h"

namespace zf::sdk {
namespace {

void RemoveFile(const std::string& path) {
  if (!path.empty()) ::unlink(path.c_str());
}

}  // namespace

bool MessageKindForProtocol(const std::string& protocol, MessageKind* kind) {
  if (protocol.empty()) {
    *kind = {"zovamail", 0};
  } else if (protocol == "C") {
    *kind = {"zovachat", 0};
  } else if (protocol == "A") {
    *kind = {"zovabill", 3};
  } else if (protocol == "P") {
    *kind = {"zovapay", 3};
  } else {
    return false;
  }
  return true;
}

std::string NormaliseRecipients(const std::string& recipients, std::string* invalid) {
  std::string list = ReplaceString(ReplaceString(recipients, " ", ""), ",", ";");
  *invalid = getInvalidMailAddresses(list, "", false);
  return uniqueStringList(list, ";");
}

int64_t WriteMessageFile(const MessageDraft& draft, MessageFileWriter& out, ComposedMessage* result) {
  const std::string& work = draft.workFolder;
  const bool anyUpload =
      std::any_of(draft.files.begin(), draft.files.end(), [](const ComposeFileEntry& e) { return e.upload != 0; });
  const std::string packPath = work + "zovafy.zip";
  ZipWriter pack;
  if (anyUpload && !pack.Open(packPath)) {
    ZF_LOG(kCrit, "Failed to create zipfile [" + packPath + "] For upload");
    return kErrUserHome;
  }

  std::vector<MessagePart> parts;
  std::vector<std::string> encrypted;
  std::vector<UploadEntry> uploads;
  int64_t packed = 0;
  for (const ComposeFileEntry& entry : draft.files) {
    if (entry.path.empty()) continue;
    const std::string index = std::to_string(parts.size());
    MessagePart part;
    if (entry.enforced) part.flags += "E";
    if (entry.upload && !entry.zovabill) {
      const std::string packName = "f" + std::to_string(packed + 1) + "-" + entry.name;
      if (!pack.AddFile(entry.path, packName)) {
        ZF_LOG(kCrit, "Failed to create zipfile [" + packPath + "] For upload");
        return kErrUserHome;
      }
      ZF_LOG(kVerb, "add [" + entry.path + "] as [" + packName + "]");
      uploads.push_back(UploadEntry{entry.name, entry.meta});
      ++packed;
    }
    part.extension = LowerExtension(entry.name);
    part.sourceSize = FileSize(entry.path);

    std::string source = entry.path;
    const std::string zipPath = work + "part_" + index + ".zip";
    if (ShouldZipPart(part.sourceSize, part.extension)) {
      if (ZipSingleFile(entry.path, entry.name, zipPath)) {
        source = zipPath;
        part.flags += "Z";
      } else {
        ZF_LOG(kWarn, "Error zipping file " + entry.path + ". Added unzipped...");
      }
    }
    const std::string encPath = work + "part_" + index + ".enc";
    int64_t error = 0;
    EncryptFile(draft.cipher, source, draft.key, encPath, &error, draft.iv);
    if (source == zipPath) RemoveFile(zipPath);
    if (error != 0) {
      ZF_LOG(kCrit, "Error while crypting file " + BaseName(source) + " to working folder (" + work +
                        "). Maybe a rights problem? Abort creation of container. EC:" + std::to_string(error));
      return error;
    }
    part.flags += "A";
    part.length = FileSize(encPath);
    // A name that cannot be encrypted would leave readers without the
    // part's name: the compose fails instead.
    part.encryptedName = EncryptString(draft.cipher, entry.name, draft.key, &error, draft.iv);
    if (error != 0 || part.length < 0) {
      ZF_LOG(kCrit, "Error while crypting the name of " + entry.path + ". EC:" + std::to_string(error));
      return error != 0 ? error : kErrFileOpen;
    }
    parts.push_back(std::move(part));
    encrypted.push_back(encPath);
  }

  const std::string header = FormatMessageHeader(draft.header, parts);
  // Readers look for the terminator within the first 32768 bytes.
  if (static_cast<int64_t>(header.size()) >= kHeaderScanLimit) {
    ZF_LOG(kCrit, "The header of the zovafy file would take " + std::to_string(header.size()) +
                      " bytes; readers accept at most " + std::to_string(kHeaderScanLimit - 1) + ".");
    return kErrParameterLength;
  }
  bool written = out.Write(header) && out.Write(std::string_view("\xFF", 1));
  for (const std::string& path : encrypted) {
    written = written && out.AppendFile(path);
    RemoveFile(path);
  }
  if (!out.Finish() || !written) {
    ZF_LOG(kCrit, "Error writing the zovafy file '" + out.TempPath() + "'. Maybe a rights problem?");
    return kErrUserHome;
  }
  int64_t error = 0;
  result->containerHash = HashOfFile(out.TempPath(), "sha-256", &error, 20);
  if (error != 0) return error;

  result->packPath.clear();
  if (pack.IsOpen()) {
    const bool hasMembers = pack.MemberCount() > 0;
    if (!pack.Close()) {
      ZF_LOG(kCrit, "Failed to create zipfile [" + packPath + "] For upload");
      return kErrUserHome;
    }
    if (hasMembers) {
      result->packPath = packPath;
    } else {
      RemoveFile(packPath);
    }
  }
  result->uploadEntries = std::move(uploads);
  return kOk;
}

std::string EnforcedCacheFolder() {
  const std::string folder = GetAppDataDir() + "zovafy_attachments/";
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
  struct stat st {};
  // Never a link to somewhere else.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::string();
  return folder;
}

}  // namespace zf::sdk
