#include "services/mime_message.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "common/ascii.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/hex_codec.h"
#include "common/html.h"
#include "common/log.h"
#include "common/strings.h"
#include "services/endpoints.h"
#include "services/html_text.h"
#include "services/seams.h"

namespace zc {
namespace {

constexpr const char* kCrlf = "\r\n";
constexpr size_t kBase64Line = 72;
// A line of a mail should hold at most 78 characters and must hold at most
// 998 (RFC 5322 2.1.1); servers refuse longer ones.
constexpr size_t kFoldWidth = 78;
constexpr size_t kLineLimit = 998;

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Header values: a CR or LF would end the header line (or the header block).
std::string CleanHeaderText(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (IsControl(static_cast<unsigned char>(c))) c = ' ';
  return out;
}

bool IsAsciiText(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Characters that give an unquoted display name a structure of its own.
bool NeedsQuoting(std::string_view name) { return name.find_first_of("()<>[]:;@\\,.\"") != std::string_view::npos; }

std::string QuotedString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A display name before an address: ASCII as it is (quoted when it holds
// specials), anything else as encoded words; `encode`: encoded words also
// for ASCII.
std::string DisplayName(std::string_view name, int64_t usedColumns, bool encode) {
  std::string clean = CleanHeaderText(name);
  if (encode) return zf::mimeEncodeQ(clean, true, usedColumns);
  if (IsAsciiText(clean)) return NeedsQuoting(clean) ? QuotedString(clean) : clean;
  return zf::mimeEncodeHeader(clean, usedColumns);
}

// "name <address>", or the address alone when there is no name (an empty
// name would leave two blanks before "<").
std::string Mailbox(std::string_view name, std::string_view address, int64_t usedColumns, bool encode = false) {
  const std::string clean = zf::TrimBlanks(CleanHeaderText(name));
  const std::string at = CleanHeaderText(address);
  return clean.empty() ? at : DisplayName(clean, usedColumns, encode) + " <" + at + ">";
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The longest line of a text whose lines end with CR LF, in bytes.
size_t LongestLine(std::string_view text) {
  size_t longest = 0, start = 0;
  for (;;) {
    const size_t end = text.find(kCrlf, start);
    longest = std::max(longest, (end == std::string_view::npos ? text.size() : end) - start);
    if (end == std::string_view::npos) return longest;
    start = end + 2;
  }
}

// One place where a header line may be folded: before a blank, or, in an
// address list, after a comma between two addresses that no blank follows
// (the fold then brings its own blank, which the list may hold there).
struct FoldPoint {
  size_t at;
  bool addsBlank;
};

// The header line "name: value" folded so that no line is longer than 78
// characters where the value has a place to fold it; where it has none
// before the 78th, at the first place after it. Unfolding (taking out each
// CR LF before a blank) gives the line back; a value without a line over
// 78 stays as it is. The value may hold folds of its own (encoded words).
// In a structured value (addresses) nothing inside angle brackets is
// folded, and commas in quoted strings separate nothing.
std::string FoldedHeader(std::string_view name, std::string_view value, bool structured) {
  const std::string text = std::string(name) + ": " + std::string(value);
  if (LongestLine(text) <= kFoldWidth) return text;
  const size_t valueStart = name.size() + 2;
  std::vector<FoldPoint> points;
  bool quoted = false, escaped = false;
  int angle = 0;
  for (size_t i = valueStart; i < text.size(); ++i) {
    const char c = text[i];
    if (!structured) {
      if (IsBlank(c)) points.push_back({i, false});
      continue;
    }
    if (escaped) {
      escaped = false;
    } else if (quoted) {
      if (c == '\\')
        escaped = true;
      else if (c == '"')
        quoted = false;
      else if (IsBlank(c))
        points.push_back({i, false});
    } else if (c == '"') {
      quoted = true;
    } else if (c == '<') {
      ++angle;
    } else if (c == '>' && angle > 0) {
      --angle;
    } else if (angle == 0 && IsBlank(c)) {
      points.push_back({i, false});
    } else if (angle == 0 && c == ',' && i + 1 < text.size() && !IsBlank(text[i + 1]) && text[i + 1] != '\r') {
      points.push_back({i + 1, true});
    }
  }
  // Each line keeps something besides blanks on both sides of a fold.
  auto hasText = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
      if (!IsBlank(text[i])) return true;
    return false;
  };
  std::string out;
  size_t copied = 0, lineStart = 0, textStart = valueStart;
  size_t addedBlank = 0;  // 1 when the line starts with a blank the fold brought
  size_t next = 0;
  for (;;) {
    size_t lineEnd = text.find(kCrlf, lineStart);
    if (lineEnd == std::string::npos) lineEnd = text.size();
    while (lineEnd - lineStart + addedBlank > kFoldWidth) {
      const FoldPoint* chosen = nullptr;
      for (size_t k = next; k < points.size() && points[k].at < lineEnd; ++k) {
        const FoldPoint& p = points[k];
        if (p.at <= lineStart || !hasText(textStart, p.at) || !hasText(p.at, lineEnd)) continue;
        if (chosen != nullptr && p.at - lineStart + addedBlank > kFoldWidth) break;
        chosen = &p;
        if (p.at - lineStart + addedBlank > kFoldWidth) break;
      }
      if (chosen == nullptr) break;
      out.append(text, copied, chosen->at - copied);
      out += kCrlf;
      if (chosen->addsBlank) out += ' ';
      copied = lineStart = textStart = chosen->at;
      addedBlank = chosen->addsBlank ? 1 : 0;
      while (next < points.size() && points[next].at <= chosen->at) ++next;
    }
    if (lineEnd == text.size()) break;
    lineStart = textStart = lineEnd + 2;
    addedBlank = 0;
  }
  out.append(text, copied, std::string::npos);
  return out;
}

// A header line of one mailbox, folded; a name too long for a line of
// 998 without a place to fold it goes as encoded words, which fold anywhere.
std::string MailboxHeader(std::string_view header, std::string_view name, std::string_view address) {
  const auto used = static_cast<int64_t>(header.size() + 2);
  std::string line = FoldedHeader(header, Mailbox(name, address, used), true);
  if (LongestLine(line) > kLineLimit) line = FoldedHeader(header, Mailbox(name, address, used, true), true);
  return line;
}

// The subject line; the same for an ASCII subject holding a run too long
// for a line of 998.
std::string SubjectHeader(std::string_view subject) {
  const std::string value = CleanHeaderText(zf::mimeNormalizeWhitespace(subject));
  std::string line = FoldedHeader("Subject", zf::mimeEncodeHeader(value, 9), false);
  if (LongestLine(line) > kLineLimit) line = "Subject: " + zf::mimeEncodeQ(value, true, 9);
  return line;
}

// An attachment name goes as encoded words when it is not ASCII, or when
// its line " filename=\"...\";" would be longer than 998.
bool EncodedParameterName(std::string_view name) {
  const std::string clean = CleanHeaderText(name);
  return !IsAsciiText(clean) || 11 + QuotedString(clean).size() > kLineLimit;
}

// The name inside name="..." / filename="...": a quote or backslash would end
// or break the quoted parameter.
std::string QuotedParameterName(std::string_view name, int64_t usedColumns, bool encode) {
  std::string clean = CleanHeaderText(name);
  if (!encode) return QuotedString(clean);
  std::string words = zf::mimeEncodeQ(clean, true, usedColumns);
  std::string out = "\"";
  for (char c : words) {
    if (c == '"')
      out += "=22";
    else if (c == '\\')
      out += "=5C";
    else
      out += c;
  }
  return out + "\"";
}

// "<html" among the first 128 characters (UTF-16 units), any case.
bool IsHtmlBody(std::string_view body) {
  size_t units = 0;
  size_t end = 0;
  while (end < body.size() && units < 128) {
    int len = std::max(1, zf::mimeUTF8SequenceLength(static_cast<unsigned char>(body[end])));
    units += len == 4 ? 2 : 1;
    end += static_cast<size_t>(len);
  }
  const std::string head = zf::AsciiLower(body.substr(0, std::min(end, body.size())));
  return head.find("<html") != std::string::npos;
}

// Quoted-printable body with CRLF line ends. A lone CR (which SMTP forbids in
// the data) and a blank or tab ending a line (which decoders strip) are
// written as escapes: each is first replaced by a control byte the text does
// not hold, so the encoder counts the same three columns for it, and that
// escape is then renamed.
std::string EncodeBody(std::string_view body) {
  std::string text = zf::ReplaceString(body, "\r\n", "\n");
  std::array<bool, 32> used{};
  for (char c : text)
    if (static_cast<unsigned char>(c) < 32) used[static_cast<unsigned char>(c)] = true;
  std::vector<std::pair<std::string, const char*>> renames;  // "=XX" of the marker, escape
  auto marker = [&](const char* escape) -> int {
    for (int b = 1; b < 32; ++b) {
      if (b == '\r' || b == '\n' || b == '\t' || used[b]) continue;
      used[b] = true;
      const auto u = static_cast<unsigned>(b);
      renames.push_back({std::string{'=', zf::hex::Digit(u >> 4), zf::hex::Digit(u)}, escape});
      return b;
    }
    return -1;
  };
  const int cr = marker("=0D");
  const int blank = marker("=20");
  const int tab = marker("=09");
  for (size_t i = 0; i < text.size(); ++i) {
    char& c = text[i];
    bool endsLine = i + 1 == text.size() || text[i + 1] == '\n';
    if (c == '\r')
      c = cr >= 0 ? static_cast<char>(cr) : '\n';
    else if (c == ' ' && endsLine && blank >= 0)
      c = static_cast<char>(blank);
    else if (c == '\t' && endsLine && tab >= 0)
      c = static_cast<char>(tab);
  }
  std::string encoded = zf::mimeEncodeQ(text, false, 0);
  std::string out;
  out.reserve(encoded.size() + encoded.size() / 64 + 8);
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '=' && i + 2 < encoded.size() && encoded[i + 1] != '\r') {
      std::string token = encoded.substr(i, 3);
      for (const auto& r : renames)
        if (token == r.first) token = r.second;
      out += token;
      i += 2;
    } else if (encoded[i] == '\n') {
      if (out.empty() || out.back() != '\r') out += '\r';
      out += '\n';
    } else {
      out += encoded[i];
    }
  }
  return out;
}

// The plain alternative of an HTML body: active and embedded elements
// removed, then the shared HTML-to-text conversion.
std::string PlainAlternative(std::string_view html) {
  return HTMLToText(RemoveHTMLTags(html, "applet|script|object|iframe", "script|noframes|noscript|object|iframe"));
}

// The id with the operator's web host as the client's build names it.
std::string MessageId() {
  std::string id = zf::mimeGenerateMessageId();
  const std::string host = CleanHeaderText(MessageIdHost());
  if (!host.empty() && host.find_first_of(" <>@") == std::string::npos) id = id.substr(0, id.find('@') + 1) + host;
  return id;
}

std::string TextPart(const std::string& boundary, const char* type, const std::string& encoded) {
  return "--" + boundary + kCrlf + "Content-Type: " + type + "; charset=utf-8" + kCrlf +
         "Content-Transfer-Encoding: quoted-printable" + kCrlf + kCrlf + encoded + kCrlf + kCrlf;
}

std::string BuildHeaderPart(const MailMessage& m, const std::string& boundary, bool html) {
  std::string h;
  h.reserve(m.body.size() * 3 + 2048);
  h += MailboxHeader("From", m.senderName, m.senderAddress) + kCrlf;
  h += FoldedHeader("To", m.recipients, true) + kCrlf;
  if (!m.copyRecipients.empty()) h += FoldedHeader("Cc", m.copyRecipients, true) + kCrlf;
  h += (m.replyAddress.empty() ? FoldedHeader("Reply-To", CleanHeaderText(m.senderAddress), true)
                               : MailboxHeader("Reply-To", m.replyName, m.replyAddress)) +
       kCrlf;
  h += "Date: " + zf::mimeDateHeader(static_cast<std::time_t>(m.date)) + kCrlf;
  h += SubjectHeader(m.subject) + kCrlf;
  h += std::string("X-Mailer: zovafySMTPAgent") + kCrlf;
  h += std::string("MIME-Version: 1.0") + kCrlf;
  h += "Message-Id: <" + MessageId() + ">" + kCrlf;
  h += std::string("Content-Type: multipart/mixed;") + kCrlf + "    boundary=\"" + boundary + "\"" + kCrlf;
  h += std::string(kCrlf) + "This is a multipart message in MIME format." + kCrlf + kCrlf;
  if (!html) {
    h += TextPart(boundary, "text/plain", EncodeBody(m.body));
    return h;
  }
  const std::string inner = "second_" + boundary;
  h += "--" + boundary + kCrlf + "Content-Type: multipart/alternative;" + kCrlf + "    boundary=\"" + inner + "\"" +
       kCrlf + kCrlf;
  h += TextPart(inner, "text/plain", EncodeBody(PlainAlternative(m.body)));
  h += TextPart(inner, "text/html", EncodeBody(m.body));
  h += "--" + inner + "--" + kCrlf + kCrlf;
  return h;
}

// The whole content of a regular file. False when it cannot be opened or
// read; bad_alloc when its memory cannot be reserved.
bool ReadWholeFile(const std::string& path, std::string& data) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  try {
    data.resize(static_cast<size_t>(st.st_size));
  } catch (...) {
    ::close(fd);
    throw std::bad_alloc();
  }
  zf::ReadAll(fd, data);
  ::close(fd);
  return data.size() == static_cast<size_t>(st.st_size);
}

// Bytes of the Base64 text of n bytes in lines of 72 characters, each line
// followed by CR LF.
size_t Base64LinesSize(size_t n) {
  const size_t chars = (n + 2) / 3 * 4;
  return chars + (chars + kBase64Line - 1) / kBase64Line * 2;
}

// Writes them straight into the part's block: large attachments are encoded
// once, without an intermediate copy.
void AppendBase64Lines(const unsigned char* p, size_t n, char* out) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  constexpr size_t kLineBytes = kBase64Line / 4 * 3;
  size_t i = 0;
  while (i < n) {
    const size_t end = std::min(n, i + kLineBytes);
    for (; i + 3 <= end; i += 3) {
      const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
      out[0] = kAlphabet[v >> 18];
      out[1] = kAlphabet[(v >> 12) & 63];
      out[2] = kAlphabet[(v >> 6) & 63];
      out[3] = kAlphabet[v & 63];
      out += 4;
    }
    if (i < end) {  // the last one or two bytes
      const uint32_t v = (uint32_t{p[i]} << 16) | (i + 1 < end ? uint32_t{p[i + 1]} << 8 : 0);
      out[0] = kAlphabet[v >> 18];
      out[1] = kAlphabet[(v >> 12) & 63];
      out[2] = i + 1 < end ? kAlphabet[(v >> 6) & 63] : '=';
      out[3] = '=';
      out += 4;
      i = end;
    }
    *out++ = '\r';
    *out++ = '\n';
  }
}

}  // namespace

void mimeAttachmentPart(MimeStream& stream, std::string_view bytes, int64_t size, const std::string& name,
                        const std::string& contentType) {
  const std::string type = CleanHeaderText(contentType);
  const bool encode = EncodedParameterName(name);
  const std::string quotedForName = QuotedParameterName(name, static_cast<int64_t>(type.size()) + 21, encode);
  const std::string quotedForFile = QuotedParameterName(name, 10, encode);
  const std::string header = std::string(kCrlf) + "--" + stream.boundary + kCrlf + "Content-Type: " + type + ";" +
                             kCrlf + " name=" + quotedForName + kCrlf + "Content-Transfer-Encoding: base64" + kCrlf +
                             "Content-Disposition: attachment;" + kCrlf + " filename=" + quotedForFile + ";" + kCrlf +
                             " size=" + std::to_string(size) + kCrlf + kCrlf;
  const size_t rawSize = std::min(bytes.size(), static_cast<size_t>(std::max<int64_t>(size, 0)));
  MimeAttachment part;
  part.data.resize(header.size() + Base64LinesSize(rawSize));
  std::memcpy(&part.data[0], header.data(), header.size());
  AppendBase64Lines(reinterpret_cast<const unsigned char*>(bytes.data()), rawSize, &part.data[header.size()]);
  part.length = static_cast<int64_t>(part.data.size());
  part.size = size;
  part.name = quotedForFile;
  part.contentType = type;
  stream.totalSize += part.length;
  stream.attachments.push_back(std::move(part));
}

std::string mimeGetContentType(const std::string& path) {
  const std::string name = zf::FilePart(path);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos) {
    const std::string ext = zf::AsciiLower(name.substr(dot + 1));
    if (ext == "zgf") return "application/vnd.zovafy";
    if (ext == "zqb" || ext == "zgbx") return "application/vnd.zovabox";
  }
  std::string out;
  // "--" keeps a file name that starts with "-" from being read as an option.
  if (CurrentLauncher().Run({"mimetype", "-b", "--", path}, &out, {}, 4096) != 0) out.clear();
  out.erase(std::remove_if(out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n'; }), out.end());
  out = zf::TrimBlanks(out);
  bool safe = !out.empty() && std::none_of(out.begin(), out.end(), [](char c) {
    return IsControl(static_cast<unsigned char>(c)) || c == ' ' || c == ';' || c == '"';
  });
  return safe ? out : "application/octet-stream";
}

std::unique_ptr<MimeStream> mimeCreate(MailMessage& message) {
  auto stream = std::make_unique<MimeStream>();
  const bool html = IsHtmlBody(message.body);
  ZF_LOG(zf::kVerb, html ? "mimeCreate: Detected HTML body" : "mimeCreate: Detected plain body");
  const std::string boundary = zf::mimeGenerateBoundary();
  message.recipients = zf::mimeNormalizeAddressList(message.recipients);
  message.copyRecipients = zf::mimeNormalizeAddressList(message.copyRecipients);

  ZF_LOG(zf::kVerb, "mimeCreate: Generate headers...");
  try {
    stream->headerData = BuildHeaderPart(message, boundary, html);
  } catch (const std::bad_alloc&) {
    ZF_LOG(zf::kCrit, "mimeCreate: Failed to allocate " + std::to_string(message.body.size()) + " bytes from memory!");
    return nullptr;
  }
  ZF_LOG(zf::kVerb, "mimeCreate: Attaching headers...");
  stream->headerLength = static_cast<int64_t>(stream->headerData.size());
  stream->totalSize = stream->headerLength;
  ZF_LOG(zf::kVerb, "mimeCreate: Attaching footers...");
  stream->footerData = std::string(kCrlf) + "--" + boundary + "--";
  stream->footerLength = static_cast<int64_t>(stream->footerData.size());
  stream->totalSize += stream->footerLength;
  stream->part = 0;
  stream->offset = 0;
  stream->transmitted = 0;
  stream->boundary = boundary;

  ZF_LOG(zf::kVerb, "mimeCreate: Processing file-list [" + message.fileList + "]...");
  const std::string list = zf::ReplaceString(message.fileList, "||", "|");
  size_t pos = 0;
  while (pos < list.size()) {
    size_t bar = list.find('|', pos);
    std::string path = list.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos);
    if (path.empty()) break;
    pos = bar == std::string::npos ? list.size() : bar + 1;
    ZF_LOG(zf::kFlow, "mimeCreate: Adding file [" + path + "]...");
    std::string content;
    int64_t size = 0;
    try {
      if (!ReadWholeFile(path, content)) {
        ZF_LOG(zf::kCrit, "mimeCreate: Failed to attach file [" + path + "]. Not available, permissions? AntiVirus?");
        return nullptr;
      }
      size = static_cast<int64_t>(content.size());
      mimeAttachmentPart(*stream, content, size, zf::FilePart(path), mimeGetContentType(path));
    } catch (const std::bad_alloc&) {
      ZF_LOG(zf::kCrit, "mimeCreate: Failed to allocate " + zf::FileSizeForLog(path) + " bytes from memory!");
      return nullptr;
    }
    std::string().swap(content);
    ZF_LOG(zf::kFlow, "mimeCreate: File [" + path + "] attached (length " + std::to_string(size) + " bytes)");
  }
  try {
    for (const MimeAttachment& a : message.attachments) {
      if (a.data.empty()) continue;
      mimeAttachmentPart(*stream, a.data, a.size, a.name, a.contentType);
    }
  } catch (const std::bad_alloc&) {
    ZF_LOG(zf::kCrit, "mimeCreate: Failed to allocate attachment memory!");
    return nullptr;
  }
  stream->currentAttachment = 0;
  return stream;
}

int64_t mimeToFile(MailMessage& message, const std::string& path) {
  std::unique_ptr<MimeStream> stream = mimeCreate(message);
  if (!stream) return zf::kErrPathNotWritable;
  // Written under a temporary name and renamed at the end, so a failure
  // leaves no partial message and an older file intact.
  std::string temp = path + ".XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    ZF_LOG(zf::kCrit, "Cannot create file [" + path + "]");
    return zf::kErrPathNotWritable;
  }
  std::vector<char> buffer(1048576);
  bool ok = true;
  for (;;) {
    int64_t n = zf::mimeWrite(buffer.data(), static_cast<int64_t>(buffer.size()), stream.get());
    if (n == 0) break;
    if (!zf::WriteAll(fd, buffer.data(), static_cast<size_t>(n))) {
      ZF_LOG(zf::kCrit, "Failed writing data");
      ok = false;
      break;
    }
  }
  if (::close(fd) != 0) ok = false;
  // It keeps the 0600 of mkstemp, whatever the umask and the folder.
  if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return zf::kErrPathNotWritable;
  }
  return 0;
}

}  // namespace zc
