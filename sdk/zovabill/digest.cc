#include "zovabill/digest.h"

#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include "common/hex_codec.h"
#include "zovabill/output.h"
#include "zovabill/pdf_log.h"
#include "zovabill/source.h"
#include "zovabill/tokenizer.h"

namespace zf::sdk {

namespace {

const std::string* Entry(const ZppDict& dict, const std::string& name) {
  auto it = dict.find(name);
  if (it != dict.end()) return &it->second;
  // Keys are kept as written; one spelled with "#xx" escapes is the same name.
  for (const auto& [key, value] : dict)
    if (key.find('#') != std::string::npos && zpp_decodeName(key) == name) return &value;
  return nullptr;
}

bool Contains(const ZppRegex& re, const std::string& text) {
  int ov[3];
  return re && pcre_exec(re.code, re.extra, text.data(), static_cast<int>(text.size()), 0, 0, ov, 3) >= 0;
}

// Feeds [from, from + count) of the input to the digest.
int64_t DigestRange(ZPPDoc* doc, int64_t from, int64_t count) {
  zpp_seek(doc, from);
  return zpp_writeInToOut(doc, count, 1);
}

uint8_t ReadBlock(ZPPDoc* doc) {
  const std::string* type = Entry(doc->facts.zbObject, "Type");
  const std::string typeText = type != nullptr ? *type : std::string();
  if (!Contains(doc->parser->zbTypeRegex, typeText)) {
    ZPP_LOGP(kVerb, "ZPPParseZBD", "object type is not /ZovaBill but [" + typeText + "]");
    return ZBD_CORRUPT;
  }
  const std::string* contents = Entry(doc->facts.zbObject, "Contents");
  if (contents == nullptr || contents->empty()) return ZBD_CORRUPT;
  // The digest leaves out exactly the text between the parentheses of a
  // literal string in the file; anything else cannot be hashed that way.
  const std::string& raw = *contents;
  const int64_t pos = doc->facts.contentsPos, length = doc->facts.contentsLength;
  if (raw.size() < 2 || raw.front() != '(' || raw.back() != ')' || doc->facts.contentsInFile == 0 || pos < 0 ||
      length != static_cast<int64_t>(raw.size()) || pos + length > doc->reader.input.size) {
    ZPP_LOGP(kWarn, "ZPPParseZBD", "/Contents of the ZovaBill object is no literal string in the file");
    return ZBD_CORRUPT;
  }
  doc->reader.current = &doc->reader.input;
  const int64_t after = pos + length - 1;
  int64_t rc = DigestRange(doc, 0, pos + 1);
  if (rc == 0) rc = DigestRange(doc, after, doc->reader.input.size - after);
  if (rc != 0 || doc->writer.digestHandle == 0) {
    doc->lastError = kZppFailed;
    return ZBD_CORRUPT;
  }
  doc->writer.digestText = doc->parser->digestFinish(doc->writer.digestHandle);
  doc->writer.digestHandle = 0;
  if (doc->writer.digestText.empty()) {
    doc->lastError = kZppFailed;
    return ZBD_CORRUPT;
  }
  doc->facts.zbd = raw.substr(1, raw.size() - 2);
  doc->facts.zbdRead = 1;
  return ZBD_VALID;
}

// SHA-1 (FIPS 180-4) for the default digest slots.
class Sha1 {
 public:
  void update(const unsigned char* p, size_t n) {
    total_ += n;
    while (n > 0) {
      const size_t take = std::min(n, sizeof block_ - used_);
      std::memcpy(block_ + used_, p, take);
      used_ += take;
      p += take;
      n -= take;
      if (used_ == sizeof block_) {
        compress();
        used_ = 0;
      }
    }
  }
  std::string finishHex() {
    const uint64_t bits = total_ * 8;
    const unsigned char pad = 0x80;
    update(&pad, 1);
    const unsigned char zero = 0;
    while (used_ != 56) update(&zero, 1);
    unsigned char length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    update(length, 8);
    std::string out;
    for (uint32_t word : h_)
      for (int shift = 28; shift >= 0; shift -= 4) out.push_back(hex::Digit(word >> shift));
    return out;
  }

 private:
  static uint32_t Rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }
  void compress() {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i)
      w[i] = uint32_t(block_[4 * i]) << 24 | uint32_t(block_[4 * i + 1]) << 16 | uint32_t(block_[4 * i + 2]) << 8 |
             uint32_t(block_[4 * i + 3]);
    for (int i = 16; i < 80; ++i) w[i] = Rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
    for (int i = 0; i < 80; ++i) {
      uint32_t f, k;
      if (i < 20)
        f = (b & c) | (~b & d), k = 0x5A827999;
      else if (i < 40)
        f = b ^ c ^ d, k = 0x6ED9EBA1;
      else if (i < 60)
        f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
      else
        f = b ^ c ^ d, k = 0xCA62C1D6;
      const uint32_t t = Rol(a, 5) + f + e + k + w[i];
      e = d, d = c, c = Rol(b, 30), b = a, a = t;
    }
    h_[0] += a, h_[1] += b, h_[2] += c, h_[3] += d, h_[4] += e;
  }

  uint32_t h_[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  unsigned char block_[64] = {};
  size_t used_ = 0;
  uint64_t total_ = 0;
};

// Handles of the default digest that are alive, so a stale one is refused.
std::mutex& LiveMutex() {
  static std::mutex m;
  return m;
}
std::unordered_set<Sha1*>& Live() {
  static std::unordered_set<Sha1*> live;
  return live;
}
Sha1* TakeLive(int64_t handle, bool release) {
  auto* p = reinterpret_cast<Sha1*>(static_cast<intptr_t>(handle));
  std::lock_guard<std::mutex> lock(LiveMutex());
  auto it = Live().find(p);
  if (it == Live().end()) return nullptr;
  if (release) Live().erase(it);
  return p;
}

}  // namespace

uint8_t ZPPParseZBD(ZPPDoc* doc) {
  if (doc == nullptr) return ZBD_NONE;
  if (doc->parsed == 0) {
    doc->lastError = kZppFailed;
    return ZBD_NONE;
  }
  ZPP_LOG(kFlow, "start");
  doc->lastError = 0;
  uint8_t status = ZBD_NONE;
  if (doc->facts.zbdRead != 0)
    status = ZBD_VALID;  // the digest is finished once
  else if (doc->facts.zbdPresent != 0)
    status = ReadBlock(doc);
  ZPP_LOG(kVerb, std::string("verification status: ") + zpp_statusText(status) + " ZovaBill document");
  return status;
}

std::string ZPPGetHash(ZPPDoc* doc) {
  if (doc == nullptr) return std::string();
  if ((doc->facts.zbdRead != 0 || doc->writer.hashed != 0) && !doc->writer.digestText.empty())
    return doc->writer.digestText;
  doc->lastError = kZppFailed;
  return std::string();
}

std::string ZPPGetZBD(ZPPDoc* doc) {
  if (doc == nullptr) return std::string();
  if (doc->facts.zbdRead == 0) {
    doc->lastError = kZppFailed;
    return std::string();
  }
  doc->lastError = 0;
  return doc->facts.zbd;
}

const char* zpp_statusText(int64_t code) {
  switch (code) {
    case ZBD_NONE: return "no";
    case ZBD_CORRUPT: return "corrupt";
    case ZBD_INVALID: return "invalid";
    case ZBD_VALID: return "valid";
    default: return "invalid ZovaBill document code";
  }
}

void ZPPSetDigestLength(ZPPDoc* doc, int64_t length) {
  if (doc != nullptr) doc->writer.zbdLength = length;
}

void zpp_hashString(ZPPDoc* doc, const std::string& text) {
  if (doc == nullptr || doc->writer.digestHandle == 0 || text.empty()) return;
  doc->parser->digestUpdate(doc->writer.digestHandle, text.data(), static_cast<int64_t>(text.size()));
}

int64_t zpp_defaultDigestStart(int64_t /*ignored*/) {
  auto* p = new (std::nothrow) Sha1;
  if (p == nullptr) return 0;
  std::lock_guard<std::mutex> lock(LiveMutex());
  Live().insert(p);
  return reinterpret_cast<intptr_t>(p);
}

int64_t zpp_defaultDigestUpdate(int64_t handle, const void* bytes, int64_t count) {
  Sha1* p = TakeLive(handle, false);
  if (p == nullptr || count < 0 || (count > 0 && bytes == nullptr)) return 0;
  p->update(static_cast<const unsigned char*>(bytes), static_cast<size_t>(count));
  return 1;
}

std::string zpp_defaultDigestFinish(int64_t handle) {
  Sha1* p = TakeLive(handle, true);
  if (p == nullptr) return std::string();
  std::string hex = p->finishHex();
  delete p;
  return hex;
}

}  // namespace zf::sdk
