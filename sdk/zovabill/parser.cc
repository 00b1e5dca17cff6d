/*
 * Walks PDF object syntax at the document's read position without building a tree.
 * zpp_parseDictionary reads each key, sets reader.context and reader.capture for the value by key,
 * and calls zpp_parseDictValue. That function parses one object with zpp_parseDirObject and, when
 * a positive integer is followed by a digit, reads it as a reference. The dictionary's own
 * context, fixed on entry, decides which raw entry texts land in doc->facts and which stream
 * parameters are kept. Dictionaries and arrays recurse with a bound on reader.depth, and name and
 * string parsers report through lastError.
 */
#include "zovabill/parser.h"

#include <limits>

#include "zovabill/pdf_log.h"
#include "zovabill/scan.h"
#include "zovabill/source.h"
#include "zovabill/streams.h"
#include "zovabill/tokenizer.h"

namespace zf::sdk {

namespace {

// Renders a byte for logging; end of input (negative) becomes an empty string rather than a stray
// character.
std::string ByteText(int c) { return c < 0 ? std::string() : std::string(1, static_cast<char>(c)); }
std::string Pos(ZPPDoc* doc) { return std::to_string(zpp_tell(doc)); }

// Counts open arrays and dictionaries; a file nested deeper than the limit is
// refused instead of running the stack out.
class DepthGuard {
 public:
  // Increments on construction and decrements in the destructor, so every return path of the
  // parser restores reader.depth.
  explicit DepthGuard(ZPPDoc* doc) : doc_(doc) { ++doc_->reader.depth; }
  ~DepthGuard() { --doc_->reader.depth; }
  // Checked after the increment: a depth equal to kZppMaxDepth is still accepted, one more is
  // refused.
  bool tooDeep() const { return doc_->reader.depth > kZppMaxDepth; }

 private:
  ZPPDoc* doc_;
};

// Contexts whose entry texts are kept. kCtxObjStream is listed so its stream parameters reach
// StreamParams, though the switch in zpp_parseDictionary stores none of its entries in facts.
bool RecordsEntries(int64_t d) {
  return d == kCtxTrailer || d == kCtxCatalog || d == kCtxAcroForm || d == kCtxZovaBill || d == kCtxXrefStream ||
         d == kCtxObjStream;
}

// Scans to the next "/" or ">" after a byte that cannot start an entry;
// false at the end of input or when the object ends first.
bool RecoverDictionary(ZPPDoc* doc) {
  // Keeps just the last nine bytes, the length of "endstream", so either keyword is spotted as a
  // suffix while the bytes go past.
  std::string recent;
  for (;;) {
    const int c = zpp_readByte(doc);
    if (c < 0) return false;
    if (c == '/' || c == '>') {
      // The '/' or '>' is pushed back so the dictionary loop starts the next entry, or its end,
      // from it.
      zpp_unreadByte(doc);
      return true;
    }
    recent.push_back(static_cast<char>(c));
    if (recent.size() > 9) recent.erase(0, recent.size() - 9);
    const size_t n = recent.size();
    if ((n >= 6 && recent.compare(n - 6, 6, "endobj") == 0) || (n >= 9 && recent.compare(n - 9, 9, "endstream") == 0))
      return false;
  }
}

}  // namespace

std::string zpp_trimRawValue(const std::string& text) {
  size_t b = 0, e = text.size();
  // Each character is stripped from both ends in turn, spaces first, so order matters. "5\r\n "
  // loses the space, the LF, then the CR to give "5", but "\r\n5" keeps its LF because the CR pass
  // runs last.
  for (char ch : {' ', '\n', '\r'}) {
    while (b < e && text[b] == ch) ++b;
    while (e > b && text[e - 1] == ch) --e;
  }
  return text.substr(b, e - b);
}

int64_t zpp_parseDictionary(ZPPDoc* doc, const std::string& name) {
  ZPP_LOG(kFlow, "start name:" + name);
  DepthGuard depth(doc);
  if (depth.tooDeep()) {
    ZPP_LOG(kWarn, "objects nested deeper than " + std::to_string(kZppMaxDepth) + " levels at offset " + Pos(doc));
    return kZppFailed;
  }
  // Exactly two '<' bytes must come first; zpp_parseDirObject routes here after peeking both.
  for (int i = 0; i < 2; ++i) {
    const int c = zpp_readByte(doc);
    if (c != '<') {
      ZPP_LOG(kWarn, "expected='<' actual='" + ByteText(c) + "' at offset " + Pos(doc));
      return kZppFailed;
    }
  }
  zpp_skipWhitespace(doc);
  // The context the caller set names what this dictionary is (trailer, catalog, stream dictionary
  // and so on). It stays fixed here while reader.context is switched for each value.
  const int64_t d = doc->reader.context;
  StreamParams stream;
  std::string rawKey, text;
  for (;;) {
    zpp_skipWhitespace(doc);
    const int c = zpp_peekByte(doc);
    if (c == '>') break;
    // Any other byte, including end of input, triggers resynchronisation; the loop then retries
    // from the next '/' or '>'.
    if (c != '/') {
      ZPP_LOG(kWarn, "Invalid dictionary, found: '" + ByteText(c) + "' but expected: '/' at " + Pos(doc));
      if (!RecoverDictionary(doc)) return kZppFailed;
      continue;
    }
    const std::string key = zpp_parseDictName(doc, &rawKey);
    zpp_skipWhitespace(doc);
    // Start of the value, after the whitespace that follows the key; the recorded raw text runs
    // from here.
    const int64_t valueStart = zpp_tell(doc);
    // Saved so each value sees only the context its key selects, then restored so later keys of
    // this dictionary are parsed as before.
    const int64_t savedContext = doc->reader.context, savedCapture = doc->reader.capture;
    // Keys not matched below parse with kCtxDefault and capture off, so a dictionary nested in
    // them sees kCtxDefault.
    doc->reader.context = kCtxDefault;
    doc->reader.capture = 0;
    if (d == kCtxTrailer || d == kCtxXrefStream) {
      // /Root and /ZovaBill come from the newest section that has them.
      if (key == "Root" && (doc->reader.rootSection < 0 || doc->reader.rootSection == doc->reader.section)) {
        doc->reader.context = kCtxCatalog;
        doc->reader.capture = 1;
      } else if (key == "Size") {
        doc->reader.context = kCtxSize;
        doc->reader.capture = 1;
      } else if (key == "ZovaBill") {
        // Set for every section that names /ZovaBill, even when an earlier section already
        // supplied the reference.
        doc->facts.zbdPresent = 1;
        if (doc->reader.zbSection < 0 || doc->reader.zbSection == doc->reader.section) {
          doc->reader.context = kCtxZovaBill;
          doc->reader.capture = 1;
        }
      }
    } else if (d == kCtxCatalog && key == "AcroForm") {
      doc->reader.context = kCtxAcroForm;
      doc->reader.capture = 1;
      doc->facts.acroFormSeen = 1;
    } else if (d == kCtxAcroForm && key == "SigFlags") {
      doc->reader.context = kCtxSigFlags;
      doc->reader.capture = 1;
      doc->facts.sigFlagsSeen = 1;
    }
    // May recurse into zpp_parseDictionary, which then uses the context chosen above as its own.
    const int64_t rc = zpp_parseDictValue(doc, key);
    doc->reader.context = savedContext;
    doc->reader.capture = savedCapture;
    if (rc != 0) return rc;

    // For object streams only these keys are recorded, and only into StreamParams.
    const bool streamKey = key == "Filter" || key == "DecodeParms" || key == "Length" || key == "First";
    if (RecordsEntries(d) && (d != kCtxObjStream || streamKey)) {
      // Whitespace after the value is consumed before the end offset is taken, which is why the
      // text is trimmed next.
      zpp_skipWhitespace(doc);
      const int64_t valueEnd = zpp_tell(doc);
      if (!zpp_readRaw(doc, valueStart, valueEnd, text)) {
        ZPP_LOG(kWarn, "failed to read the value of /" + key + " at offset " + std::to_string(valueStart));
        return kZppFailed;
      }
      text = zpp_trimRawValue(text);
      // Length and First come from reader.lastInt as the value's parse left it, not from the
      // recorded text.
      if (d == kCtxXrefStream || d == kCtxObjStream) {
        if (key == "Filter")
          stream.filters = zpp_filterList(text);
        else if (key == "DecodeParms")
          stream.decodeParms = text;
        else if (key == "Length")
          stream.length = doc->reader.lastInt;
        else if (key == "First")
          stream.first = doc->reader.lastInt;
      }
      switch (d) {
        case kCtxTrailer: doc->facts.trailer[rawKey] = text; break;
        case kCtxXrefStream: doc->facts.xrefStreamDict[rawKey] = text; break;
        case kCtxCatalog: doc->facts.catalog[rawKey] = text; break;
        case kCtxAcroForm: doc->facts.acroForm[rawKey] = text; break;
        case kCtxZovaBill:
          // For /Contents the value's start offset and its trimmed length are recorded alongside
          // the text.
          if (key == "Contents") {
            doc->facts.contentsPos = valueStart;
            doc->facts.contentsLength = static_cast<int64_t>(text.size());
            // Offsets inside a decoded object stream are no file offsets.
            doc->facts.contentsInFile = doc->reader.current == &doc->reader.input ? 1 : 0;
          }
          doc->facts.zbObject[rawKey] = text;
          break;
        default: break;
      }
    }
    // PostScript-style dictionaries end an entry with "def".
    zpp_skipWhitespace(doc);
    // Only a leading 'd' triggers the check; any other token is undone by seeking back, so it is
    // parsed as the next entry.
    if (zpp_peekByte(doc) == 'd') {
      const int64_t at = zpp_tell(doc);
      if (zpp_readToken(doc) == "def")
        zpp_skipWhitespace(doc);
      else
        zpp_seek(doc, at);
    }
  }
  for (int i = 0; i < 2; ++i) {
    const int c = zpp_readByte(doc);
    if (c != '>') {
      ZPP_LOG(kWarn, "expected='>' actual='" + ByteText(c) + "' at " + Pos(doc));
      return kZppFailed;
    }
  }
  // Only stream dictionaries with a Length of at least 1 look for a following "stream" keyword;
  // the body is then decoded with the collected Filter, DecodeParms, Length and First.
  if ((d == kCtxXrefStream || d == kCtxObjStream) && stream.length >= 1) {
    if (zpp_readToken(doc) == "stream") return zpp_decodeStreamBody(doc, stream);
  }
  return 0;
}

int64_t zpp_parseDictValue(ZPPDoc* doc, const std::string& key) {
  ZPP_LOG(kFlow, "start name:" + key);
  int64_t rc = zpp_parseDirObject(doc, key);
  if (rc != 0) {
    ZPP_LOG(kWarn, "zpp_parseDictValue failed");
    return rc;
  }
  zpp_skipWhitespace(doc);
  // A reference needs a positive integer followed by a digit, as in "12 0 R": 12 becomes the
  // number, the next object the generation, and an 'R' must follow. A leading 0 is never a
  // reference.
  if (!zpp_isDigit(zpp_peekByte(doc)) || doc->reader.lastInt < 1) {
    if (doc->reader.capture != 0) {
      if (doc->reader.context == kCtxSigFlags) {
        doc->facts.sigFlags = doc->reader.lastInt;
        // Bit value 2 of SigFlags marks append-only: 3 sets appendOnly, while 1 leaves it for
        // updating.
        if ((doc->facts.sigFlags & 2) == 0) {
          ZPP_LOG(kVerb, "Will be updating sigflags value " + std::to_string(doc->facts.sigFlags));
        } else {
          doc->facts.appendOnly = 1;
          ZPP_LOG(kVerb, "No need to change sigflags value " + std::to_string(doc->facts.sigFlags));
        }
      } else if (doc->reader.context == kCtxSize && doc->reader.lastInt > doc->facts.size) {
        doc->facts.size = doc->reader.lastInt;
        ZPP_LOG(kVerb, "Got trailer size value " + std::to_string(doc->facts.size));
      }
    }
    return 0;
  }
  const int64_t number = doc->reader.lastInt;
  rc = zpp_parseDirObject(doc, key);
  if (rc != 0) {
    ZPP_LOG(kWarn, "zpp_parseDirObject failed");
    return rc;
  }
  const int64_t generation = doc->reader.lastInt;
  zpp_skipWhitespace(doc);
  const int c = zpp_readByte(doc);
  if (c != 'R') {
    ZPP_LOG(kWarn, "expected='R' actual='" + ByteText(c) + "' at offset " + Pos(doc));
    return kZppFailed;
  }
  // References under uncaptured keys are checked for syntax only.
  if (doc->reader.capture == 0) return 0;
  const std::string ref = std::to_string(number) + " " + std::to_string(generation) + " R";
  // The Catalog and the data-block object are only noted here: they are read
  // once the whole cross-reference chain is loaded.
  if (doc->reader.context == kCtxZovaBill) {
    doc->facts.zbNum = number;
    doc->facts.zbGen = generation;
    doc->reader.zbSection = doc->reader.section;
    ZPP_LOG(kVerb, "Got zovaBill reference " + ref);
  } else if (doc->reader.context == kCtxCatalog) {
    // The stored Catalog reference is replaced when the number differs or the generation is
    // higher. The section becomes rootSection, which gates /Root in later sections.
    if (doc->facts.catalogNum != number || doc->facts.catalogGen < generation) {
      doc->facts.catalogNum = number;
      doc->facts.catalogGen = generation;
      doc->reader.rootSection = doc->reader.section;
      ZPP_LOG(kVerb, "Got Catalog reference " + ref);
    }
  } else if (doc->reader.context == kCtxAcroForm) {
    doc->facts.acroFormNum = number;
    doc->facts.acroFormGen = generation;
    ZPP_LOG(kVerb, "Got AcroForm reference " + ref);
    // AcroForm is followed at once with mustExist 1, unlike the Catalog; without a followReference
    // callback this fails.
    if (doc->parser->followReference == nullptr) return kZppFailed;
    return doc->parser->followReference(doc, "AcroForm", number, generation, 1);
  }
  return 0;
}

int64_t zpp_parseDirObject(ZPPDoc* doc, const std::string& name) {
  ZPP_LOG(kFlow, "start name:" + name);
  zpp_skipWhitespace(doc);
  const int c = zpp_peekByte(doc);
  // Reset first, so every non-integer value leaves lastInt at 0 for the caller's reference test.
  doc->reader.lastInt = 0;
  switch (c) {
    case '<': {
      // Consumes one '<' to peek at the next byte, then steps back, so the dictionary or
      // hex-string parser starts at the first '<'.
      zpp_readByte(doc);
      const int next = zpp_peekByte(doc);
      zpp_unreadByte(doc);
      if (next == '<') {
        const int64_t rc = zpp_parseDictionary(doc, name);
        zpp_skipWhitespace(doc);
        return rc;
      }
    }
      [[fallthrough]];
    case '(':
      zpp_parseString(doc);
      if (doc->lastError != 0) {
        ZPP_LOG(kWarn, "zpp_parseString failed: " + std::to_string(doc->lastError));
        return doc->lastError;
      }
      return 0;
    case '[': {
      const int64_t rc = zpp_parseArray(doc, name);
      if (rc != 0) ZPP_LOG(kWarn, "zpp_parseArray failed: " + std::to_string(rc));
      return rc;
    }
    case '/':
      zpp_parseDictName(doc);
      if (doc->lastError != 0) {
        ZPP_LOG(kWarn, "zpp_parseDictName failed: " + std::to_string(doc->lastError));
        return doc->lastError;
      }
      return 0;
    case 'n':
    case 't':
    case 'f': {
      const std::string want = c == 'n' ? "null" : c == 't' ? "true" : "false";
      std::string got(want.size(), '\0');
      // The keyword is read at full length and compared; a short read at end of input shrinks got
      // so it cannot match.
      const int64_t n = zpp_readBytes(doc, &got[0], static_cast<int64_t>(got.size()));
      got.resize(n > 0 ? static_cast<size_t>(n) : 0);
      if (got != want) {
        ZPP_LOG(kWarn, "Expected='" + want + "' actual='" + got + "'");
        return kZppFailed;
      }
      return 0;
    }
    // A lone 'R' is consumed as a value on its own.
    case 'R': zpp_readByte(doc); return 0;
    default: break;
  }
  // Numbers are scanned whole; only an all-digit token sets lastInt, so "-5", "1.5" and "2e3"
  // leave it 0.
  if (zpp_isDigit(c) || c == '-' || c == '+' || c == '.') {
    Scan<32> scan(doc);
    bool allDigits = true, overflow = false;
    int64_t value = 0;
    for (;;) {
      const int b = scan.next();
      if (b < 0) break;
      if (zpp_isDigit(b)) {
        // Tested before multiplying. For digit 8, value may be at most (9223372036854775807 - 8) /
        // 10 = 922337203685477579; once over, the value stops growing and later digits are
        // skipped.
        if (value > (std::numeric_limits<int64_t>::max() - (b - '0')) / 10)
          overflow = true;
        else
          value = value * 10 + (b - '0');
      } else if (b == '-' || b == '+' || b == '.' || b == 'E' || b == 'e') {
        allDigits = false;
      } else {
        scan.stepBack();
        break;
      }
    }
    // Only an out-of-range plain integer fails; a real with as many digits passes with lastInt 0.
    if (allDigits && overflow) {
      ZPP_LOG(kWarn, "number out of range before offset " + Pos(doc));
      return kZppFailed;
    }
    if (allDigits) doc->reader.lastInt = value;
    return 0;
  }
  const int64_t at = zpp_tell(doc);
  // Any other run of bytes is taken as a bare token and skipped; an empty token means nothing
  // parseable starts here.
  const std::string token = zpp_readToken(doc);
  if (token.empty()) {
    ZPP_LOG(kWarn, "Unknown dir object '" + ByteText(c) + "' at offset " + std::to_string(at));
    return kZppFailed;
  }
  // The caller meets the end of the object again.
  if (token == "endobj" || token == "endstream") zpp_seek(doc, at);
  return 0;
}

std::string zpp_parseDictName(ZPPDoc* doc, std::string* raw) {
  const int c = zpp_readByte(doc);
  if (c != '/') {
    ZPP_LOGP(kWarn, "zpp_parseDictName",
             "expected='/' actual='" + ByteText(c) + "'-" + std::to_string(c) + " " + Pos(doc));
    doc->lastError = kZppFailed;
    if (raw != nullptr) raw->clear();
    return std::string();
  }
  std::string spelled;
  Scan<64> scan(doc);
  for (;;) {
    const int b = scan.next();
    if (b < 0) break;
    // Name bytes run up to a delimiter, which is left unread. A '/' directly followed by a
    // delimiter gives an empty name.
    if (zpp_isDelimiter(b)) {
      scan.stepBack();
      break;
    }
    spelled.push_back(static_cast<char>(b));
  }
  std::string name = zpp_decodeName(spelled);
  doc->lastError = 0;
  ZPP_LOGP(kVerb, "zpp_parseDictName", "parsed '" + name + "'");
  if (raw != nullptr) *raw = std::move(spelled);
  return name;
}

int64_t zpp_stringEnds(ZPPDoc* doc, int64_t depth) {
  // Peeks three bytes and seeks back. It returns 0, meaning the string is over, when they are LF,
  // CR and '/'; otherwise it returns depth unchanged, including when fewer than three bytes
  // remain.
  unsigned char next[3];
  const int64_t n = zpp_readBytes(doc, next, 3);
  zpp_seek(doc, zpp_tell(doc) - (n > 0 ? n : 0));
  if (n == 3 && next[0] == '\n' && next[1] == '\r' && next[2] == '/') return 0;
  return depth;
}

std::string zpp_parseString(ZPPDoc* doc) {
  const int first = zpp_readByte(doc);
  if (first != '(' && first != '<') {
    ZPP_LOG(kWarn, "string should start with '(' or '<' and not '" + ByteText(first) + " at offset " + Pos(doc));
    doc->lastError = kZppFailed;
    return std::string();
  }
  const bool literal = first == '(';
  const int open = first, close = literal ? ')' : '>';
  std::string text;
  int64_t depth = 1;
  while (depth > 0) {
    int c = zpp_readByte(doc);
    if (c < 0) break;
    if (c == close) {
      // The outermost closer ends the string and is left out, so "(a(b)c)" gives "a(b)c". LF CR
      // '/' after any closer also ends it, whatever the nesting.
      depth = zpp_stringEnds(doc, depth - 1);
      if (depth > 0) text.push_back(static_cast<char>(c));
      continue;
    }
    if (c == open) {
      ++depth;
      text.push_back(static_cast<char>(c));
      continue;
    }
    if (c != '\\') {
      // Hex strings keep only hex digits here, dropping whitespace before decoding.
      if (literal || zpp_isHexDigit(c)) text.push_back(static_cast<char>(c));
      continue;
    }
    c = zpp_readByte(doc);
    switch (c) {
      case -1: break;
      case 'n': text.push_back('\n'); break;
      case 'r': text.push_back('\r'); break;
      case 't': text.push_back('\t'); break;
      case 'b': text.push_back('\b'); break;
      case 'f': text.push_back('\f'); break;
      case '(': text.push_back('('); break;
      case '\\': text.push_back('\\'); break;
      case '\n': break;  // line continuation
      // A CR after a backslash swallows every following end-of-line byte, so a CR LF pair is one
      // continuation.
      case '\r':
        for (int e = zpp_readByte(doc); e >= 0; e = zpp_readByte(doc)) {
          if (!zpp_isEOL(e)) {
            zpp_unreadByte(doc);
            break;
          }
        }
        break;
      case ')':
        // An escaped ')' followed by LF CR '/' is kept as a backslash and ends the string;
        // otherwise it is a plain ')'.
        if (zpp_stringEnds(doc, depth) == 0) {
          text.push_back('\\');
          depth = 0;
        } else {
          text.push_back(')');
        }
        break;
      default:
        // Up to three octal digits: "\101" gives 65, "\7a" gives 7 with 'a' pushed back, and
        // "\400" wraps to 0 under the mask.
        if (c >= '0' && c <= '7') {
          int value = c - '0';
          for (int k = 1; k < 3; ++k) {
            const int o = zpp_readByte(doc);
            if (o < '0' || o > '7') {
              if (o >= 0) zpp_unreadByte(doc);
              break;
            }
            value = value * 8 + (o - '0');
          }
          text.push_back(static_cast<char>(value & 0xFF));
        } else {
          // Unknown escapes keep both bytes: "\q" stays "\q".
          text.push_back('\\');
          text.push_back(static_cast<char>(c));
        }
        break;
    }
  }
  if (!literal) text = zpp_decodeHexString(text);
  doc->lastError = 0;
  ZPP_LOG(kVerb, "parsed '" + text + "'r");
  return text;
}

std::string zpp_decodeHexString(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  std::string digits = text.substr(b, e - b);
  // An odd digit count is padded with '0': "ABC" decodes as bytes 0xAB and 0xC0.
  if (digits.size() % 2 != 0) digits.push_back('0');
  std::string out;
  out.reserve(digits.size() / 2);
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<char>(zpp_strToIntBase(digits.substr(i, 2), 16)));
  return out;
}

int64_t zpp_parseArray(ZPPDoc* doc, const std::string& name) {
  ZPP_LOG(kFlow, "start name:" + name);
  DepthGuard depth(doc);
  if (depth.tooDeep()) {
    ZPP_LOG(kWarn, "objects nested deeper than " + std::to_string(kZppMaxDepth) + " levels at offset " + Pos(doc));
    return kZppFailed;
  }
  const int c = zpp_readByte(doc);
  if (c != '[') {
    ZPP_LOG(kWarn, "expected='[' actual='" + ByteText(c) + "' at offset " + Pos(doc));
    return kZppFailed;
  }
  zpp_skipWhitespace(doc);
  for (;;) {
    // Only literal strings and nested arrays are parsed; other bytes are skipped one at a time, so
    // a ']' inside "(a])" cannot end the array early. End of input inside the array fails.
    const int b = zpp_readByte(doc);
    if (b < 0) {
      ZPP_LOG(kWarn, "End-of-File inside an array");
      return kZppFailed;
    }
    if (b == ']') break;
    if (b == '(') {
      zpp_unreadByte(doc);
      zpp_parseString(doc);
      if (doc->lastError != 0) return doc->lastError;
    } else if (b == '[') {
      zpp_unreadByte(doc);
      const int64_t rc = zpp_parseArray(doc, "nested array");
      if (rc != 0) return rc;
    }
  }
  zpp_skipWhitespace(doc);
  return 0;
}

}  // namespace zf::sdk
