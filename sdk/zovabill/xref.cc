#include "zovabill/xref.h"

#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

#include "zovabill/objects.h"
#include "zovabill/parser.h"
#include "zovabill/pdf_log.h"
#include "zovabill/source.h"
#include "zovabill/tokenizer.h"

namespace zf::sdk {

namespace {

std::string ByteText(int c) { return c < 0 ? std::string() : std::string(1, static_cast<char>(c)); }
std::string Pos(ZPPDoc* doc) { return std::to_string(zpp_tell(doc)); }

// Every match of the pattern in text; the first one is kept in `match`.
int CountMatches(const ZppRegex& re, const std::string& text, std::string* match) {
  int count = 0, start = 0;
  const int length = static_cast<int>(text.size());
  int ov[30];
  while (start <= length) {
    const int rc = pcre_exec(re.code, re.extra, text.data(), length, start, 0, ov, 30);
    if (rc < 0) break;
    if (count++ == 0 && match != nullptr) match->assign(text, static_cast<size_t>(ov[0]), static_cast<size_t>(ov[1] - ov[0]));
    start = ov[1] > ov[0] ? ov[1] : ov[0] + 1;
  }
  return count;
}

bool Matches(const ZppRegex& re, const char* text, size_t length, int* matchStart) {
  int ov[3];
  if (pcre_exec(re.code, re.extra, text, static_cast<int>(length), 0, 0, ov, 3) < 0) return false;
  *matchStart = ov[0];
  return true;
}

std::vector<std::string> Fields(const std::string& text) {
  std::vector<std::string> fields;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (zpp_isWhite(static_cast<unsigned char>(text[i])) || text[i] == '[' || text[i] == ']'))
      ++i;
    const size_t start = i;
    while (i < text.size() && !zpp_isWhite(static_cast<unsigned char>(text[i])) && text[i] != '[' && text[i] != ']')
      ++i;
    if (i > start) fields.push_back(text.substr(start, i - start));
  }
  return fields;
}

const std::string* Lookup(const ZppDict& dict, const char* key) {
  auto it = dict.find(key);
  return it == dict.end() ? nullptr : &it->second;
}

// Rows one document may list: the PDF limit of objects, and no more than one
// per byte of the file (or 2^20 for smaller files).
int64_t RowLimit(const ZPPDoc* doc) {
  return std::min(kZppMaxRows, std::max(int64_t{1} << 20, doc->reader.input.size));
}

// Room ahead for the rows of a subsection, never more than the limit allows.
void PrepareRows(ZPPDoc* doc, int64_t start, int64_t count) {
  const int64_t room = RowLimit(doc) - static_cast<int64_t>(doc->facts.xref.size()) + 1;
  doc->facts.xref.prepare(start, std::min(count, std::max<int64_t>(room, 0)));
}

// A row for the number unless a newer section gave one; null (logged) past
// the limit.
std::pair<ZPPXrefEntry*, bool> InsertRow(ZPPDoc* doc, int64_t num, const char* proc) {
  auto row = doc->facts.xref.insert(num);
  const int64_t limit = RowLimit(doc);
  if (row.second && static_cast<int64_t>(doc->facts.xref.size()) > limit) {
    ZPP_LOGP(kWarn, proc, "more than " + std::to_string(limit) + " cross-reference rows");
    return {nullptr, false};
  }
  return row;
}

// The mark of a free row that the table of the section being read gave.
uint16_t FreeMark(const ZPPDoc* doc) {
  return doc->reader.section < 0xFFFF ? static_cast<uint16_t>(doc->reader.section + 1) : 0;
}

// A table row: free rows are marked, so that the section's own /XRefStm
// stream may fill them.
void SetTableRow(ZPPDoc* doc, ZPPXrefEntry* entry, int64_t gen, bool inUse, int64_t offset) {
  entry->gen = static_cast<int32_t>(gen);
  entry->offset = inUse ? offset : 0;
  entry->freeInTable = inUse ? 0 : FreeMark(doc);
}

// A stream row for the number: a new row, or, in a hybrid section, a row
// that the section's own table left free (its objects in object streams are
// free to readers of the table alone). Null past the row limit.
ZPPXrefEntry* StreamRow(ZPPDoc* doc, int64_t num, bool* take) {
  auto [entry, isNew] = InsertRow(doc, num, "zpp_ParseXrefStream");
  *take = entry != nullptr &&
          (isNew || (doc->reader.hybridStream != 0 && entry->freeInTable != 0 && entry->freeInTable == FreeMark(doc)));
  if (*take && !isNew) *entry = ZPPXrefEntry();
  return entry;
}

// Rows in the exact 20-byte form ("0000001234 00000 n" and a two-byte line
// end), read in blocks from the number num up to end. Each is taken as the
// line-by-line reading below would take it; the first row in any other form
// is left to that reading. The rows taken, or -1 past the row limit.
int64_t StrictRows(ZPPDoc* doc, int64_t num, int64_t end) {
  constexpr int64_t kRow = 20, kBlockRows = 1024;
  char block[kRow * kBlockRows];
  int64_t taken = 0;
  for (;;) {
    const int64_t want = std::min(end - num - taken, kBlockRows);
    if (want <= 0) break;
    const int64_t at = zpp_tell(doc);
    const int64_t got = zpp_readBytes(doc, block, want * kRow) / kRow;
    int64_t i = 0;
    for (; i < got; ++i) {
      const char* r = block + i * kRow;
      bool strict = (r[17] == 'n' || r[17] == 'f') && r[10] == ' ' && r[16] == ' ' &&
                    ((r[18] == ' ' && zpp_isEOL(r[19])) || (r[18] == '\r' && r[19] == '\n'));
      int64_t offset = 0, gen = 0;
      for (int k = 0; strict && k < 10; ++k) {
        strict = zpp_isDigit(r[k]);
        offset = offset * 10 + (r[k] - '0');
      }
      for (int k = 11; strict && k < 16; ++k) {
        strict = zpp_isDigit(r[k]);
        gen = gen * 10 + (r[k] - '0');
      }
      if (!strict) break;
      const int64_t n = num + taken + i;
      auto [entry, isNew] = InsertRow(doc, n, "zpp_ParseXrefTable");
      if (entry == nullptr) return -1;
      if (isNew) SetTableRow(doc, entry, gen, r[17] == 'n', offset);
      ZPP_LOG(kVerb, "got [" + XrefKey{n, gen}.text() + "] at offset " + std::to_string(offset));
      if (n > doc->facts.maxObject) doc->facts.maxObject = n;
    }
    taken += i;
    zpp_seek(doc, at + i * kRow);
    if (i < want) break;
  }
  if (taken > 0) zpp_skipWhitespace(doc);
  return taken;
}

// Reads the Catalog and the data-block object once every section is loaded.
int64_t ResolveCaptured(ZPPDoc* doc, bool classic) {
  const char* proc = classic ? "zpp_parseDictionary" : "zpp_ParseXrefDict";
  int64_t result = 0;
  if (doc->facts.catalog.empty()) {
    ZPP_LOGP(kVerb, proc, "taking second shot at parsing the Catalog");
    doc->reader.context = kCtxCatalog;
    doc->reader.capture = 1;
    const int64_t rc = zpp_parseReference(doc, "Catalog", doc->facts.catalogNum, doc->facts.catalogGen, 1);
    doc->reader.context = kCtxTrailer;
    doc->reader.capture = 0;
    if (rc != 0) {
      ZPP_LOGP(kWarn, proc, "failed parsing the Catalog the second time");
      result = rc;
    }
  }
  if (doc->facts.zbNum >= 1 && doc->facts.zbObject.empty()) {
    ZPP_LOGP(kVerb, proc, "taking second shot at parsing Zovabill");
    doc->reader.context = kCtxZovaBill;
    doc->reader.capture = 1;
    const int64_t rc = zpp_parseReference(doc, "ZovaBill", doc->facts.zbNum, doc->facts.zbGen, 1);
    doc->reader.context = kCtxTrailer;
    doc->reader.capture = 0;
    if (rc != 0) {
      ZPP_LOGP(kWarn, proc, "failed parsing Zovabill the second time");
      // A Catalog that could not be read stays the reason.
      if (result == 0) result = rc;
    }
  }
  return result;
}

// The cross-reference stream that a classic section's trailer names with
// /XRefStm (a hybrid-reference file): its rows are part of the section, for
// the objects the table leaves free. The table's trailer stays the section's
// dictionary (its /Prev and /Root count), and the writer keeps the newest
// section's kind. A stream that cannot be read adds nothing.
void ReadHybridStream(ZPPDoc* doc) {
  const std::string* text = Lookup(doc->facts.trailer, "XRefStm");
  if (text == nullptr) return;
  int64_t offset = 0;
  if (!zpp_parseUnsigned(*text, offset) || offset >= doc->reader.input.size) {
    ZPP_LOG(kWarn, "invalid /XRefStm value [" + *text + "]; its rows are not read");
    return;
  }
  ZPP_LOG(kVerb, "reading the cross-reference stream at offset " + std::to_string(offset) + " of a hybrid section");
  ZppDict sectionStreamDict;
  sectionStreamDict.swap(doc->facts.xrefStreamDict);
  const int64_t w[3] = {doc->facts.w1, doc->facts.w2, doc->facts.w3};
  const int64_t rootSection = doc->reader.rootSection, zbSection = doc->reader.zbSection,
                zbdPresent = doc->facts.zbdPresent;
  const int64_t position = zpp_tell(doc);
  // Its dictionary names no Catalog and no data block of the section.
  doc->reader.rootSection = doc->reader.zbSection = INT64_MAX;
  doc->reader.hybridStream = 1;
  zpp_seek(doc, offset);
  const int64_t rc = zpp_ParseXrefDict(doc);
  doc->reader.hybridStream = 0;
  doc->reader.rootSection = rootSection, doc->reader.zbSection = zbSection, doc->facts.zbdPresent = zbdPresent;
  doc->facts.w1 = w[0], doc->facts.w2 = w[1], doc->facts.w3 = w[2];
  doc->facts.xrefStreamDict.swap(sectionStreamDict);
  doc->reader.context = kCtxTrailer;
  doc->lastError = 0;
  zpp_seek(doc, position);
  if (rc != 0)
    ZPP_LOG(kWarn, "the cross-reference stream at offset " + std::to_string(offset) +
                       " could not be read: " + std::to_string(rc));
}

// Walks the sections from the newest along /Prev. Each section is read once;
// an offset met again is a loop.
int64_t ReadXrefChain(ZPPDoc* doc) {
  std::unordered_set<int64_t> visited;
  int64_t offset = doc->facts.startxref;
  bool newestClassic = true;
  int64_t w[3] = {0, 0, 0};
  for (int64_t section = 0;; ++section) {
    doc->reader.section = section;
    if (offset < 0 || offset >= doc->reader.input.size) {
      ZPP_LOGP(kWarn, "zpp_Parsetail", "xref offset " + std::to_string(offset) + " lies outside the file");
      return kZppFailed;
    }
    if (!visited.insert(offset).second) {
      ZPP_LOGP(kWarn, "zpp_Parsetail",
               "xref section at offset " + std::to_string(offset) + " met twice: the /Prev chain loops");
      return kZppFailed;
    }
    doc->reader.position = offset;
    zpp_seek(doc, offset);
    const std::string token = zpp_readToken(doc);
    ZPP_LOGP(kVerb, "zpp_Parsetail", "xref string [" + token + "]");

    // An older section's dictionary is read into empty maps; the newest
    // section's entries stay.
    ZppDict newerTrailer, newerStream;
    if (section > 0) {
      newerTrailer.swap(doc->facts.trailer);
      newerStream.swap(doc->facts.xrefStreamDict);
    }
    const bool classic = token == "xref";
    int64_t rc;
    if (classic) {
      rc = zpp_ParseXrefTable(doc);
      if (rc == 0) rc = zpp_Parsetrailer(doc);
      if (rc == 0) ReadHybridStream(doc);
    } else {
      zpp_seek(doc, offset);
      rc = zpp_ParseXrefDict(doc);
    }
    const ZppDict& read = classic ? doc->facts.trailer : doc->facts.xrefStreamDict;
    std::string prev;
    const bool hasPrev = read.count("Prev") != 0;
    if (hasPrev) prev = read.at("Prev");
    if (section == 0) {
      newestClassic = classic;
      if (!classic && rc == 0) doc->facts.isXrefStream = 1;
      w[0] = doc->facts.w1, w[1] = doc->facts.w2, w[2] = doc->facts.w3;
    } else {
      ZppDict& newest = newestClassic ? newerTrailer : newerStream;
      const std::string* root = Lookup(read, "Root");
      if (root != nullptr && newest.count("Root") == 0) newest["Root"] = *root;
      doc->facts.trailer.swap(newerTrailer);
      doc->facts.xrefStreamDict.swap(newerStream);
    }
    if (rc != 0) return rc;
    if (!hasPrev) break;
    if (!zpp_parseUnsigned(prev, offset)) {
      ZPP_LOGP(kWarn, "zpp_Parsetail", "invalid /Prev value [" + prev + "]");
      return kZppFailed;
    }
  }
  // The writer continues the newest section's kind and widths.
  doc->facts.w1 = w[0], doc->facts.w2 = w[1], doc->facts.w3 = w[2];
  doc->reader.section = 0;
  return ResolveCaptured(doc, newestClassic);
}

}  // namespace

int64_t zpp_Parsetail(ZPPDoc* doc) {
  ZPP_LOG(kFlow, "start");
  doc->reader.current = &doc->reader.input;
  const int64_t size = doc->reader.input.size;
  std::string window, match;
  bool found = false;
  for (int64_t length = 17; length <= 40 && length <= size; ++length) {
    if (!zpp_readRaw(doc, size - length, size, window)) break;
    if (CountMatches(doc->parser->tailRegex, window, &match) == 1) {
      found = true;
      break;
    }
  }
  if (!found) {
    ZPP_LOG(kWarn, "file has invalid trailer section");
    return kZppFailed;
  }
  std::string digits;
  int64_t value = 0;
  if (CountMatches(doc->parser->integerRegex, match, &digits) != 1 || !zpp_parseUnsigned(digits, value)) {
    ZPP_LOG(kWarn, "xref offset not found");
    return kZppFailed;
  }
  doc->facts.startxref = value;
  ZPP_LOG(kVerb, "xref is at offset " + std::to_string(value));
  return ReadXrefChain(doc);
}

int64_t zpp_Parsetrailer(ZPPDoc* doc) {
  ZPP_LOG(kFlow, "start");
  const int c = zpp_peekByte(doc);
  if (c != 't') {
    ZPP_LOG(kWarn, "trailer doesn't start with t but " + ByteText(c) + " at offset " + Pos(doc));
    return kZppFailed;
  }
  const int64_t at = zpp_tell(doc);
  if (doc->reader.section == 0) doc->facts.trailerPos = at;
  const std::string token = zpp_readToken(doc);
  if (token != "trailer") {
    zpp_seek(doc, at);
    ZPP_LOG(kWarn, "found " + token + " instead of trailer token at offset " + std::to_string(at));
    return kZppFailed;
  }
  zpp_skipWhitespace(doc);
  doc->reader.context = kCtxTrailer;
  const int64_t rc = zpp_parseDictionary(doc, "trailer");
  if (rc == 0) zpp_skipWhitespace(doc);
  return rc;
}

int64_t zpp_ParseXrefTable(ZPPDoc* doc) {
  if (doc->ready == 0) return kZppFailed;
  ZPP_LOG(kFlow, "start");
  const ZppRegex& entryRegex = doc->parser->xrefEntryRegex;
  std::string line;
  for (;;) {
    const int64_t start = zpp_readNextInt(doc);
    if (doc->lastError != 0) {
      ZPP_LOG(kWarn, "xref section lacks start index");
      return kZppFailed;
    }
    const int64_t count = zpp_readNextInt(doc);
    if (doc->lastError != 0) {
      ZPP_LOG(kWarn, "xref section lacks start count after start index");
      return kZppFailed;
    }
    if (start > kZppMaxObjectNumber || count > kZppMaxObjectNumber - start + 1) {
      ZPP_LOG(kWarn,
              "xref subsection " + std::to_string(start) + " " + std::to_string(count) + " names objects out of range");
      return kZppFailed;
    }
    zpp_skipWhitespace(doc);
    // Each row takes at least 19 bytes: room for more than the rest of the
    // file can hold is not made.
    const int64_t fit = (doc->reader.current->size - zpp_tell(doc)) / 19 + 1;
    PrepareRows(doc, start, count < fit ? count : fit);
    for (int64_t num = start; num < start + count; ++num) {
      const int64_t fast = StrictRows(doc, num, start + count);
      if (fast < 0) return kZppFailed;
      num += fast;
      if (num >= start + count) break;
      if (zpp_isEOF(doc)) {
        ZPP_LOG(kWarn, "premature End of file");
        return kZppFailed;
      }
      const int c = zpp_peekByte(doc);
      if (zpp_isDelimiter(c)) {
        ZPP_LOG(kWarn, "nonsense character at byte: " + Pos(doc));
        return kZppFailed;
      }
      if (c == 't') {
        ZPP_LOG(kWarn, "premature trailer section at byte: " + Pos(doc));
        return kZppFailed;
      }
      zpp_readLineInto(doc, line);
      if (doc->lastError != 0) return kZppFailed;
      int at = 0;
      if (!Matches(entryRegex, line.data(), line.size(), &at)) {
        ZPP_LOG(kWarn, "invalid xref line: " + line);
        return kZppFailed;
      }
      // Offset and generation are the line's first two space-separated
      // fields; the letter sits where the pattern matched.
      const size_t space1 = line.find(' ');
      const size_t space2 = line.find(' ', space1 + 1);
      const int64_t offset = zpp_strToIntBase(line.substr(0, space1), 10);
      const int64_t gen = zpp_strToIntBase(line.substr(space1 + 1, space2 - space1 - 1), 10);
      if (gen > kZppMaxGeneration) {
        ZPP_LOG(kWarn, "invalid xref line: " + line);
        return kZppFailed;
      }
      const bool inUse = line[static_cast<size_t>(at) + 17] == 'n';
      // A newer section's row for the number stays, a free row included.
      auto [entry, isNew] = InsertRow(doc, num, "zpp_ParseXrefTable");
      if (entry == nullptr) return kZppFailed;
      if (isNew) SetTableRow(doc, entry, gen, inUse, offset);
      ZPP_LOG(kVerb, "got [" + XrefKey{num, gen}.text() + "] at offset " + std::to_string(offset));
      if (num > doc->facts.maxObject) doc->facts.maxObject = num;
      zpp_skipWhitespace(doc);
    }
    const int c = zpp_peekByte(doc);
    if (c == 't') return 0;
    if (!zpp_isDigit(c)) {
      ZPP_LOG(kWarn, "xref should be followed by trailer but got: " + ByteText(c) + " at offset: " + Pos(doc));
      return kZppFailed;
    }
    zpp_skipWhitespace(doc);
  }
}

int64_t zpp_ParseXrefDict(ZPPDoc* doc) {
  const int64_t number = zpp_readNextInt(doc);
  if (doc->lastError != 0) {
    ZPP_LOG(kWarn, "failed reading idx for cross reference stream: " + std::to_string(doc->lastError));
    return doc->lastError;
  }
  const int64_t generation = zpp_readNextInt(doc);
  if (doc->lastError != 0) {
    ZPP_LOG(kWarn, "failed reading rev for cross reference stream: " + std::to_string(doc->lastError));
    return doc->lastError;
  }
  if (zpp_readToken(doc) != "obj") {
    ZPP_LOG(kWarn, "failed reading obj for cross reference stream: " + Pos(doc));
    return kZppFailed;
  }
  zpp_skipWhitespace(doc);
  doc->reader.context = kCtxXrefStream;
  const XrefKey savedKey = doc->reader.currentKey;
  doc->reader.currentKey = XrefKey{number, generation};
  doc->reader.decodedReady = 0;
  int64_t rc = zpp_parseDictionary(doc, "XRef");
  std::vector<unsigned char> data;
  const bool haveData = rc == 0 && doc->reader.decodedReady != 0;
  if (haveData) data.swap(doc->reader.decoded);
  doc->reader.decodedReady = 0;
  doc->reader.decoded.clear();
  doc->reader.currentKey = savedKey;
  if (rc != 0) return rc;

  std::string index;
  if (const std::string* text = Lookup(doc->facts.xrefStreamDict, "Index")) {
    index = *text;
  } else {
    const std::string* size = Lookup(doc->facts.xrefStreamDict, "Size");
    index = "0 " + (size != nullptr ? *size : std::string());
  }
  const std::string* wText = Lookup(doc->facts.xrefStreamDict, "W");
  const std::vector<std::string> widths = Fields(wText != nullptr ? *wText : std::string());
  int64_t w[3] = {-1, -1, -1};
  for (size_t i = 0; i < 3 && i < widths.size(); ++i) {
    if (!zpp_parseUnsigned(widths[i], w[i]) || w[i] > 8) w[i] = -1;
  }
  if (w[0] < 0 || w[1] < 0 || w[2] < 0 || w[0] + w[1] + w[2] == 0) {
    ZPP_LOG(kWarn, "invalid /W [" + (wText != nullptr ? *wText : std::string()) + "] for cross reference stream " +
                       XrefKey{number, generation}.text());
    return kZppFailed;
  }
  doc->facts.w1 = w[0], doc->facts.w2 = w[1], doc->facts.w3 = w[2];
  return zpp_ParseXrefStream(doc, haveData ? data.data() : nullptr, static_cast<int64_t>(data.size()), index);
}

int64_t zpp_ParseXrefStream(ZPPDoc* doc, const unsigned char* data, int64_t length, const std::string& index) {
  if (doc == nullptr || data == nullptr) return kZppMissing;
  const std::vector<std::string> fields = Fields(index);
  const int64_t rowLength = doc->facts.w1 + doc->facts.w2 + doc->facts.w3;
  if (doc->facts.w1 < 0 || doc->facts.w2 < 0 || doc->facts.w3 < 0 || doc->facts.w1 > 8 || doc->facts.w2 > 8 ||
      doc->facts.w3 > 8 || rowLength < 1)
    return kZppFailed;
  int64_t pos = 0;
  for (size_t f = 0; f + 1 < fields.size(); f += 2) {
    int64_t start = 0, count = 0;
    if (!zpp_parseUnsigned(fields[f], start) || !zpp_parseUnsigned(fields[f + 1], count)) {
      ZPP_LOG(kWarn, "invalid /Index [" + index + "]");
      return kZppFailed;
    }
    if (count == 0) break;
    // Rows are read only from the decoded data and only for object numbers
    // the map can hold.
    if (count > (length - pos) / rowLength) {
      ZPP_LOG(kWarn, "/Index [" + index + "] asks for more rows than the " + std::to_string(length) +
                         " bytes of the stream hold");
      return kZppFailed;
    }
    if (start > kZppMaxObjectNumber || count > kZppMaxObjectNumber - start + 1) {
      ZPP_LOG(kWarn, "/Index [" + index + "] names objects out of range");
      return kZppFailed;
    }
    PrepareRows(doc, start, count);
    for (int64_t num = start; num < start + count; ++num) {
      const unsigned char* row = data + pos;
      pos += rowLength;
      const uint64_t type = doc->facts.w1 == 0 ? 1 : zpp_getBigEndian(row, doc->facts.w1);
      const uint64_t f2 = zpp_getBigEndian(row + doc->facts.w1, doc->facts.w2);
      const uint64_t f3 = zpp_getBigEndian(row + doc->facts.w1 + doc->facts.w2, doc->facts.w3);
      if (num > doc->facts.maxObject) doc->facts.maxObject = num;
      const auto fieldsText = [&] {
        return "[" + std::to_string(type) + "] [" + std::to_string(f2) + "] [" + std::to_string(f3) + "]";
      };
      ZPP_LOG(kVerb, "running index number [" + std::to_string(num) + "] sequence " + fieldsText());
      if (type == 0) {
        ZPP_LOG(kVerb, "ignoring type 0 number sequence " + fieldsText());
        bool take = false;
        ZPPXrefEntry* entry = StreamRow(doc, num, &take);
        if (entry == nullptr) return kZppFailed;
        if (take) entry->gen = static_cast<int32_t>(f3 <= uint64_t(kZppMaxGeneration) ? f3 : 0);
      } else if (type == 1) {
        if (f2 > uint64_t(INT64_MAX) || f3 > uint64_t(kZppMaxGeneration)) {
          ZPP_LOG(kWarn, "row out of range " + fieldsText() + " at index [" + std::to_string(num) + "]");
          return kZppFailed;
        }
        bool take = false;
        ZPPXrefEntry* entry = StreamRow(doc, num, &take);
        if (entry == nullptr) return kZppFailed;
        if (take) {
          entry->gen = static_cast<int32_t>(f3);
          entry->offset = static_cast<int64_t>(f2);
        }
        ZPP_LOG(kVerb, "got [" + XrefKey{num, static_cast<int64_t>(f3)}.text() + "] at offset " + std::to_string(f2));
      } else if (type == 2) {
        if (f2 > uint64_t(kZppMaxObjectNumber) || f3 > uint64_t(kZppMaxObjectNumber)) {
          ZPP_LOG(kWarn, "row out of range " + fieldsText() + " at index [" + std::to_string(num) + "]");
          return kZppFailed;
        }
        bool take = false;
        ZPPXrefEntry* entry = StreamRow(doc, num, &take);
        if (entry == nullptr) return kZppFailed;
        if (take) {
          entry->objStm = static_cast<int32_t>(f2);
          entry->objIndex = static_cast<int32_t>(f3);
        }
        ZPP_LOG(kVerb, "got [" + std::to_string(num) + "_0] at index " + std::to_string(f2) + " ordinal " +
                           std::to_string(f3));
      } else {
        ZPP_LOG(kWarn, "ignoring invalid number sequence " + fieldsText() + " at index [" + std::to_string(num) + "]");
      }
    }
  }
  return 0;
}

}  // namespace zf::sdk
