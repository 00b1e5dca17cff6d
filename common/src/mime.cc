#include "common/hex_codec.h"
#include "common/mime.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#include "common/log.h"
#include "common/process.h"
#include "common/strings.h"

#ifndef ZOVAFY_OPERATOR_WEB_HOST
#define ZOVAFY_OPERATOR_WEB_HOST "zovafy.localhost"
#endif

namespace zf {

namespace {

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr char kWordStart[] = "=?UTF-8?Q?";

std::mt19937_64& Rng() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return rng;
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// "+hhmm" / "-hhmm" of an offset from UTC in seconds.
std::string OffsetText(long gmtoffSeconds) {
  long minutes = gmtoffSeconds / 60;
  long value = std::labs(minutes / 60) * 100 + std::labs(minutes % 60);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%c%04ld", minutes < 0 ? '-' : '+', value);
  return buf;
}

// The bytes of one block still to send: `length` bounded by what the block holds.
size_t BlockSize(const std::string& data, int64_t length) {
  return length <= 0 ? 0 : std::min(static_cast<size_t>(length), data.size());
}

void Release(std::string* block) { std::string().swap(*block); }

// RFC 1321.
class Md5 {
 public:
  void Update(const unsigned char* p, size_t n) {
    total_ += n;
    while (n > 0) {
      size_t take = std::min(n, sizeof block_ - used_);
      std::memcpy(block_ + used_, p, take);
      used_ += take;
      p += take;
      n -= take;
      if (used_ == sizeof block_) {
        Transform(block_);
        used_ = 0;
      }
    }
  }
  std::array<unsigned char, 16> Final() {
    uint64_t bits = total_ * 8;
    static const unsigned char kPad[64] = {0x80};
    size_t padLen = used_ < 56 ? 56 - used_ : 120 - used_;
    Update(kPad, padLen);
    unsigned char len[8];
    for (int i = 0; i < 8; ++i) len[i] = static_cast<unsigned char>(bits >> (8 * i));
    Update(len, 8);
    std::array<unsigned char, 16> out{};
    for (size_t i = 0; i < 4; ++i)
      for (size_t j = 0; j < 4; ++j) out[4 * i + j] = static_cast<unsigned char>(state_[i] >> (8 * j));
    return out;
  }

 private:
  static uint32_t Rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }
  void Transform(const unsigned char* b) {
    static const uint32_t K[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    static const int S[64] = {7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
                              14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
                              4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21};
    uint32_t m[16];
    for (int i = 0; i < 16; ++i)
      m[i] = uint32_t(b[4 * i]) | uint32_t(b[4 * i + 1]) << 8 | uint32_t(b[4 * i + 2]) << 16 |
             uint32_t(b[4 * i + 3]) << 24;
    uint32_t a = state_[0], bb = state_[1], c = state_[2], d = state_[3];
    for (int i = 0; i < 64; ++i) {
      uint32_t f;
      int g;
      if (i < 16) {
        f = (bb & c) | (~bb & d);
        g = i;
      } else if (i < 32) {
        f = (d & bb) | (~d & c);
        g = (5 * i + 1) % 16;
      } else if (i < 48) {
        f = bb ^ c ^ d;
        g = (3 * i + 5) % 16;
      } else {
        f = c ^ (bb | ~d);
        g = (7 * i) % 16;
      }
      uint32_t next = bb + Rotl(a + f + K[i] + m[g], S[i]);
      a = d;
      d = c;
      c = bb;
      bb = next;
    }
    state_[0] += a;
    state_[1] += bb;
    state_[2] += c;
    state_[3] += d;
  }

  uint32_t state_[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  unsigned char block_[64] = {};
  size_t used_ = 0;
  uint64_t total_ = 0;
};

}  // namespace

int64_t mimeWrite(void* buffer, int64_t maxBytes, MimeStream* stream) {
  if (maxBytes < 1 || !buffer || !stream) return 0;
  ZF_LOGP(kVerb, "mimeWrite",
          "MaxBytes: " + std::to_string(maxBytes) + " CompletedSize: " + std::to_string(stream->totalSize) +
              " Transmitted: " + std::to_string(stream->transmitted) + " Part: " + std::to_string(stream->part) +
              " Offset: " + std::to_string(stream->offset));
  auto* out = static_cast<char*>(buffer);
  int64_t n = 0;
  // Copies from one block; returns true when the block is complete.
  auto take = [&](const std::string& data, int64_t length) {
    size_t size = BlockSize(data, length);
    size_t from = static_cast<size_t>(std::clamp<int64_t>(stream->offset, 0, static_cast<int64_t>(size)));
    size_t count = std::min(size - from, static_cast<size_t>(maxBytes));
    std::memcpy(out, data.data() + from, count);
    n = static_cast<int64_t>(count);
    stream->offset = static_cast<int64_t>(from + count);
    return from + count >= size;
  };
  // An empty block is passed over rather than handed out as 0 bytes, which
  // the transfer would take as the end of the message.
  while (n == 0) {
    switch (stream->part) {
      case 0:
        if (take(stream->headerData, stream->headerLength)) {
          Release(&stream->headerData);
          stream->part = 1;
          stream->offset = 0;
        }
        break;
      case 1: {
        if (stream->currentAttachment >= stream->attachments.size()) {
          stream->part = 2;
          stream->offset = 0;
          break;
        }
        MimeAttachment& a = stream->attachments[stream->currentAttachment];
        if (take(a.data, a.length)) {
          Release(&a.data);
          stream->offset = 0;
          if (++stream->currentAttachment >= stream->attachments.size()) stream->part = 2;
        }
        break;
      }
      case 2:
        if (take(stream->footerData, stream->footerLength)) {
          Release(&stream->footerData);
          stream->part = 3;
          stream->offset = 0;
        }
        break;
      default: return 0;
    }
  }
  stream->transmitted += n;
  mimeProgress(stream->progressCallback, stream->totalSize, stream->transmitted);
  return n;
}

size_t _mimeCb_read(char* buffer, size_t size, size_t count, void* stream) {
  if (size != 0 && count > std::numeric_limits<size_t>::max() / size) count = std::numeric_limits<size_t>::max() / size;
  size_t room = std::min<size_t>(size * count, std::numeric_limits<int64_t>::max());
  return static_cast<size_t>(mimeWrite(buffer, static_cast<int64_t>(room), static_cast<MimeStream*>(stream)));
}

bool mimeProgress(const MimeProgressProc& procedure, int64_t total, int64_t done) {
  if (!procedure || total == 0) return true;
  float percent = static_cast<float>(100.0 / static_cast<double>(total) * static_cast<double>(done));
  if (percent > 100.0f) percent = 100.0f;
  procedure(std::lround(percent));
  return false;
}

int mimeUTF8SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xC0) return 0;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF8) return 4;
  if (lead < 0xFC) return 5;
  if (lead < 0xFE) return 6;
  return 0;
}

std::string mimeEncodeQ(std::string_view text, bool headerMode, int64_t usedColumns) {
  std::string out;
  out.reserve(text.size() * 3 + 16);
  int64_t column = usedColumns + (headerMode ? 12 : 1);
  if (headerMode) out += kWordStart;
  int left = 0;  // bytes still to come of the current UTF-8 sequence
  for (const char byte : text) {
    const auto c = static_cast<unsigned char>(byte);
    if (left == 0) {
      // A stray continuation byte counts as a sequence of its own.
      left = std::max(1, mimeUTF8SequenceLength(c));
      if (column + 3 * left >= 76) {
        if (headerMode) {
          out += "?=\r\n ";
          out += kWordStart;
          column = 13;
        } else {
          out += "=\r\n";
          column = 1;
        }
      }
    }
    --left;
    bool literal = c >= 0x20 && c <= 0x7E && c != '.' && c != '=' && c != '_' && !(headerMode && c == '?');
    if (literal) {
      out += (headerMode && c == ' ') ? '_' : static_cast<char>(c);
      column += 1;
    } else if ((c == '\r' || c == '\n') && !headerMode) {
      out += static_cast<char>(c);
      column = 0;
    } else {
      // In a header a raw line break would end the header line (injection).
      out += '=';
      out += hex::Digit(c >> 4);
      out += hex::Digit(c);
      column += 3;
    }
  }
  if (headerMode) out += "?=";
  return out;
}

std::string mimeEncodeHeader(std::string_view text, int64_t usedColumns) {
  bool plain = std::none_of(text.begin(), text.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c >= 0x80 || IsControl(c);
  });
  return plain ? std::string(text) : mimeEncodeQ(text, true, usedColumns);
}

bool mimeIsASCII(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string mimePassThrough(std::string_view text) { return std::string(text); }

std::string mimeDateHeader(std::time_t date) {
  if (date == 0) date = std::time(nullptr);
  std::tm tm{};
  if (!localtime_r(&date, &tm)) return std::string();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d ", kDays[tm.tm_wday % 7], tm.tm_mday,
                kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  // The offset in force at that date, so dates across a daylight-saving
  // change carry their own.
  return buf + OffsetText(tm.tm_gmtoff);
}

std::string mimeGetTimeZoneOffset() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  if (!localtime_r(&now, &tm)) return "+0000";
  return OffsetText(tm.tm_gmtoff);
}

std::string mimeGenerateMessageId() {
  std::uniform_int_distribution<int> letter(0, 25);
  std::string id = "zgf";
  for (int i = 0; i < 34; ++i) id += static_cast<char>('A' + letter(Rng()));
  id += "zgf@";
  id += ZOVAFY_OPERATOR_WEB_HOST;
  return id;
}

std::string mimeGenerateBoundary() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[64];
  std::uniform_int_distribution<int64_t> number(0, int64_t{1} << 30);
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d%lld", tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<long long>(number(Rng())));
  return Md5Hex(buf);
}

std::string mimeNormalizeWhitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inRun = false;
  for (char ch : text) {
    if (static_cast<unsigned char>(ch) < 33) {
      if (!inRun) out += ' ';
      inRun = true;
    } else {
      out += ch;
      inRun = false;
    }
  }
  return out;
}

std::string mimeNormalizeAddressList(std::string_view list) {
  std::string s(list);
  for (char& c : s) {
    if (c == ';')
      c = ',';
    else if (IsControl(static_cast<unsigned char>(c)))
      c = ' ';
  }
  s = TrimBlanks(s);
  // One pass over the text collapses every run of commas.
  std::string collapsed;
  collapsed.reserve(s.size());
  for (char c : s)
    if (!(c == ',' && !collapsed.empty() && collapsed.back() == ',')) collapsed += c;
  if (!collapsed.empty() && collapsed.front() == ',') collapsed.erase(0, 1);
  if (!collapsed.empty() && collapsed.back() == ',') collapsed.pop_back();
  return TrimBlanks(collapsed);
}

std::string mimeGetContentType(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string_view ext = name.substr(dot + 1);
    if (ext == "zgf") return "application/vnd.zovafy";
    if (ext == "zqb" || ext == "zgbx") return "application/vnd.zovabox";
  }
  // Run directly, never through a shell; "--" keeps a name starting with
  // "-" from being read as an option.
  std::string type = RunProgramOutput("mimetype", std::vector<std::string>{"-b", "--", path}, "", "", true);
  size_t first = type.find_first_not_of("\r\n");
  size_t last = type.find_last_not_of("\r\n");
  type = first == std::string::npos ? std::string() : type.substr(first, last - first + 1);
  // The type goes into a header line.
  bool safe = std::none_of(type.begin(), type.end(), [](char c) { return IsControl(static_cast<unsigned char>(c)); });
  return type.empty() || !safe ? "application/octet-stream" : type;
}

std::string Md5Hex(std::string_view data) {
  Md5 md5;
  md5.Update(reinterpret_cast<const unsigned char*>(data.data()), data.size());
  const auto digest = md5.Final();
  std::string out(2 * digest.size(), '\0');
  hex::EncodeLower(digest.data(), digest.size(), out.data());
  return out;
}

}  // namespace zf
