// The reader's work without its window: from the message file named on the
// command line to the two page files (checks, session, decryption, parsing,
// pages), the files it writes and their removal when the window closes, and
// the attachment and reply actions its buttons call. Main thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/reader/reader_pages.h"
#include "zovafy2.h"
#include "services/client_context.h"

namespace zc {

// Every file the reader wrote (pages, inline images, opened attachments, the
// reply text), deleted when its window closes.
std::vector<std::string>& TempFileList();

// The reader's private folder: made on first use below the temporary folder
// (mode 0700, named "zovafyReader_" + six random characters, ending in "/");
// the empty text when it cannot be made.
const std::string& ReaderFolder();

// Deletes every listed file (each after its log line), empties the list and
// removes the private folder with whatever is left in it.
void DeleteReaderTempFiles();

// One opened message, as the window shows it.
struct ReaderMessage {
  std::string path;
  std::string plainHeader;
  ZfSession session = nullptr;
  ZfOp op = nullptr;  // stays valid after the logout: attachments come from it
  std::string identityJson;
  MessageValues values;
  std::string recipientsForDisplay;
  std::vector<FileListEntry> files;
  ReaderPages pages;
};

// The message file of the -i value: a value holding "://" stands for the
// text after the first "://" (up to any further "://").
std::string ReaderPathFromParameter(const std::string& value);

// Everything before the window, in order: the file, the program password,
// the plain header, the payment hand-over, `canShow` (when set: false stops
// here, before anything goes to the provider; it tells the user why), the
// session (with the way through the configuration dialog after a refused
// password), ads, decryption, parsing, pages and logout. True when the window
// is to be shown; otherwise *result holds the mode's result and its dialogs
// were shown.
bool PrepareReaderMessage(ClientContext& ctx, ReaderMessage* message, int64_t* result,
                          const std::function<bool()>& canShow = {});

// The row of the attachment list the user acts on.
struct AttachmentSelection {
  int64_t currentRow = -1;            // the row last clicked or moved to; -1: none
  std::vector<int64_t> selectedRows;  // in list order
};

// What the reader's attachment and reply gadgets do (DefaultReaderActions
// of reader_attachments.h unless replaced); unset members tell the user that
// the operation is not available.
struct ReaderActions {
  // Open button and double click: the current row with the desktop.
  std::function<void(ClientContext&, const ReaderMessage&, const AttachmentSelection&)> openAttachment;
  // Save button: the selected rows to a file or folder.
  std::function<void(ClientContext&, const ReaderMessage&, const AttachmentSelection&)> saveAttachments;
  // Ctrl+S: the whole message as an e-mail file.
  std::function<void(ClientContext&, const ReaderMessage&)> saveAsEml;
  // A reply: mode "client" or "system", item 0 the creator, 1 everyone.
  std::function<void(ClientContext&, const ReaderMessage&, const std::string& mode, int64_t item)> reply;
};
void SetReaderActions(const ReaderActions& actions);
const ReaderActions& CurrentReaderActions();

}  // namespace zc
