// The create mode (-M, "/CREATE"): a secure e-mail message file from the
// command line; the charset declaration of an HTML body.
#pragma once
#include <cstdint>
#include <string>

#include <vector>

#include "services/client_context.h"

namespace zc {

// 0 after the file was created; otherwise the code shown (64, 77, 999, 60, 85,
// an SDK code) or 0. The process's exit status does not depend on it.
// The SDK writes the message under a working name beside -o; once it is
// registered it takes -o's place, replacing only what stood there when the
// run began (ctx.createTarget); anything that came there meanwhile stays,
// and the message gets a name of its own beside it, which the run names.
int64_t zovafyCommandlineCreate(ClientContext& ctx);

// Notes in ctx what stands at -o now, at the start of the run, before
// anything of the run's own can take long.
void NoteCreateTarget(ClientContext& ctx);

// A working name for a message file in a folder ("zovafy_TNR_", this
// process's id, a random part, ".zgf") that nothing there has: `folder` a
// descriptor of it, or AT_FDCWD with `path` its path ("" or ending in "/").
std::string FreeWorkingName(int folder, const std::string& path = std::string());

// The HTML text with the charset of its content-type meta tag replaced by
// `charset`; any other text, or HTML without such a tag or charset, is
// returned unchanged.
std::string SetHtmlCharset(const std::string& html, const std::string& charset);

// The message file's path of -o: "#id" and "_TNR" in its file name are the
// places where the transaction ids go once the message is registered. Only
// those places change: the folder and every "TID" the caller wrote stay as
// they are.
class CreateOutputPath {
 public:
  explicit CreateOutputPath(const std::string& path);
  // The path with the ids (several joined by "_") in those places; ids are
  // reduced to characters a file name can hold.
  std::string FinalPath(const std::string& ids) const;
  bool HasPlaceholder() const { return pieces_.size() > 1; }
  // The folder part as given, with its "/" ("" for a bare name).
  const std::string& Folder() const { return folder_; }

 private:
  std::string Join(const std::string& insert) const;
  std::string folder_;
  std::vector<std::string> pieces_;  // the file name split at the places
};

// Recipients as the SDK gets them: trimmed, "," read as ";", blanks removed.
std::string NormaliseRecipients(const std::string& recipients);

}  // namespace zc
