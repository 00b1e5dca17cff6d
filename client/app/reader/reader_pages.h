// The reader's two message pages: the body page and the header page built
// from the values parsed out of an opened message, the inline images of the
// body, the print header, the quote source a reply starts from, the page
// files and the page the message is printed from. No windows here: everything is a function of its arguments (the
// extraction of inline images comes in as a procedure), so tests build pages
// without a display.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/attachment_files.h"  // FileListEntry, SplitFileList

namespace zc {

// Bold, underline, italic and six colours written as bracket tags ("[b]",
// "[/RED]" ...) turned into HTML, tags in any letter case.
std::string BBCodeToHTML(std::string_view text);
// Every target attribute (target = "..." or '...', on one line) becomes
// target="_self", so a link never asks for a window of its own.
std::string ForceLinkTargetSelf(std::string_view html);
// "%" and two hex digits become the character of that code (each code alone,
// never combined into UTF-8 sequences), "+" a blank.
std::string URLDecode(std::string_view text);
// "07. May 2020  09:30" for "2020/05/07 09:30:00"; without the time when the
// date has fewer than 12 characters. `monthNames` is "Jan,Feb,...".
std::string FormatCreationDate(std::string_view date, std::string_view monthNames);
// The UTF-8 bytes as upper-case hex pairs without separators.
std::string StringToHexUTF8(std::string_view text);
// Deletes every file directly in the folder (links themselves, never their
// targets); subfolders stay.
void ClearFolderFiles(const std::string& folder);

// The authentication picture of the header.
enum class AuthPicture { kNotAuthenticated, kPerson, kOrganisation };

// What the reader parsed out of the message.
struct MessageValues {
  std::string subject;
  std::string body;
  std::string recipient;
  std::string sender;
  std::string senderAddress;
  std::string certificate;
  std::string creationDate;
  std::string fileList;
  std::string senderInfo;
  int64_t authLevel = 0;
};

// The pages and the texts built along the way.
struct ReaderPages {
  std::string bodyPage;
  std::string authText;  // empty for an unauthenticated sender
  AuthPicture picture = AuthPicture::kNotAuthenticated;
  std::string attachmentNames;   // HTML (AttachmentNames)
  std::string notice;            // the private-message notice, or empty
  std::string headerTable;       // as the header view shows it
  std::string printHeaderTable;  // as a printout shows it (HeaderFor::kPrint)
  std::string headerPage;
  std::string quoteSource;
  std::string headerFile;  // the page files, once written
  std::string bodyFile;
  // The id of the hidden print header, and where in the body page it goes
  // (npos: the page has no body tag). The body page on the screen and in a
  // printout leaves it out; only the e-mail export carries it
  // (BodyPageWithPrintHeader).
  std::string printHeaderId;
  size_t printHeaderPlace = std::string::npos;
};

// The plain-text wrapper (bodies that are not HTML), link targets,
// signature style and the language code.
std::string BuildBodyPage(std::string_view body, std::string_view language);

// Authentication text and picture for the level and the Certificate header.
struct Authentication {
  std::string text;
  AuthPicture picture = AuthPicture::kNotAuthenticated;
};
Authentication SenderAuthentication(int64_t level, std::string_view certificate);

// The attachment names joined by ", " as HTML for the header row: as shown
// (ShownAttachmentName), on one line (OneLineValue) and each isolated
// (IsolatedHTML). Like every reading of the list in the reader, by field
// position (SplitFileList): a "|" or TAB in a name stays in the name.
std::string AttachmentNames(std::string_view fileList);

// A header value as one line: each line break (CR LF, CR, LF, U+0085,
// U+2028, U+2029) and every other control character (C0 with TAB, DEL, C1)
// becomes one blank. A sender's own tool may put any of them into a value.
std::string OneLineValue(std::string_view value);

// The sender's name as the header view and the printout show it: each run
// of characters drawn as empty room (Unicode's space separators, TAB and
// the other controls, U+2800, the Hangul fillers), with any invisible
// characters among them, as one blank; the invisible ones stay. Padding
// cannot then fill the Creator row or a line of paper.
std::string CollapsedBlanks(std::string_view value);

// The most characters of a value that the header rows show, counting only
// those that are drawn; a longer value is cut there and ends in "…", an
// address in its middle, so that its "@" and its registrable domain's start
// and end stay.
inline constexpr size_t kHeaderValueLimit = 150;
// Lines the header view gives the subject at most; the rest shows in its
// tool tip. The creator and the recipients take one line each.
inline constexpr int kHeaderValueLines = 2;
// The web engine shows no more than 1,024 UTF-16 units of a tool tip; a
// longer value's tip ends in "…" after this many, so nobody takes it for
// the whole (the printout has it).
inline constexpr size_t kHeaderTipLimit = 1000;

// The sender's address as the Creator row shows it, in its parts: what
// comes before its last "@", the "@", the labels of its domain that may
// give way (`head`, up to its dot) and its registrable domain as the public
// suffix list has it (registrable_domain.h), which names who holds the
// domain and stands in view: whole, or its start and its end with "…"
// between (`tailStart` and `tailEnd`, where the row cuts it). A domain for
// which the list names none (one label, a public suffix itself), or that no
// host name could be (an address literal, blanks, U+FFFD), stands whole so.
// The address's directional controls and marks and every character drawn
// as empty room show as U+FFFD, each the room of one character.
struct CreatorAddressParts {
  std::string local, at, head, tailStart, tailEnd;
};
// `senderAddress` as it came, at most `limit` drawn characters of it, cut
// in its middle where longer (`cut` set): the "@" and the registrable
// domain stay whole while the local part and the head share what is left;
// a registrable domain longer than that keeps its start and its end. Each
// cut shows "…", a part cut to nothing "…" alone.
CreatorAddressParts CreatorAddress(std::string_view senderAddress, size_t limit = kHeaderValueLimit,
                                   bool* cut = nullptr);

// Extracts attachment `number` to `path`; true on success.
using ExtractAttachment = std::function<bool(int64_t number, const std::string& path)>;
// Points every inline reference (src="cid:name@...") whose name is in the
// file list at the attachment extracted into `folder` (a folder ending in
// "/"); `written` receives each path extracted. References to unknown names,
// names that are not safe file names and failed extractions stay as they are.
std::string ReplaceInlineImages(std::string_view page, std::string_view fileList, const std::string& folder,
                                const ExtractAttachment& extract, std::vector<std::string>* written);

// The notice for a message of the private service, or empty.
std::string PrivateMessageNotice(std::string_view senderInfo);
// The Recipient header with every ";" as ", ".
std::string RecipientsForDisplay(std::string_view recipient);
// RecipientsForDisplay with each entry (between ";" or ",", without the
// blanks around it) isolated on its own (IsolatedText), as the header view
// shows them: no recipient's directional controls reach the others. The
// same text as RecipientsForDisplay where no entry needs isolating.
std::string IsolatedRecipients(std::string_view recipient);
// Where a header table is shown. The header view has a fixed height: there
// the subject takes at most kHeaderValueLines lines, the creator and the
// recipients one line each, each whole in its tool tip (kHeaderTipLimit), so
// the Creator and Authentication rows stay in view and no line of a value
// stands above a row and passes for it. A printout shows the same rows, at
// most kHeaderValueLimit characters of each value, and below a rule every
// value that was cut there, or that took more than its one line.
enum class HeaderFor { kScreen, kPrint };
// The header table (`attachmentNames` as AttachmentNames gives them); every
// value from the message is encoded and isolated
// (isolated_text.h): the sender's name and address each on its own, each
// recipient, each attachment name, the certificate's owner and the date.
// The Creator row gives the sender's address (as CreatorAddress has it) the
// room it needs before the name, whose blanks show as CollapsedBlanks has
// them; an address wider than the row is cut in its middle, never its "@",
// and its registrable domain keeps its start and its end. On screen the
// row's text, which a selection takes, is its tool tip on one line.
std::string BuildHeaderTable(const MessageValues& values, const std::string& authText,
                             const std::string& attachmentNames, const std::string& notice,
                             HeaderFor use = HeaderFor::kScreen);
std::string BuildHeaderPage(std::string_view headerTable);
// The white-space and fixed-font styles removed, the message's own frames
// made ordinary frames.
std::string CleanBodyPage(std::string_view page);
// Where the print header goes: right after the page's first <body ...>
// start tag as an HTML parser reads the page (quoted attribute values,
// comments, and the text of script, style, title, textarea and the other
// raw-text elements are passed over), so no ">" inside an attribute and no
// "<body" inside a comment or a script misplaces it. npos, with the warning
// logged, when the page has no body start tag or the tag has no end.
size_t PrintHeaderPlace(std::string_view page);

// The steps before the reader logs out: body page, authentication, names,
// inline images (through `extract`) and the notice.
struct PageInputs {
  std::string language;
  std::string folder;  // the reader's private folder, ending in "/"
};
ReaderPages BuildMessagePages(const MessageValues& values, const PageInputs& inputs, const ExtractAttachment& extract,
                              std::vector<std::string>* written);
// The steps after it: header tables and page, body clean-up, quote source and
// print header (`printHeaderId` is "zovafyHeader" + 8 letters and digits).
// The body page keeps the print header's style block (the reader's font for
// the body comes with it) but not the header block: on the screen nothing of
// it can show, whatever the sender's styles and policies say.
void CompleteMessagePages(const MessageValues& values, const std::string& printHeaderId, ReaderPages* pages);
// The body page with its hidden print header, as the e-mail export writes
// it: the header block follows the style block and carries the hidden
// attribute as well, so it stays hidden where a policy refuses the style.
std::string BodyPageWithPrintHeader(const ReaderPages& pages);

// A message is printed from a document of the reader's own, in a page of
// its own: the print page (BuildPrintPage), a standards-mode document with
// the reader's character set, colour scheme and styles, begins with the
// header table; the sender's body page, parsed on its own, then moves into a
// closed shadow root inside a box that contains its layout and painting. So
// no HTML or CSS of the sender can hide, move, cover or precede the header,
// and nothing that holds for a whole document (a policy, colour scheme,
// rendering mode, base address or refresh of the sender's) reaches the
// header or the page around it. The body view is not touched.
//
// The print page, with `title` as its title. On the screen it shows nothing.
std::string BuildPrintPage(std::string_view headerTable, std::string_view title);
// The scripts (run in a world of the client's own, since the pages run no
// scripts) that put the body page into the print page. It goes in parts
// (PrintBodyParts), so that neither the reader nor the engine holds its
// text whole more than once, into a document that parses them as they
// come: one start, a script for each part, one end. Each is true when done,
// false when there is no place for the body or it is there already.
std::string PrintBodyStartScript();
std::string PrintBodyPartScript(std::string_view part);
std::string PrintBodyEndScript();
// The page in parts of about `size` bytes, none ending inside a character
// or between a carriage return and its line feed.
std::vector<std::string_view> PrintBodyParts(std::string_view page, size_t size);
// The script that tells whether the body's images and frames have loaded
// (or failed).
std::string PrintReadyScript();

// The files the reader writes into its private folder beside the
// attachments: the header and body pages (+ r + ".htm"), each print's page
// (+ r + ".htm") and its PDF for the spooler (+ r + ".pdf"), and the reply's
// text.
inline constexpr const char* kHeaderPagePrefix = "zovafyHeaderFile_";
inline constexpr const char* kBodyPagePrefix = "zovafyBodyFile_";
inline constexpr const char* kPrintPagePrefix = "zovafyPrintFile_";
inline constexpr const char* kPrintPdfPrefix = "zovafyPrint_";
inline constexpr const char* kReplyFileName = "replyTemp.txt";
// True for the name of such a file. A message page loads none of them in a
// frame, object, embed, image or style sheet, so no frame shows the genuine
// header a second time, where and as large as the sender places it: what a
// page loads of the folder is an attachment.
bool IsReaderFileName(std::string_view name);

// Writes both pages into the folder as kHeaderPagePrefix + r + ".htm" and
// kBodyPagePrefix + r + ".htm" (UTF-8 with a byte-order mark) and stores
// their paths in the pages. False when a file could not be written (logged).
bool WritePageFiles(const std::string& folder, const std::string& r, ReaderPages* pages);

// What a click on a link in a message page leads to.
enum class LinkAction {
  kDesktop,  // http, https and mailto: handed to the desktop, the page stays
  kStay,     // a fragment of the page itself: the view scrolls
  kRefuse,   // anything else: nothing happens
};
// `pageAddress` is the address of the page the link is on.
LinkAction ClassifyLink(std::string_view address, std::string_view pageAddress);
// The body view's link procedure: desktop links go to OpenURLInBrowser. True
// when the view may follow the link itself (only a fragment of its page).
bool WebLinkClicked(std::string_view address, std::string_view pageAddress);

}  // namespace zc
