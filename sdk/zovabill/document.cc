#include "zovabill/document.h"

#include <new>
#include <string>

#include "zovabill/digest.h"
#include "zovabill/objects.h"
#include "zovabill/pdf_log.h"
#include "zovabill/source.h"
#include "zovabill/xref.h"

namespace zf::sdk {

namespace {

struct Pattern {
  ZppRegex ZPPParser::*field;
  const char* text;
  bool anyLineEnd;
  const char* failure;
};

// The subjects are raw PDF bytes, not UTF-8 text, so the patterns (all ASCII)
// are compiled for bytes.
const Pattern kPatterns[] = {
    {&ZPPParser::headerRegex, "^%[PF]DF-[0-9]+\\.[0-9]+\\s+", false, "failed to create header regex: "},
    {&ZPPParser::integerRegex, "[0-9]+", false, "failed to create integer regex: "},
    {&ZPPParser::floatRegex, "[0-9]+\\.[0-9]+", false, "failed to create float regex: "},
    {&ZPPParser::tailRegex, "\\s+startxref\\s+[0-9]+\\s+%%EOF\\s*$", false, "failed to create xref regex: "},
    {&ZPPParser::xrefRegex, "xref\\s+[0-9]+\\s+[0-9]+\\s+", false, "failed to create xref index regex: "},
    {&ZPPParser::xrefEntryRegex, "[0-9]{10} [0-9]{5} [nf]\\s+", true, "failed to create xref entry regex: "},
    {&ZPPParser::zbTypeRegex, "\\s*/ZovaBill\\s*", true, "failed to create ZovaBill Type regex: "},
};

void ReleasePattern(ZppRegex& re) {
  if (re.extra != nullptr) pcre_free_study(re.extra);
  if (re.code != nullptr) pcre_free(re.code);
  re = ZppRegex{};
}

}  // namespace

uint8_t ZPPInit(ZPPParser* parser) {
  if (parser == nullptr) return kZppFailed;
  const ZPPIOMethods* io = parser->io;
  if (io == nullptr || io->seek == nullptr || io->read == nullptr || io->size == nullptr) {
    ZPP_LOG(kCrit, "One or more I/O methods aren't set");
    return kZppNoCallbacks;
  }
  zpp_initMemIO(&parser->memIO);
  if (parser->digestStart == nullptr) parser->digestStart = zpp_defaultDigestStart;
  if (parser->digestUpdate == nullptr) parser->digestUpdate = zpp_defaultDigestUpdate;
  if (parser->digestFinish == nullptr) parser->digestFinish = zpp_defaultDigestFinish;
  parser->followReference = zpp_parseReference;
  for (const Pattern& p : kPatterns) {
    const char* error = nullptr;
    int errorOffset = 0;
    const int options = PCRE_DOTALL | (p.anyLineEnd ? PCRE_NEWLINE_ANYCRLF : 0);
    pcre* code = pcre_compile(p.text, options, &error, &errorOffset, nullptr);
    if (code == nullptr) {
      ZPP_LOG(kCrit, std::string(p.failure) + (error != nullptr ? error : ""));
      ZPPFree(parser);
      return kZppFailed;
    }
    ZppRegex& re = parser->*p.field;
    re.code = code;
    // The xref lines are matched once each: compiled to machine code when
    // the library can.
    const char* studyError = nullptr;
    re.extra = pcre_study(code, PCRE_STUDY_JIT_COMPILE, &studyError);
  }
  parser->ready = 1;
  return 0;
}

void ZPPFree(ZPPParser* parser) {
  if (parser == nullptr) return;
  for (const Pattern& p : kPatterns) ReleasePattern(parser->*p.field);
  *parser = ZPPParser{};
}

uint8_t ZPPInitDoc(ZPPDoc* doc, ZPPParser* parser, int64_t input) {
  if (doc == nullptr) return kZppMissing;
  if (parser == nullptr || parser->ready == 0) return kZppFailed;
  *doc = ZPPDoc{};
  doc->parser = parser;
  doc->reader.input.io = parser->io;
  doc->reader.input.handle = input;
  doc->reader.current = &doc->reader.input;
  // Stepping back over a byte asks the stream where it stands.
  if (parser->io->tell == nullptr) {
    ZPP_LOG(kCrit, "One or more I/O methods aren't set");
    ZPPFreeDoc(doc);
    return kZppNoCallbacks;
  }
  doc->reader.buffer.reset(new (std::nothrow) unsigned char[kZppBufferSize]);
  if (!doc->reader.buffer) {
    ZPP_LOG(kCrit, "failed to allocate memory for the data buffer");
    ZPPFreeDoc(doc);
    return kZppNoMemory;
  }
  if (parser->digestStart != nullptr) {
    doc->writer.digestHandle = parser->digestStart(-1);
    if (doc->writer.digestHandle == 0) {
      ZPP_LOG(kCrit, "failed to start digest object");
      ZPPFreeDoc(doc);
      return kZppFailed;
    }
  }
  doc->facts.sigFlags = -1;
  doc->reader.context = kCtxDefault;
  const int64_t size = parser->io->size(input);
  doc->reader.input.size = size > 0 ? size : 0;
  doc->ready = 1;
  return static_cast<uint8_t>(zpp_open(doc));
}

int64_t zpp_open(ZPPDoc* doc) {
  if (doc == nullptr || doc->ready == 0) return kZppFailed;
  ZPP_LOG(kFlow, "start");
  const int64_t rc = zpp_Parsetail(doc);
  if (rc != 0) {
    ZPP_LOG(kCrit, "failed to parse trailer error: " + std::to_string(rc));
    return rc;
  }
  doc->parsed = 1;
  return 0;
}

void ZPPFreeDoc(ZPPDoc* doc) {
  if (doc == nullptr) return;
  // A digest never finished would hold its context for good; a finished one
  // has its handle cleared.
  if (doc->writer.digestHandle != 0 && doc->parser != nullptr && doc->parser->digestFinish != nullptr)
    doc->parser->digestFinish(doc->writer.digestHandle);
  *doc = ZPPDoc{};
}

}  // namespace zf::sdk
