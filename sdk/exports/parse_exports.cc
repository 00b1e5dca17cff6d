// Reading opened messages: header values, body, file list, extraction, the
// sender's authentication level and the transaction ids.
#include "exports/frame.h"
#include "exports/handle_lookup.h"
#include "messages/message_parse.h"
#include "session/op_obj.h"

using namespace zf;
using namespace zf::sdk;

ZF_API ZfText zovafyParseHeader(ZfOp op, ZfText name) {
  return TrapText("zovafyParseHeader",
                  [&]() -> std::optional<std::string> { return zfParseHeader(LookupOp(op), ArgText(name)); });
}

ZF_API ZfText zovafyParseBody(ZfOp op) {
  return TrapText("zovafyParseBody", [&]() -> std::optional<std::string> {
    std::optional<std::string> body = zfParseBody(LookupOp(op));
    // A message without a body entry has the empty body.
    if (!body) SetLastError(kOk);
    return body;
  });
}

ZF_API ZfText zovafyParseFileList(ZfOp op) {
  return TrapText("zovafyParseFileList", [&]() -> std::optional<std::string> {
    std::string list = zfParseFileList(LookupOp(op));
    SetLastError(kOk);
    return list;
  });
}

ZF_API int64_t zovafyParseExtractFile(ZfOp op, int64_t index, ZfText destination) {
  return Trap<int64_t>("zovafyParseExtractFile", 0, [&] {
    zfParseExtractFile(LookupOp(op), index, ArgText(destination));
    return 1;
  });
}

ZF_API int64_t zovafyParseSenderAuthenticated(ZfOp op) {
  return Trap<int64_t>("zovafyParseSenderAuthenticated", 0, [&]() -> int64_t {
    const std::optional<int64_t> level = zfParseSenderAuthenticated(LookupOp(op));
    // The default identity authenticates nobody, which is no failure.
    if (!level) SetLastError(kOk);
    return level.value_or(0);
  });
}

ZF_API ZfText zovafyGetTransactionIds(ZfOp op) {
  return TrapText("zovafyGetTransactionIds", [&]() -> std::optional<std::string> {
    std::string ids = zfGetTransactionIds(LookupOp(op));
    SetLastError(kOk);
    return ids;
  });
}
