// The compose window's attachment list without the window: one row per file
// (name, size text, full path), filled from the file requester, from dropped
// files and folders and from a prefill, with the two messages that refuse a
// file shown through the dialog seam. Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zc {

struct AttachmentRow {
  std::string name;  // file part of the path
  std::string size;  // AttachmentSizeText
  std::string path;  // what the message packs
};
using AttachmentList = std::vector<AttachmentRow>;

// "1023 B", "1 KB" (whole KiB, rounded down), "1.50 MB" (two decimals).
std::string AttachmentSizeText(int64_t bytes);

// Adds one regular file. A name already in the list (ignoring case) shows
// DuplicateFileName, anything that is not a readable file shows
// CannotOpenFile; an empty path does nothing.
void AddAttachmentFile(AttachmentList& list, const std::string& path);
// The multi-select file requester; each chosen file in order.
void AddFilesRequester(AttachmentList& list);
// Paths separated by line feeds: a folder adds the files directly inside it,
// a file is added, anything else is skipped without a message.
void AddDroppedFiles(AttachmentList& list, const std::string& paths);
// Every file directly inside the folder, in listing order; subfolders are
// not entered.
void AddFolderFiles(AttachmentList& list, const std::string& folder);
// The attachment list of a prefill: the member names of a JSON object, in
// member order. "" and "{}" add nothing; a text that is not a JSON object is
// logged and adds nothing.
void AddPrefillAttachments(AttachmentList& list, const std::string& json);

// The full paths in row order.
std::vector<std::string> AttachmentPaths(const AttachmentList& list);

}  // namespace zc
