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
// run began (ctx.createTarget, noted now when the start did not); anything
// that came there meanwhile stays, and the message gets a name of its own
// beside it, which the run names. Its folder is the one -o named when the
// run began, and the run names the file where that folder is at the end.
int64_t zovafyCommandlineCreate(ClientContext& ctx);

// Notes in ctx what stands at -o now and holds it and its folder open: the
// first thing a run does once its command line is read, before anything of
// the run's own can take long.
void NoteCreateTarget(ClientContext& ctx);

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
  // The path with the ids ("|" between them becomes "_") in those places;
  // ids are reduced to characters a file name can hold.
  std::string FinalPath(const std::string& ids) const { return folder_ + FinalName(ids); }
  // The same without the folder.
  std::string FinalName(const std::string& ids) const;
  bool HasPlaceholder() const { return pieces_.size() > 1; }
  // The folder part as given, with its "/" ("" for a bare name).
  const std::string& Folder() const { return folder_; }

 private:
  std::string folder_;
  std::vector<std::string> pieces_;  // the file name split at the places
};

// Recipients as the SDK gets them: trimmed, "," read as ";", blanks removed.
std::string NormaliseRecipients(const std::string& recipients);

}  // namespace zc
