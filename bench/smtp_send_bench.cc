// Sends one mail with the given attachment through the client's SMTP sender,
// or writes the same message as a MIME file (for the curl side of
// bench/smtp_send_bench.sh).
//
//   smtp_send_bench send SERVER ATTACHMENT     (SERVER: 127.0.0.1:PORT)
//   smtp_send_bench mime ATTACHMENT TARGET
#include <cstdio>
#include <string>

#include "services/mime_message.h"
#include "services/smtp_send.h"

namespace {

zc::MailMessage Message(const std::string& attachment) {
  zc::MailMessage m;
  m.senderName = "Bench";
  m.senderAddress = "bench@example.org";
  m.recipients = "to@example.org";
  m.subject = "bench";
  m.body = "A message with a large attachment.";
  m.fileList = attachment;
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (argc == 4 && mode == "send") {
    zc::MailMessage m = Message(argv[3]);
    m.smtpServer = argv[2];
    const std::string result = zc::CURL_SendMail(m);
    if (!result.empty()) std::fprintf(stderr, "%s\n", result.c_str());
    return result.empty() ? 0 : 1;
  }
  if (argc == 4 && mode == "mime") {
    zc::MailMessage m = Message(argv[2]);
    return zc::mimeToFile(m, argv[3]) == 0 ? 0 : 1;
  }
  std::fprintf(stderr, "usage: %s send SERVER ATTACHMENT | mime ATTACHMENT TARGET\n", argv[0]);
  return 2;
}
