// Sending one MailMessage to the user's SMTP server through libcurl, with
// the transfer handle kept for 2 seconds so that sends following each other
// closely reuse the connection.
#pragma once
#include <string>

#include "services/mime_message.h"

namespace zc {

// Sends the message (or, with connectOnly, connects and logs in). Returns the
// empty text on success, else the failure text: "Can not initialize email
// message. ..." when the message cannot be built, "Can not initialize curl
// session with <server>." when no transfer handle can be made, or libcurl's
// text for the failure followed by " Details(" + its detail text + ")".
// Every address of To, CC and the blind copies is a recipient of the
// envelope once (letter case aside), in the order of its first mention.
//
// Blocking; meant to run on a worker thread. The message's progressCallback
// and bytesProgress are called on that thread after every chunk handed to the
// transfer. Sends from several threads are run one after the other.
std::string CURL_SendMail(MailMessage& message);

// Closes the kept connection, if any (shutdown, tests).
void SmtpResetConnectionCache();

}  // namespace zc
