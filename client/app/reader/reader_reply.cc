#include "app/reader/reader_reply.h"

#include "app/isolated_text.h"
#include "common/files.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/transport.h"
#include "services/client_texts.h"
#include "services/desktop.h"
#include "services/own_program.h"
#include "services/html_text.h"
#include "services/seams.h"
#include "services/settings.h"
#include "services/text_case.h"

namespace zc {
namespace {

std::vector<std::string> Fields(std::string_view text, char separator) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    out.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

// The address of a recipient entry: the part between "<" and ">" when it
// has one, else the entry.
std::string BareAddress(const std::string& entry) {
  const size_t open = entry.find('<');
  const size_t close = open == std::string::npos ? std::string::npos : entry.find('>', open + 1);
  if (close == std::string::npos) return entry;
  return zf::TrimBlanks(entry.substr(open + 1, close - open - 1));
}

std::string Base64Text(const std::string& text) { return zf::Base64EncodeBytes(text); }

}  // namespace

std::string RemoveAddressFromList(std::string_view list, std::string_view address) {
  const std::string lowered = zf::ReplaceString(LowerCaseText(list), ";", ",");
  const std::string wanted = zf::TrimBlanks(LowerCaseText(address));
  if (wanted.empty() || lowered.find(wanted) == std::string::npos) return lowered;
  // Only the address itself goes: a longer one that merely holds it
  // ("jimbob@x.org" for "bob@x.org") is another recipient.
  std::string out;
  for (const std::string& field : Fields(lowered, ',')) {
    const std::string entry = zf::TrimBlanks(field);
    if (BareAddress(entry) == wanted) continue;
    out += "," + entry;
  }
  return out.empty() ? out : out.substr(1);
}

std::string ReplyAllRecipients(const ClientContext& ctx, const ReaderMessage& m) {
  std::string list = zf::ReplaceString(m.values.senderAddress + "," + m.recipientsForDisplay, " ", "");
  const ClientSettings& s = ctx.settings;
  for (const std::string* own : {&s.senderAddress, &s.returnAddress, &s.smtpUsername, &s.zovafyUsername})
    list = RemoveAddressFromList(list, *own);
  list = zf::uniqueStringList(list, ",");
  const std::string trimmed = zf::TrimBlanks(list);
  if (trimmed.empty() || trimmed == ",") return m.values.senderAddress;
  return list;
}

void ReplyToMessage(const ClientContext& ctx, const ReaderMessage& m, const std::string& mode, int64_t item) {
  const std::string recipients = item == 0 ? m.values.senderAddress : ReplyAllRecipients(ctx, m);
  OpenCreateReply(ctx, mode, m.pages.quoteSource, m.values.subject, recipients);
}

std::string EncodeMailtoText(std::string_view text) {
  std::string lines;
  lines.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines += "\r\n";
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      lines += c;
    }
  }
  return zf::URLEncode(lines, zf::kTextFormatUtf8);
}

std::string EncodeMailtoRecipients(std::string_view recipients) {
  std::string out;
  bool first = true;
  for (const std::string& entry : Fields(recipients, ',')) {
    out += (first ? "" : ",") + zf::ReplaceString(zf::URLEncode(entry, zf::kTextFormatUtf8), "%40", "@");
    first = false;
  }
  return out;
}

std::string ReplyMailtoAddress(const std::string& recipients, const std::string& subject, const std::string& body) {
  return "mailto:" + EncodeMailtoRecipients(recipients) + "?subject=" + EncodeMailtoText(subject) +
         "&body=" + EncodeMailtoText(body);
}

std::vector<std::string> ReplyClientArguments(const std::string& replyFile, const std::string& subject,
                                              const std::string& recipients) {
  // Base64 never starts with "-": no value can become an option.
  return {"-P", "-b",
          "-i", Base64Text(replyFile),
          "-s", Base64Text(zf::ReplaceString(subject, "\"", "#CM#")),
          "-r", Base64Text(recipients)};
}

void OpenCreateReplyClient(const ClientContext& ctx, const std::string& quote, const std::string& subject,
                           const std::string& recipients) {
  static constexpr const char* kProc = "OpenCreateReplyClient";
  const ClientSettings& s = ctx.settings;
  if (s.smtpServer.empty() && s.useSystemMailer == 0) {
    CurrentDialogs().Message(Lang(Text::ClientTitle), Lang(Text::ReplyNeedsMailAccount), DialogIcon::Info);
    return;
  }
  // The reader's private folder: no other user can read the quote or
  // place a file under its name.
  const std::string& folder = ReaderFolder();
  const std::string file = folder.empty() ? std::string() : folder + kReplyFileName;
  if (file.empty() || !zf::SavePrivateFile(file, quote, false)) {
    ZF_LOGP(zf::kCrit, kProc, "Cannot write the reply text file " + file);
    // A window text, not an ErrorMessages row: code -1.
    MessageDialog(-1, LangVars(Text::CannotWriteFile, "FILE", file.empty() ? kReplyFileName : file), "", "");
    return;
  }
  TempFileList().push_back(file);
  const std::string self = OwnProgramPath();
  std::vector<std::string> argv = ReplyClientArguments(file, subject, recipients);
  // The subject is the message's own text: the log keeps only its size.
  ZF_LOGP(zf::kVerb, kProc,
          "CommandlineCall of external client: " + self + " -P -b -i " + argv[3] + " -s " + zf::Redacted(subject) +
              " -r " + argv[7]);
  argv.insert(argv.begin(), self);
  if (self.empty() || !CurrentLauncher().Start(argv)) ZF_LOGP(zf::kCrit, kProc, "execution of program failed!");
}

void OpenCreateReply(const ClientContext& ctx, const std::string& mode, const std::string& quoteSource,
                     const std::string& subject, const std::string& recipients) {
  static constexpr const char* kProc = "OpenCreateReply";
  // The message's text stays out of the log; its sizes show the steps.
  const std::string html = RemoveHTMLTags(quoteSource, "", "xml|style|script|frame|noframe");
  ZF_LOGP(zf::kVerb, kProc, "HTML Citate : " + std::to_string(html.size()) + " bytes");
  const std::string text = HTMLToText(html);
  ZF_LOGP(zf::kVerb, kProc, "Text Citate : " + std::to_string(text.size()) + " bytes");
  const std::string quote = MakeZitat(text, ctx.settings.citateCharacter + " ", 113);
  // The subject on its own where it could reorder the prefix or what the
  // user writes after it; any other subject follows "Re: " as it came.
  const std::string replySubject = Lang(Text::ReplyPrefix) + " " + IsolatedText(subject);
  if (mode == kReplyWithClient) {
    OpenCreateReplyClient(ctx, quote, replySubject, recipients);
    return;
  }
  const std::string address = ReplyMailtoAddress(recipients, replySubject, quote);
  const size_t query = address.find('?');
  ZF_LOGP(zf::kVerb, kProc,
          "CommandlineCall : " + address.substr(0, query) + "?" + zf::Redacted(address.substr(query + 1)));
  OpenURLInBrowser(address);
}

}  // namespace zc
