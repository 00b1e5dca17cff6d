// A secure message file from arbitrary bytes: the header terminator, the
// opener's header checks, and, when they pass, the file list, the sender's
// authentication level and the entries as the readers see them. Seeds are
// encrypted under the fixed key below, so their names decrypt.
#include <cstddef>
#include <cstdint>
#include <string>

#include "state/handles.h"
#include "state/sdk_error.h"
#include "messages/message_header.h"
#include "messages/message_parse.h"
#include "session/op_obj.h"
#include "session/session.h"
#include "zovafy2.h"

using namespace zf::sdk;

namespace {

const char kKey[] = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";

SessionObj* FuzzSession() {
  static SessionObj* session = CreateRecord<SessionObj>(HandleKind::Session);
  return session;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  OpObj* op = newOpObj(FuzzSession());
  if (op == nullptr) return 0;
  op->headBytes.assign(data, data + size);
  op->fileSize = static_cast<int64_t>(size);
  const int64_t terminator = FindHeaderTerminator(op->headBytes.data(), op->fileSize);
  const std::string header = getHeadersFromMemory(op);
  MessageCipher cipher;
  const int64_t payload = terminator < 0 ? 0 : op->fileSize - terminator - 1;
  if (CodeOf([&] { cipher = CheckMessageHeader(header, payload); }) == 0) {
    op->cipher = cipher.name;
    op->iv = cipher.iv;
    op->payloadOffset = terminator + 1;
    op->containerKey = kKey;
    // A header a parser refuses throws, as it would to the export.
    auto parse = [](auto&& f) {
      try {
        f();
      } catch (const SdkError&) {
      }
    };
    parse([&] { zfParseFileList(*op); });
    parse([&] { zfParseSenderAuthenticated(*op); });
    parse([&] { zfParseHeader(*op, "Subject"); });
    const HeaderIndex index(header);
    for (int64_t n = 1, count = EntryCount(index); n <= count; ++n) {
      MessageEntry entry;
      CodeOf([&] { entry = ReadMessageEntry(index, n, payload); });
      EntryName(op, index, n, false);
    }
  }
  FreeOpObj(op);
  zovafyLastError();
  return 0;
}
