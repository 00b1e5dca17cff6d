#include "zovabill/writer.h"

#include <sys/random.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

#include "zovabill/digest.h"
#include "zovabill/output.h"
#include "zovabill/pdf_log.h"
#include "zovabill/source.h"
#include "zovabill/tokenizer.h"

namespace zf::sdk {

namespace {

// Generations beyond this do not exist in PDF.
constexpr int64_t kMaxWrittenGeneration = 65535;

std::string Num(int64_t v) { return std::to_string(v); }

bool SameName(const std::string& key, const std::string& name) {
  return key == name || (key.find('#') != std::string::npos && zpp_decodeName(key) == name);
}

// Drops every entry of the name however its key was spelled.
void EraseEntry(ZppDict& dict, const std::string& name) {
  for (auto it = dict.begin(); it != dict.end();) {
    if (SameName(it->first, name))
      it = dict.erase(it);
    else
      ++it;
  }
}

void SetEntry(ZppDict& dict, const std::string& name, const std::string& value) {
  EraseEntry(dict, name);
  dict[name] = value;
}

const std::string* FindEntry(const ZppDict& dict, const std::string& name) {
  for (const auto& [key, value] : dict)
    if (SameName(key, name)) return &value;
  return nullptr;
}

std::string EntryLines(const ZppDict& dict) {
  std::string s;
  for (const auto& [key, value] : dict) {
    s += '/';
    s += key;
    s += ' ';
    s += value;
    s += '\n';
  }
  return s;
}

std::string DictText(const ZppDict& dict) { return "<<" + EntryLines(dict) + ">>"; }

// The Catalog; an AcroForm that lives inside it is written in place of its
// entry line.
std::string CatalogText(const ZPPDoc* doc, bool inlineAcroForm) {
  std::string s = "<<";
  for (const auto& [key, value] : doc->facts.catalog) {
    if (inlineAcroForm && SameName(key, "AcroForm")) {
      s += "/" + key + " <<" + EntryLines(doc->facts.acroForm) + ">>\n";
    } else {
      s += '/';
      s += key;
      s += ' ';
      s += value;
      s += '\n';
    }
  }
  return s + ">>";
}

std::string Padded(int64_t value, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*lld", digits, static_cast<long long>(value));
  return text;
}

// 32 random hex digits for the file identifier.
bool RandomHex(std::string& out) {
  unsigned char bytes[16];
  size_t done = 0;
  while (done < sizeof bytes) {
    const ssize_t n = getrandom(bytes + done, sizeof bytes - done, 0);
    if (n < 0) return false;
    done += static_cast<size_t>(n);
  }
  out = zpp_bytesToHex(bytes, sizeof bytes, "");
  return out.size() == 32;
}

// The first element of an /ID array as written: a hex or literal string.
std::string FirstIdElement(const std::string& raw) {
  size_t i = 0;
  const auto skip = [&] {
    while (i < raw.size() && zpp_isWhite(static_cast<unsigned char>(raw[i]))) ++i;
  };
  skip();
  if (i >= raw.size() || raw[i] != '[') return std::string();
  ++i;
  skip();
  if (i >= raw.size()) return std::string();
  const size_t start = i;
  if (raw[i] == '<') {
    const size_t end = raw.find('>', i);
    return end == std::string::npos ? std::string() : raw.substr(start, end - start + 1);
  }
  if (raw[i] != '(') return std::string();
  int depth = 0;
  for (; i < raw.size(); ++i) {
    if (raw[i] == '\\') {
      ++i;
    } else if (raw[i] == '(') {
      ++depth;
    } else if (raw[i] == ')' && --depth == 0) {
      return raw.substr(start, i - start + 1);
    }
  }
  return std::string();
}

int64_t ByteWidth(uint64_t value) {
  int64_t n = 0;
  for (; value != 0; value >>= 8) ++n;
  return n;
}

struct Row {
  int64_t num, offset, gen;
};

// Everything after the copied input, worked out before a byte is written.
struct Update {
  std::string head;  // pieces 1 to 4, up to "/Contents ("
  std::string tail;  // piece 6 and the section (classic) or the stream header
  std::vector<unsigned char> rows;
  std::string streamTail;  // after the rows of a cross-reference stream
};

int64_t BuildUpdate(ZPPDoc* doc, Update& u) {
  const int64_t base = doc->reader.input.size;
  const bool stream = doc->facts.isXrefStream != 0;
  ZppDict& sectionDict = stream ? doc->facts.xrefStreamDict : doc->facts.trailer;
  std::vector<Row> rows;
  u.head = "\n";
  // The key of an encrypted file's strings is derived from their object's
  // number and generation: a rewritten object keeps its generation there, or
  // its strings (a form's /DA, say) would no longer decrypt.
  const int64_t step = FindEntry(sectionDict, "Encrypt") != nullptr ? 0 : 1;
  if (doc->facts.appendOnly == 0) {
    if (doc->facts.catalogGen + step > kMaxWrittenGeneration || doc->facts.acroFormGen + step > kMaxWrittenGeneration) {
      ZPP_LOGP(kCrit, "ZPPHash", "generation of the Catalog or AcroForm cannot grow");
      return kZppFailed;
    }
    const bool inlineAcroForm = doc->facts.acroFormSeen != 0 && doc->facts.acroFormNum < 1;
    if (doc->facts.acroFormSeen == 0) {
      SetEntry(doc->facts.catalog, "AcroForm", "<</Fields [<<>>]/SigFlags 2>>");
    } else {
      // An unreadable value (an indirect one, say) counts as no flags.
      const int64_t flags = doc->facts.sigFlagsSeen != 0 && doc->facts.sigFlags > 0 ? doc->facts.sigFlags : 0;
      SetEntry(doc->facts.acroForm, "SigFlags", Num(flags | 2));
    }
    if (doc->facts.acroFormNum >= 1) {
      const int64_t gen = doc->facts.acroFormGen + step;
      rows.push_back({doc->facts.acroFormNum, base + static_cast<int64_t>(u.head.size()), gen});
      u.head +=
          Num(doc->facts.acroFormNum) + " " + Num(gen) + " obj\n" + DictText(doc->facts.acroForm) + "\nendobj\n\n";
      SetEntry(doc->facts.catalog, "AcroForm", Num(doc->facts.acroFormNum) + " " + Num(gen) + " R");
    }
    const int64_t gen = doc->facts.catalogGen + step;
    rows.push_back({doc->facts.catalogNum, base + static_cast<int64_t>(u.head.size()), gen});
    u.head +=
        Num(doc->facts.catalogNum) + " " + Num(gen) + " obj\n" + CatalogText(doc, inlineAcroForm) + "\nendobj\n\n";
    SetEntry(sectionDict, "Root", Num(doc->facts.catalogNum) + " " + Num(gen) + " R");
  }

  doc->facts.zbNum = std::max(doc->facts.size, doc->facts.maxObject + 1);
  if (doc->facts.zbNum < 1 || doc->facts.zbNum + 2 > kZppMaxObjectNumber) {
    ZPP_LOGP(kCrit, "ZPPHash", "no object number left for the ZovaBill object");
    return kZppFailed;
  }
  doc->facts.size = doc->facts.zbNum + (stream ? 2 : 1);
  SetEntry(sectionDict, "Size", Num(doc->facts.size));
  SetEntry(sectionDict, "ZovaBill", Num(doc->facts.zbNum) + " 0 R");
  rows.push_back({doc->facts.zbNum, base + static_cast<int64_t>(u.head.size()), 0});
  u.head += Num(doc->facts.zbNum) + " 0 obj\n<</Type /ZovaBill\n/Contents (";

  const std::string piece6 = ")\n>>\nendobj\n\n";
  const int64_t section =
      base + static_cast<int64_t>(u.head.size()) + doc->writer.zbdLength + static_cast<int64_t>(piece6.size());

  // The first /ID element stays: encrypted files derive their key from it.
  std::string first, second;
  if (const std::string* id = FindEntry(sectionDict, "ID")) first = FirstIdElement(*id);
  if (first.empty()) {
    if (!RandomHex(first)) return kZppFailed;
    first = "<" + first + ">";
  }
  if (!RandomHex(second)) return kZppFailed;
  SetEntry(sectionDict, "ID", "[ " + first + " <" + second + "> ]");
  SetEntry(sectionDict, "Prev", Num(doc->facts.startxref));

  if (!stream) {
    std::string s = "xref\n0 1 \n0000000000 65535 f \n";
    for (const Row& r : rows) s += Num(r.num) + " 1 \n" + Padded(r.offset, 10) + " " + Padded(r.gen, 5) + " n \n";
    s += "trailer\n<<" + EntryLines(doc->facts.trailer) + ">>\n";
    s += "startxref\n" + Num(section) + "\n%%EOF\n";
    u.tail = piece6 + s;
    return 0;
  }

  rows.push_back({doc->facts.zbNum + 1, section, 0});
  // Every width comes from the values the rows hold.
  int64_t maxOffset = 0, maxGen = 0;
  for (const Row& r : rows) {
    maxOffset = std::max(maxOffset, r.offset);
    maxGen = std::max(maxGen, r.gen);
  }
  doc->facts.w1 = 1;
  doc->facts.w2 = std::max<int64_t>(1, ByteWidth(static_cast<uint64_t>(maxOffset)));
  doc->facts.w3 = std::max<int64_t>(1, ByteWidth(static_cast<uint64_t>(maxGen)));
  const int64_t rowLength = doc->facts.w1 + doc->facts.w2 + doc->facts.w3;
  u.rows.assign(static_cast<size_t>(rowLength) * rows.size(), 0);
  std::string index = "[";
  for (size_t i = 0; i < rows.size(); ++i) {
    unsigned char* row = u.rows.data() + i * static_cast<size_t>(rowLength);
    zpp_putBigEndian(1, row, doc->facts.w1);
    zpp_putBigEndian(static_cast<uint64_t>(rows[i].offset), row + doc->facts.w1, doc->facts.w2);
    zpp_putBigEndian(static_cast<uint64_t>(rows[i].gen), row + doc->facts.w1 + doc->facts.w2, doc->facts.w3);
    index += Num(rows[i].num) + " 1 ";
  }
  index += "]";
  SetEntry(doc->facts.xrefStreamDict, "Index", index);
  SetEntry(doc->facts.xrefStreamDict, "W",
           "[" + Num(doc->facts.w1) + " " + Num(doc->facts.w2) + " " + Num(doc->facts.w3) + "]");
  SetEntry(doc->facts.xrefStreamDict, "Length", Num(static_cast<int64_t>(u.rows.size())));
  EraseEntry(doc->facts.xrefStreamDict, "Filter");
  EraseEntry(doc->facts.xrefStreamDict, "DecodeParms");
  u.tail = piece6 + Num(doc->facts.zbNum + 1) + " 0 obj\n<<" + EntryLines(doc->facts.xrefStreamDict) + ">>\nstream\n";
  u.streamTail = "\nendstream\nendobj\nstartxref\n" + Num(section) + "\n%%EOF\n";
  return 0;
}

void Digest(ZPPDoc* doc, const void* bytes, size_t count) {
  if (count > 0) doc->parser->digestUpdate(doc->writer.digestHandle, bytes, static_cast<int64_t>(count));
}

}  // namespace

uint8_t ZPPHash(ZPPDoc* doc) {
  if (doc == nullptr) return kZppMissing;
  ZPP_LOG(kFlow, "start");
  if (doc->parsed == 0) return kZppFailed;
  if (doc->facts.zbdPresent != 0) return 78;
  if (doc->writer.zbdLength <= 0) {
    ZPP_LOG(kCrit, "ZovaBill Digest Length must be set before the document can be hashed");
    return kZppFailed;
  }
  // The digest is finished once per document.
  if (doc->writer.hashed != 0 || doc->facts.zbdRead != 0 || doc->writer.digestHandle == 0) return kZppFailed;

  Update u;
  if (BuildUpdate(doc, u) != 0) return kZppFailed;

  doc->reader.current = &doc->reader.input;
  zpp_seek(doc, 0);
  if (zpp_writeInToOut(doc, doc->reader.input.size, 0) != 0) return kZppFailed;
  zpp_hashString(doc, u.head);
  if (zpp_writeString(doc, u.head, 1) != 0) return kZppFailed;
  zpp_hashString(doc, u.tail);
  Digest(doc, u.rows.data(), u.rows.size());
  zpp_hashString(doc, u.streamTail);

  doc->writer.tail = std::move(u.tail);
  doc->writer.rowBufferLength = static_cast<int64_t>(u.rows.size());
  doc->writer.rowBuffer.reset();
  if (!u.rows.empty()) {
    doc->writer.rowBuffer.reset(new (std::nothrow) unsigned char[u.rows.size()]);
    if (!doc->writer.rowBuffer) return kZppNoMemory;
    std::copy(u.rows.begin(), u.rows.end(), doc->writer.rowBuffer.get());
  }
  doc->writer.streamTail = std::move(u.streamTail);

  doc->writer.digestText = doc->parser->digestFinish(doc->writer.digestHandle);
  doc->writer.digestHandle = 0;
  if (doc->writer.digestText.empty()) {
    ZPP_LOG(kCrit, "the document digest could not be finished");
    return kZppFailed;
  }
  doc->writer.hashed = 1;
  return 0;
}

uint8_t ZPPWriteZBD(ZPPDoc* doc, const std::string& zbd) {
  if (doc == nullptr) return kZppMissing;
  ZPP_LOG(kFlow, "start");
  if (static_cast<int64_t>(zbd.size()) != doc->writer.zbdLength) {
    ZPP_LOG(kCrit, "ZovaBill Digest length of " + Num(static_cast<int64_t>(zbd.size())) +
                       " differs from previously provided length of " + Num(doc->writer.zbdLength));
    return kZppNoCallbacks;
  }
  if (doc->writer.hashed == 0) return kZppFailed;
  if (zpp_writeString(doc, zbd, 1) != 0 || zpp_writeString(doc, doc->writer.tail, 1) != 0 ||
      zpp_writeBytes(doc, doc->writer.rowBuffer.get(), doc->writer.rowBufferLength) != 0 ||
      zpp_writeString(doc, doc->writer.streamTail, 1) != 0)
    return kZppFailed;
  return 0;
}

void zpp_putBigEndian(uint64_t value, unsigned char* destination, int64_t count) {
  for (int64_t i = count - 1; i >= 0; --i) {
    destination[i] = static_cast<unsigned char>(value & 0xFF);
    value >>= 8;
  }
}

}  // namespace zf::sdk
