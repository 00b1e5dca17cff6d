// The payment document window's work without its window: from the payment
// request file to the extracted PDF (session, decryption, logout, the first
// PDF attachment in a private folder, the sender text), and the actions of
// its buttons that need no window (showing, saving). Main thread only.
#pragma once
#include <cstdint>
#include <string>

#include "zovafy2.h"
#include "services/client_context.h"

namespace zc {

// One opened payment request, as the window shows it.
struct PaymentDocument {
  std::string messagePath;
  ZfSession session = nullptr;
  ZfOp op = nullptr;  // stays valid after the logout; never freed here
  int64_t attachmentNumber = 0;
  std::string attachmentName;  // the PDF's name as sent
  std::string folder;          // the private folder (ends with "/"), empty when none
  std::string pdfPath;         // the extracted PDF inside the folder
  std::string documentPath;    // what Display, Print and Save act on: the PDF, after a save the saved file
  std::string sender;
  std::string pictureText;
};

// Everything before the window: the session (with the way through the
// configuration dialog after a refused password), decryption, logout, the
// first PDF into the private folder and the texts. False after a failure,
// which has been shown or logged; files written so far are listed in *doc.
bool PreparePaymentDocument(ClientContext& ctx, const std::string& messagePath, PaymentDocument* doc);
// Deletes the extracted PDF and the private folder (never a saved file).
void DeletePaymentFiles(PaymentDocument* doc);

// The first attachment whose extension (after the last ".") is "pdf" in any
// letter case, in list order up to the first empty entry.
struct PdfAttachment {
  bool found = false;
  int64_t number = 0;
  std::string name;
};
PdfAttachment FirstPdfAttachment(const std::string& fileList);

// Where the PDF is extracted in the folder: the sender's name reduced to a
// safe file name, or 20 random letters and digits + ".pdf" when a non-empty
// file of that name is there or the name is not usable as it stands.
std::string PaymentPdfTarget(const std::string& folder, const std::string& attachmentName);

// The sender shown for the Certificate header ("|"-separated; field 8 owner
// type, 9 owner name, 10 organisation), each name on one line and isolated
// (IsolatedText).
std::string PaymentSenderText(const std::string& certificate);
// Text 251 with the first 50 characters of the name as shown, isolated, and
// the sender.
std::string PaymentPictureText(const std::string& attachmentName, const std::string& sender);

// Opens the file with the desktop's handler.
void DisplayPDFFile(const std::string& path);

// The name the Save button proposes: the sender's name made a file name by
// the reader's rule, "attachment_" + its number when the rule refuses it.
std::string PaymentSaveName(const PaymentDocument& doc);

// The Save button: the save requester, the remembered folder, the added
// extension, the overwrite question and the move (the saved file is 0600).
// True when the document was moved; a failed move keeps both files and
// tells the user.
bool SavePaymentDocument(ClientContext& ctx, PaymentDocument* doc);

}  // namespace zc
