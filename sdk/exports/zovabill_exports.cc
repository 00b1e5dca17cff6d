// E-invoice exports: PDF conversion and registration, the e-invoice
// compose and the validation report.
#include "common/errors.h"
#include "common/json.h"
#include "common/log.h"
#include "einvoice/zovabill_ops.h"
#include "exports/frame.h"
#include "exports/handle_lookup.h"
#include "session/session.h"

using namespace zf;
using namespace zf::sdk;

namespace {

// A converted or composed e-invoice is registered with the provider: its
// request's success clears the last error.
ZfOp Registered(OpObj* op) {
  SetLastError(kOk);
  return OpHandle(op);
}

}  // namespace

ZF_API ZfOp zovafyCreateZovabillPDF(ZfSession session, ZfText fileJSON, ZfText outputPath, ZfText recipient,
                                    ZfText subject) {
  return Trap<ZfOp>("zovafyCreateZovabillPDF", nullptr, [&]() -> ZfOp {
    SessionObj& s = LookupSession(session);
    const std::string text = ArgText(fileJSON);
    if (text.empty()) throw SdkError(kErrMissingParameter);
    JsonDocPtr doc(JSONParse(text));
    if (!doc || !doc->is_object()) {
      ZF_LOG(kCrit, "Failed to decode file JSON");
      throw SdkError(kErrInvalidParameter);
    }
    return Registered(createZovabillPDF(s, doc.get(), ArgText(outputPath), ArgText(recipient), ArgText(subject)));
  });
}

ZF_API ZfOp zovafyComposeZovabill(ZfSession session, ZfText containerPath, ZfText fileListJSON, ZfText body,
                                  ZfText recipients, ZfText subject, ZfText senderName, ZfText senderAddress,
                                  int64_t days) {
  return Trap<ZfOp>("zovafyComposeZovabill", nullptr, [&] {
    return Registered(zfComposeZovabill(LookupSession(session), ArgText(containerPath), ArgText(fileListJSON),
                                        ArgText(body), ArgText(recipients), ArgText(subject), ArgText(senderName),
                                        ArgText(senderAddress), days));
  });
}

ZF_API ZfText zovafyValidateZovabillPDF(ZfSession session, ZfText pdfPath, ZfText providerURL) {
  return TrapText("zovafyValidateZovabillPDF", [&]() -> std::optional<std::string> {
    const SessionObj& s = LookupSession(session);
    // A PDF that cannot be read far enough answers "ERROR" with its code.
    try {
      ZovabillValidation v = zfValidateZovabillPDF(s, ArgText(pdfPath), ArgText(providerURL));
      if (v.outcome.text) {
        SetLastError(v.outcome.code, *v.outcome.text);
      } else {
        SetLastError(v.outcome.code);
      }
      return std::move(v.report);
    } catch (const SdkError& e) {
      SetLastError(e.code, e.message);
      return std::string("ERROR");
    }
  });
}
