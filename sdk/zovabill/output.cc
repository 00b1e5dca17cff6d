/*
 * Moves bytes to the document's output handle. zpp_writeInToOut pulls chunks from the current
 * input stream into the reader buffer, feeds each chunk to the document digest when one is open,
 * and hands it to zpp_writeBytes; zpp_writeString also writes through zpp_writeBytes. Every write
 * uses the write method of the current input stream's I/O table, aimed at writer.outHandle.
 */
#include "zovabill/output.h"

#include <algorithm>

#include "zovabill/pdf_log.h"

namespace zf::sdk {

int64_t zpp_writeInToOut(ZPPDoc* doc, int64_t count, int64_t noOutput) {
  const ZPPStream* s = doc->reader.current;
  while (count > 0) {
    // Chunks never exceed the reader buffer, so a large count becomes several reads and a final
    // short one.
    const int64_t want = std::min<int64_t>(count, kZppBufferSize);
    const int64_t got = s->io->read(s->handle, doc->reader.buffer.get(), want);
    if (got != want) {
      ZPP_LOG(kWarn, "should have read " + std::to_string(want) + " bytes, but only read " +
                         std::to_string(got > 0 ? got : 0) + " bytes instead");
      return kZppFailed;
    }
    // The digest is fed even when noOutput suppresses the write.
    if (doc->writer.digestHandle != 0)
      doc->parser->digestUpdate(doc->writer.digestHandle, doc->reader.buffer.get(), got);
    if (noOutput == 0) {
      const int64_t rc = zpp_writeBytes(doc, doc->reader.buffer.get(), got);
      if (rc != 0) return rc;
    }
    count -= got;
  }
  return 0;
}

int64_t zpp_writeString(ZPPDoc* doc, const std::string& text, int64_t flag) {
  if (flag == 0) return 0;
  return zpp_writeBytes(doc, text.data(), static_cast<int64_t>(text.size()));
}

int64_t zpp_writeBytes(ZPPDoc* doc, const void* bytes, int64_t count) {
  // An empty write succeeds before the write method is checked, so it cannot fail.
  if (count == 0) return 0;
  const ZPPIOMethods* io = doc->reader.current->io;
  if (io->write == nullptr) {
    ZPP_LOG(kCrit, "no write method for the output");
    return kZppNoCallbacks;
  }
  const int64_t written = io->write(doc->writer.outHandle, bytes, count);
  if (written != count) {
    ZPP_LOG(kCrit, "should have written " + std::to_string(count) + " bytes, but only wrote " +
                       std::to_string(written > 0 ? written : 0) + " bytes instead");
    return kZppFailed;
  }
  return 0;
}

}  // namespace zf::sdk
