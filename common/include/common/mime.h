// MIME streaming and header encoding for outgoing mail: a prepared message
// (`MimeStream`) handed to the transfer piece by piece, RFC 2047 "Q" encoded
// words and quoted-printable lines, the RFC 5322 date, message ids,
// boundaries, address-list clean-up and attachment content types.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zf {

// Called with the percentage of the message sent so far (0 to 100).
using MimeProgressProc = std::function<void(int64_t percent)>;

// One attachment. In a mail being composed `data` is the raw file content;
// in a `MimeStream` it is the encoded part (part header and Base64 lines),
// released by mimeWrite once streamed.
struct MimeAttachment {
  std::string data;
  int64_t length = 0;  // bytes of `data` to send (an encoded part)
  int64_t size = 0;    // bytes of the raw content
  std::string name;
  std::string contentType;
};

// A built message being streamed: the header block, the attachment blocks in
// list order, then the footer (closing boundary). Every block is released as
// soon as it has been handed out.
struct MimeStream {
  int64_t part = 0;    // 0 header, 1 attachments, 2 footer, 3 done
  int64_t offset = 0;  // bytes of the current block already handed out
  std::string boundary;
  int64_t totalSize = 0;  // header + every attachment + footer, in bytes
  int64_t transmitted = 0;
  MimeProgressProc progressCallback;
  std::string headerData;
  int64_t headerLength = 0;
  std::string footerData;
  int64_t footerLength = 0;
  std::vector<MimeAttachment> attachments;
  size_t currentAttachment = 0;  // the one being streamed
};

// Copies the next bytes of the current block (at most maxBytes, from one
// block per call) into `buffer`; 0 when maxBytes is below 1 or the message is
// complete.
int64_t mimeWrite(void* buffer, int64_t maxBytes, MimeStream* stream);
// A transfer library's upload read function (libcurl's contract: a
// MimeStream* as user data, 0 at the end).
size_t _mimeCb_read(char* buffer, size_t size, size_t count, void* stream);
// Reports round(100 * done / total), at most 100; true when nothing was
// reported (no procedure or total 0).
bool mimeProgress(const MimeProgressProc& procedure, int64_t total, int64_t done);

// Quoted-printable ("Q") form of the UTF-8 text. Header mode gives encoded
// words "=?UTF-8?Q?...?=" folded before column 76 onto lines starting with a
// blank; body mode gives quoted-printable lines with "=" soft breaks.
// `usedColumns`: characters already on the line before the value. No UTF-8
// sequence is split across lines.
std::string mimeEncodeQ(std::string_view text, bool headerMode, int64_t usedColumns);
// The value unchanged when it is ASCII without control characters, else
// encoded words. The result never holds a raw CR or LF other than the folds.
std::string mimeEncodeHeader(std::string_view text, int64_t usedColumns);
// Length of the UTF-8 sequence that `lead` starts: 1 to 6, 0 for a
// continuation byte or 0xFE / 0xFF.
int mimeUTF8SequenceLength(unsigned char lead);
bool mimeIsASCII(std::string_view text);
std::string mimePassThrough(std::string_view text);

// "Thu, 10 Dec 2026 09:05:07 +0100": the date (0 = now) in local time with
// the zone offset in force at that date; English names.
std::string mimeDateHeader(std::time_t date);
// The local offset from UTC now: "+0100", "-0330".
std::string mimeGetTimeZoneOffset();
// "zgf" + 34 random capitals + "zgf@" + the operator's web host.
std::string mimeGenerateMessageId();
// 32 lower-case hex digits, new at every call.
std::string mimeGenerateBoundary();

// Every run of characters below code 33 becomes one blank; nothing trimmed.
std::string mimeNormalizeWhitespace(std::string_view text);
// ";" becomes ",", runs of commas become one, commas and blanks at both ends
// go. Control characters become blanks first, so the list is safe in a
// header line.
std::string mimeNormalizeAddressList(std::string_view list);
// "application/vnd.zovafy" for ".zgf", "application/vnd.zovabox" for ".zqb"
// and ".zgbx" (with case), else what `mimetype -b -- path` prints, else
// "application/octet-stream".
std::string mimeGetContentType(const std::string& path);

// MD5 of the bytes as 32 lower-case hex digits (boundaries only; not for
// anything that needs a secure hash).
std::string Md5Hex(std::string_view data);

}  // namespace zf
