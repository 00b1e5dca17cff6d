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
  return TrapText("zovafyParseBody", [&]() -> std::optional<std::string> { return zfParseBody(LookupOp(op)); });
}

ZF_API ZfText zovafyParseFileList(ZfOp op) {
  return TrapText("zovafyParseFileList", [&]() -> std::optional<std::string> { return zfParseFileList(LookupOp(op)); });
}

ZF_API int64_t zovafyParseExtractFile(ZfOp op, int64_t index, ZfText destination) {
  return Trap<int64_t>("zovafyParseExtractFile", 0,
                       [&] { return zfParseExtractFile(LookupOp(op), index, ArgText(destination)); });
}

ZF_API int64_t zovafyParseSenderAuthenticated(ZfOp op) {
  return Trap<int64_t>("zovafyParseSenderAuthenticated", 0, [&] { return zfParseSenderAuthenticated(LookupOp(op)); });
}

ZF_API ZfText zovafyGetTransactionIds(ZfOp op) {
  return TrapText("zovafyGetTransactionIds",
                  [&]() -> std::optional<std::string> { return zfGetTransactionIds(LookupOp(op)); });
}
