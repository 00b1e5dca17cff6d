// Creating a message file from the compose window and what follows it,
// without the window: the input checks, the SDK's file list and recipients,
// composing through the SDK, saving the created file where the user says,
// and the e-mail body from the message template. Every prompt goes through
// the dialog seam.
//
// The created file is the only copy of a registered message: from its
// registration until it is sent or saved where the user says, it lives in
// the user folder's private "unsent/" (0700, the file 0600), named
// "zovafy_<transaction ids>.zgf", where no restart, kill or start-up
// clean-up removes it. Where "unsent/" cannot be used, it lives in a
// private folder of its own beside it (kUnsentFolderPrefix), locked while
// this process runs, which nothing removes while a file is in it (a start
// removes it only once it is left empty and not held); where the user
// folder takes no such folder, in a private folder below the temporary
// folder, marked kept before the file is made, so that no other start's
// clean-up takes it however old (a restart of the machine empties it, and
// the user is told so), and locked while this process works with the file.
// The SDK's write, the file's mode and its rename go through the folder
// that was checked (its descriptor), never through its path again.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "app/temp_files.h"
#include "services/client_context.h"

namespace zc {

struct ClientSettings;
struct ComposeFields;

// The recipient field, ";" and the carbon-copy field, every ";;" made ";".
std::string ComposeAllRecipients(const std::string& recipients, const std::string& copyRecipients);
// The checks before anything is created: invalid addresses
// (MailAddressesInvalid names them), no recipient (RecipientMissing), no
// subject (SubjectMissing). Shows the first that fails
// and returns false.
bool ComposeInputAccepted(const ComposeFields& fields);
// The attachment rows as the SDK's file list: a JSON object with one empty
// object per full path, in row order; "{}" for none.
std::string ComposeFileList(const std::vector<std::string>& paths);
// Recipients as the SDK gets them: trimmed, "," read as ";", blanks
// removed, runs of ";" shortened.
std::string ComposeSdkRecipients(const std::string& recipients);
// The e-mail that carries the file: the message template of the user folder
// with @SENDERNAME@ and @SENDERADDRESS@ filled ("" without a template).
std::string ComposeMailBody(const ClientSettings& settings);

// Logs in (the compose window's session preamble), lets the SDK compose and
// register the message (in "unsent/", or a private folder where that
// cannot be used) and stores the recipients in the address database. The
// path of the created file, where it is (also when its folder was moved
// meanwhile); "" when nothing was created (the reason was shown).
std::string ComposeCreateZGF(ClientContext& ctx, const std::string& subject, const std::string& recipients,
                             const std::string& body, int64_t days, const std::string& fileList);
// Asks where to save the created file until it is saved there or the user
// cancels. The path it was saved to; "" after a cancel, when the file stays
// where it is, and the user is told where (below the temporary folder, also
// that a restart of the machine empties it).
std::string ComposeSaveFile(ClientContext& ctx, const std::string& path);
// After a sending the user gave up: one save requester. Moved: FileRegisteredSaved.
// Not moved, or no place chosen: the file (0600) is kept in the user folder's
// "unsent/" (a folder of this user alone, made or tightened to 0700; no
// start-up clean-up reaches it), where it stays under its name when it is
// there already, and the user is told where (FileSavedElsewhere); when there
// is no such folder or the move fails, it stays where it is, and the text
// names that place (FileSavedInTemporaryFolder below the temporary folder).
void SaveUnsentFile(const std::string& path);
// Deletes the created file (after it was sent) and its private folder, if
// it has one.
void DeleteCreatedFile(const std::string& path);

// True for the sending failures of a certificate that was not trusted.
bool IsCertificateFailure(const std::string& result);

}  // namespace zc
