#include "app/compose/compose_attachments.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "common/files.h"
#include "common/json.h"
#include "common/log.h"
#include "common/strings.h"
#include "services/client_texts.h"
#include "services/seams.h"
#include "services/text_case.h"

namespace zc {
namespace {

enum class Kind { Missing, File, Folder, Other };

Kind KindOf(const std::string& path, int64_t* size = nullptr) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0) return Kind::Missing;
  if (S_ISDIR(st.st_mode)) return Kind::Folder;
  if (!S_ISREG(st.st_mode)) return Kind::Other;
  if (size != nullptr) *size = static_cast<int64_t>(st.st_size);
  return Kind::File;
}

void Refuse(const std::string& text) { CurrentDialogs().Message(Lang(Text::ClientTitle), text, DialogIcon::Warning); }

}  // namespace

std::string AttachmentSizeText(int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  if (bytes < 1048576) return std::to_string(bytes / 1024) + " KB";
  const float mb = static_cast<float>(bytes) / 1024.0f / 1024.0f;
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(mb));
  return std::string(text) + " MB";
}

void AddAttachmentFile(AttachmentList& list, const std::string& path) {
  if (path.empty()) return;
  const std::string name = zf::FilePart(path);
  const std::string folded = LowerCaseText(name);
  for (const AttachmentRow& row : list) {
    if (LowerCaseText(row.name) == folded) {
      Refuse(LangVars(Text::DuplicateFileName, "FILE", name));
      return;
    }
  }
  int64_t size = 0;
  // Only a regular file can be packed; reading a pipe or device would hang.
  if (KindOf(path, &size) != Kind::File || access(path.c_str(), R_OK) != 0) {
    Refuse(Lang(Text::CannotOpenFile));
    return;
  }
  list.push_back({name, AttachmentSizeText(size), path});
}

void AddFilesRequester(AttachmentList& list) {
  const std::vector<std::string> chosen =
      CurrentDialogs().OpenFiles(Lang(Text::AddFiles), "", Lang(Text::AllFiles) + " (*.*)|*.*");
  for (const std::string& path : chosen) AddAttachmentFile(list, path);
}

void AddFolderFiles(AttachmentList& list, const std::string& folder) {
  const std::string base = !folder.empty() && folder.back() == '/' ? folder : folder + "/";
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(base.c_str()), closedir);
  if (!dir) {
    ZF_LOG(zf::kWarn, "can not read folder " + base);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(name);
  }
  dir.reset();
  for (const std::string& name : names) {
    const std::string path = base + name;
    if (KindOf(path) == Kind::Folder) continue;
    AddAttachmentFile(list, path);
  }
}

void AddDroppedFiles(AttachmentList& list, const std::string& paths) {
  size_t from = 0;
  for (;;) {
    const size_t lf = paths.find('\n', from);
    const std::string field = paths.substr(from, lf == std::string::npos ? std::string::npos : lf - from);
    switch (KindOf(field)) {
      case Kind::Folder: AddFolderFiles(list, field); break;
      case Kind::File:
      case Kind::Other: AddAttachmentFile(list, field); break;
      case Kind::Missing: break;
    }
    if (lf == std::string::npos) break;
    from = lf + 1;
  }
}

void AddPrefillAttachments(AttachmentList& list, const std::string& json) {
  if (json.empty() || json == "{}") return;
  const zf::JsonDocPtr doc(zf::JSONParse(json));
  if (!doc || !doc->is_object()) {
    ZF_LOG(zf::kWarn, "The attachment list is not a JSON object; no files added.");
    return;
  }
  for (const auto& member : doc->items()) AddAttachmentFile(list, member.key());
}

std::vector<std::string> AttachmentPaths(const AttachmentList& list) {
  std::vector<std::string> paths;
  for (const AttachmentRow& row : list) paths.push_back(row.path);
  return paths;
}

}  // namespace zc
