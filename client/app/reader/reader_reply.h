// Replying to the message shown in the reader: with the client's own
// compose window (a second copy of the program started in compose mode) or
// with the desktop's mail program (a mailto: address). Both return at once;
// no value of the received message can become an option of a started
// program or a field of the mailto: address. Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/reader/reader_message.h"
#include "services/client_context.h"

namespace zc {

// The reply mode that starts the client itself; any other means mailto.
inline constexpr const char* kReplyWithClient = "client";

// The recipients of a reply to everyone: SenderAddress and the recipients
// for display, blanks removed, without the user's own addresses (sender,
// return address, SMTP user, account name) and repeats; SenderAddress alone
// when nothing else is left.
std::string ReplyAllRecipients(const ClientContext& ctx, const ReaderMessage& message);

// The menu of the reply buttons: item 0 answers the creator, 1 everyone.
void ReplyToMessage(const ClientContext& ctx, const ReaderMessage& message, const std::string& mode, int64_t item);

// Quotes the page source (elements that carry no text removed, HTML turned
// into text, every line prefixed with the citation character) and starts
// the reply with "Re: " + the subject, isolated only where it needs it
// (IsolatedText).
void OpenCreateReply(const ClientContext& ctx, const std::string& mode, const std::string& quoteSource,
                     const std::string& subject, const std::string& recipients);

// Writes the quoted text into the reply file and starts the program itself
// with -P, the file, subject and recipients (all Base64 under -b); without a
// mail account set up it only says so.
void OpenCreateReplyClient(const ClientContext& ctx, const std::string& quote, const std::string& subject,
                           const std::string& recipients);

// The argument vector after the program's path for a reply in the client.
std::vector<std::string> ReplyClientArguments(const std::string& replyFile, const std::string& subject,
                                              const std::string& recipients);

// Every line break (CR LF, LF or CR) as CR LF, then percent-encoded UTF-8.
std::string EncodeMailtoText(std::string_view text);

// The recipients of a mailto: address: the ","-separated entries, each
// percent-encoded (an "@" stays), so no entry can add a field.
std::string EncodeMailtoRecipients(std::string_view recipients);

// "mailto:" + recipients + "?subject=" + subject + "&body=" + body, each
// part encoded.
std::string ReplyMailtoAddress(const std::string& recipients, const std::string& subject, const std::string& body);

// The list lower-cased with ";" as ","; when the address occurs in it, the
// entries (trimmed of blanks) rebuilt without those whose address is the
// address itself (a bare address, or the one between "<" and ">").
std::string RemoveAddressFromList(std::string_view list, std::string_view address);

}  // namespace zc
