// Outgoing e-mails: the description of one mail (`MailMessage`) and the
// builder that turns it into a ready-encoded MIME message (`zf::MimeStream`),
// streamed by zf::mimeWrite into a transfer or written to a file.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/mime.h"

namespace zc {

using zf::MimeAttachment;
using zf::MimeStream;

// Called with the bytes handed to the transfer so far and the message's size.
using MailBytesProgress = std::function<void(int64_t sent, int64_t total)>;

struct MailMessage {
  std::string senderName;     // empty: From holds the address alone
  std::string senderAddress;  // also the envelope sender
  std::string replyName;
  std::string replyAddress;  // empty: Reply-To is the sender's address
  std::string recipients;    // separated by "," or ";"; normalised by mimeCreate
  std::string copyRecipients;
  std::string subject;
  std::string body;                         // HTML when "<html" occurs in its first 128 characters
  int64_t date = 0;                         // seconds since the epoch; 0 = now
  std::string fileList;                     // paths separated by "|"
  std::vector<MimeAttachment> attachments;  // in memory: data, size, name, contentType
  std::string smtpUser;                     // empty: no login
  std::string smtpPassword;
  std::string smtpServer;                 // host, optionally ":" port
  std::string blindRecipients;            // envelope only, never a header
  zf::MimeProgressProc progressCallback;  // percent sent, 0 to 100; may be empty
  MailBytesProgress bytesProgress;        // bytes sent of the total; may be empty
  int64_t ignoreCertificateErrors = 0;
  int64_t useTLS = 0;       // 1: the whole SMTP connection must use TLS
  int64_t connectOnly = 0;  // 1: connect and log in, send nothing
};

// Builds the whole message; null when an attachment file cannot be read or
// its memory cannot be reserved. Normalises `recipients` and `copyRecipients`
// in place.
std::unique_ptr<MimeStream> mimeCreate(MailMessage& message);
// Appends one encoded attachment part and adds its length to totalSize; 0.
void mimeAttachmentPart(MimeStream& stream, std::string_view bytes, int64_t size, const std::string& name,
                        const std::string& contentType);
// Writes the message into the file: 0, or 85 when it cannot be built,
// created or written (no partial file is left behind). The file is 0600:
// the message written here is a decrypted one.
int64_t mimeToFile(MailMessage& message, const std::string& path);
// The content type of an attachment file: by extension for the system's own
// message files, else what the "mimetype" program (started through the
// launcher seam) prints, else "application/octet-stream".
std::string mimeGetContentType(const std::string& path);

}  // namespace zc
