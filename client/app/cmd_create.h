// The create mode (-M, "/CREATE"): a secure e-mail message file from the
// command line; the charset declaration of an HTML body.
#pragma once
#include <cstdint>
#include <string>

#include "services/client_context.h"
#include <vector>

namespace zc {

// 0 after the file was created; otherwise the code shown (64, 77, 999, 60, 85,
// an SDK code) or 0. The process's exit status does not depend on it.
int64_t zovafyCommandlineCreate(ClientContext& ctx);

// The HTML text with the charset of its content-type meta tag replaced by
// `charset`; any other text, or HTML without such a tag or charset, is
// returned unchanged.
std::string SetHtmlCharset(const std::string& html, const std::string& charset);

// The message file's path of -o: "#id" and "_TNR" in its file name are the
// places where the transaction ids go. The SDK writes the file with "TID"
// in those places; afterwards it gets its final name. Only those places
// change: the folder and every "TID" the caller wrote stay as they are.
class CreateOutputPath {
 public:
  explicit CreateOutputPath(const std::string& path);
  // The path handed to the SDK.
  std::string ComposePath() const { return Join("TID"); }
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
