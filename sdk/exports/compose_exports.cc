// Composing secure message files: mail, payment request and chat.
#include "common/errors.h"
#include "common/log.h"
#include "exports/frame.h"
#include "exports/handle_lookup.h"
#include "messages/compose.h"
#include "messages/message_writer.h"
#include "session/session.h"
#include "state/sdk_error.h"

using namespace zf;
using namespace zf::sdk;

namespace {

// A composed message is registered with the provider: its request's
// success clears the last error.
ZfOp Composed(OpObj* op) {
  SetLastError(kOk);
  return OpHandle(op);
}

}  // namespace

ZF_API ZfOp zovafyComposeZovamail(ZfSession session, ZfText containerPath, ZfText fileListJSON, ZfText body,
                                  ZfText recipients, ZfText subject, ZfText senderName, ZfText senderAddress,
                                  int64_t days) {
  return Trap<ZfOp>("zovafyComposeZovamail", nullptr, [&] {
    return Composed(zfComposeContainer(&LookupSession(session), ArgText(containerPath), ArgText(fileListJSON),
                                       ArgText(body), ArgText(recipients), ArgText(subject), ArgText(senderName), "",
                                       ArgText(senderAddress), days, ""));
  });
}

ZF_API ZfOp zovafyComposeZovapay(ZfSession session, ZfText containerPath, ZfText fileListJSON, ZfText body,
                                 ZfText recipients, ZfText subject, ZfText senderName, ZfText senderAddress,
                                 int64_t days) {
  return Trap<ZfOp>("zovafyComposeZovapay", nullptr, [&]() -> ZfOp {
    SessionObj& sender = LookupSession(session);
    const std::string to = ArgText(recipients);
    if (hasMultipleAddresses(to)) {
      ZF_LOG(kVerb, "Multiple recipients are prohibited: " + to);
      throw SdkError(kErrOneRecipient);
    }
    return Composed(zfComposeContainer(&sender, ArgText(containerPath), ArgText(fileListJSON), ArgText(body), to,
                                       ArgText(subject), ArgText(senderName), "P", ArgText(senderAddress), days, ""));
  });
}

ZF_API ZfOp zovafyComposeZovachat(ZfSession session, ZfText containerPath, ZfText fileListJSON, ZfText body,
                                  ZfText recipients, ZfText subject, ZfText senderName, ZfText senderAddress,
                                  int64_t days, ZfText token) {
  return Trap<ZfOp>("zovafyComposeZovachat", nullptr, [&] {
    return Composed(zfComposeContainer(&LookupSession(session), ArgText(containerPath), ArgText(fileListJSON),
                                       ArgText(body), ArgText(recipients), ArgText(subject), ArgText(senderName), "C",
                                       ArgText(senderAddress), days, ArgText(token)));
  });
}
