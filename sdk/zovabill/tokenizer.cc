#include "zovabill/tokenizer.h"

#include <cstring>
#include <limits>

#include "common/checked.h"
#include "common/hex_codec.h"
#include "zovabill/pdf_log.h"
#include "zovabill/scan.h"
#include "zovabill/source.h"

namespace zf::sdk {

namespace {

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

// 99, above every base, for a character that is no digit.
int DigitValue(int c) {
  const int d = hex::DigitValue(static_cast<char32_t>(c));
  return d < 0 ? 99 : d;
}

}  // namespace

void zpp_skipWhitespace(ZPPDoc* doc) {
  Scan<64> scan(doc);
  bool comment = false;
  for (;;) {
    const int c = scan.next();
    if (c < 0) return;  // the position stays at the end
    if (comment) {
      if (zpp_isEOL(c)) comment = false;
      continue;
    }
    if (zpp_isWhite(c)) continue;
    if (c == '%') {
      comment = true;
      continue;
    }
    scan.stepBack();
    return;
  }
}

std::string zpp_readToken(ZPPDoc* doc) {
  zpp_skipWhitespace(doc);
  Scan<128> scan(doc);
  std::string token;
  for (;;) {
    const int c = scan.next();
    if (c < 0) break;
    if (zpp_isDelimiter(c)) {
      scan.stepBack();
      break;
    }
    if (static_cast<int64_t>(token.size()) >= kZppBufferSize) {
      scan.stepBack();
      ZPP_LOG(kWarn,
              "token longer than " + std::to_string(kZppBufferSize) + " bytes at offset " + std::to_string(scan.pos()));
      doc->lastError = kZppFailed;
      return std::string();
    }
    token.push_back(static_cast<char>(c));
  }
  // A token is text: it ends at a NUL byte.
  const size_t nul = token.find('\0');
  if (nul != std::string::npos) token.resize(nul);
  doc->lastError = 0;
  return token;
}

void zpp_readLineInto(ZPPDoc* doc, std::string& line) {
  line.clear();
  if (zpp_isEOF(doc)) {
    ZPP_LOGP(kWarn, "zpp_readLine", "End-of-File, expected line");
    doc->lastError = kZppFailed;
    return;
  }
  Scan<64> scan(doc);
  for (;;) {
    const int c = scan.next();
    if (c < 0) {
      ZPP_LOGP(kWarn, "zpp_readLine", "Unexpected End-of-File, expected line");
      line.clear();
      doc->lastError = kZppFailed;
      return;
    }
    if (static_cast<int64_t>(line.size()) >= kZppBufferSize) {
      ZPP_LOGP(kWarn, "zpp_readLine",
               "line longer than " + std::to_string(kZppBufferSize) + " bytes at offset " + std::to_string(scan.pos()));
      scan.stepBack();
      line.clear();
      doc->lastError = kZppFailed;
      return;
    }
    line.push_back(static_cast<char>(c));
    if (zpp_isEOL(c)) {
      scan.settle();
      doc->lastError = 0;
      return;
    }
  }
}

std::string zpp_readLine(ZPPDoc* doc) {
  std::string line;
  zpp_readLineInto(doc, line);
  return line;
}

std::string zpp_readString(ZPPDoc* doc, int64_t length, int64_t seekFlag, int64_t offset) {
  if (seekFlag != 0) zpp_seek(doc, offset);
  if (length <= 0) return std::string();
  if (length > kZppBufferSize) length = kZppBufferSize;
  const int64_t n = zpp_readBytes(doc, doc->reader.buffer.get(), length);
  if (n <= 0) return std::string();
  const auto* p = reinterpret_cast<const char*>(doc->reader.buffer.get());
  const void* nul = std::memchr(p, 0, static_cast<size_t>(n));
  return std::string(p, static_cast<size_t>(nul != nullptr ? static_cast<const char*>(nul) - p : n));
}

int64_t zpp_readNextInt(ZPPDoc* doc) {
  zpp_skipWhitespace(doc);
  Scan<64> scan(doc);
  int64_t value = 0;
  int badByte = -1;
  int64_t badPos = 0;
  bool overflow = false;
  for (;;) {
    const int c = scan.next();
    if (c < 0) break;
    if (c == ' ' || c == '\n' || c == '\r' || c == '<' || c == 0) {
      scan.stepBack();
      break;
    }
    if (badByte >= 0) continue;
    if (!zpp_isDigit(c)) {
      badByte = c;
      badPos = scan.pos();
      continue;
    }
    if (value > (kInt64Max - (c - '0')) / 10) overflow = true;
    if (!overflow) value = value * 10 + (c - '0');
  }
  if (badByte >= 0) {
    ZPP_LOG(kWarn, "Expected an integer type, actual byte value='" + std::to_string(badByte) +
                       "' at byte offset:" + std::to_string(badPos));
    doc->lastError = kZppFailed;
    return 0;
  }
  if (overflow) {
    ZPP_LOG(kWarn, "integer out of range before byte offset:" + std::to_string(scan.pos()));
    doc->lastError = kZppFailed;
    return 0;
  }
  doc->lastError = 0;
  return value;
}

bool zpp_readRaw(ZPPDoc* doc, int64_t from, int64_t to, std::string& out) {
  out.clear();
  if (to < from || from < 0) return false;
  out.resize(static_cast<size_t>(to - from));
  zpp_seek(doc, from);
  int64_t done = 0;
  while (done < to - from) {
    const int64_t n = zpp_readBytes(doc, &out[static_cast<size_t>(done)], to - from - done);
    if (n <= 0) break;
    done += n;
  }
  if (done != to - from) {
    out.clear();
    return false;
  }
  return true;
}

int64_t zpp_strToIntBase(const std::string& text, int64_t base) {
  if (base < 2 || base > 16) return 0;
  int64_t value = 0;
  for (const char byte : text) {
    const auto c = static_cast<unsigned char>(byte);
    const int d = DigitValue(c);
    if (d >= base) break;
    if (__builtin_mul_overflow(value, base, &value) || __builtin_add_overflow(value, d, &value)) return kInt64Max;
  }
  return value;
}

std::string zpp_bytesToHex(const unsigned char* bytes, int64_t count, const std::string& separator) {
  std::string out;
  if (bytes == nullptr || count <= 0) return out;
  out.reserve(static_cast<size_t>(count) * (2 + separator.size()));
  for (int64_t i = 0; i < count; ++i) {
    out.push_back(hex::Digit(bytes[i] >> 4));
    out.push_back(hex::Digit(bytes[i]));
    out += separator;
  }
  return out;
}

uint64_t zpp_getBigEndian(const unsigned char* bytes, int64_t count) {
  uint64_t value = 0;
  if (bytes == nullptr || count <= 0 || count > 8) return 0;
  for (int64_t i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

bool zpp_parseUnsigned(const std::string& text, int64_t& value) {
  size_t i = 0, end = text.size();
  while (i < end && zpp_isWhite(static_cast<unsigned char>(text[i]))) ++i;
  while (end > i && zpp_isWhite(static_cast<unsigned char>(text[end - 1]))) --end;
  // Unsigned parsing refuses a sign; the value must still fit int64_t.
  const auto v = ParseInt<uint64_t>(std::string_view(text).substr(i, end - i));
  if (!v || !FitsIn<int64_t>(*v)) return false;
  value = static_cast<int64_t>(*v);
  return true;
}

std::string zpp_decodeName(const std::string& spelled) {
  std::string name;
  name.reserve(spelled.size());
  for (size_t i = 0; i < spelled.size(); ++i) {
    if (spelled[i] == '#' && i + 2 < spelled.size() && zpp_isHexDigit(static_cast<unsigned char>(spelled[i + 1])) &&
        zpp_isHexDigit(static_cast<unsigned char>(spelled[i + 2]))) {
      name.push_back(static_cast<char>(zpp_strToIntBase(spelled.substr(i + 1, 2), 16)));
      i += 2;
    } else {
      name.push_back(spelled[i]);
    }
  }
  return name;
}

}  // namespace zf::sdk
