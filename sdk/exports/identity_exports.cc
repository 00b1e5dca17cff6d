// The identity exports: wipe and delete an identity file, and describe an
// identity as JSON.
#include "common/errors.h"
#include "common/json.h"
#include "common/log.h"
#include "exports/frame.h"
#include "exports/handle_lookup.h"
#include "state/handles.h"
#include "identity/identity.h"
#include "messages/message_header.h"
#include "session/op_obj.h"
#include "session/init_globals.h"
#include "session/session.h"

using namespace zf;
using namespace zf::sdk;

namespace {

// The public fields of an identity in their fixed order; never the private key.
std::string IdentityJson(const IdentityInfo& r) {
  Json j = Json::object();
  j["UserID"] = r.UserID;
  j["PublicKey"] = r.PublicKey;
  j["KeyLength"] = r.KeyLength;
  j["KeyType"] = r.KeyType;
  j["KeyDate"] = r.KeyDate;
  j["ProviderID"] = r.ProviderID;
  j["ProviderName"] = r.ProviderName;
  j["OwnerType"] = r.OwnerType;
  j["OwnerName"] = r.OwnerName;
  j["OwnerOrganisation"] = r.OwnerOrganisation;
  j["AuthLevel"] = r.AuthLevel;
  j["VATNumber"] = r.VATNumber;
  j["PublicCertificate"] = r.PublicCertificate;
  j["IdentityHash"] = r.IdentityHash;
  return JSONToText(j);
}

}  // namespace

ZF_API int64_t zovafyRemoveIdentityFile(ZfText path) {
  return Trap<int64_t>("zovafyRemoveIdentityFile", 0, [&]() -> int64_t {
    const int64_t code = WipeIdentityFile(ArgText(path));
    if (code != 0) {
      SetLastError(code);
      return 0;
    }
    return 1;  // the last error is left as it was
  });
}

ZF_API ZfText zovafyGetIdentity(const void* source) {
  return TrapText("zovafyGetIdentity", [&]() -> std::optional<std::string> {
    IdentityInfo record;
    int64_t code = kOk;
    // Live handles are told apart through the registry, so a short path text
    // is never read as if it were a record.
    if (source == nullptr) {
      ZF_LOGP(kVerb, "zovafyGetIdentity", "Using built in default identity");
      code = identityFileStringToStruct(&record, GetDefaultIdentity());
    } else if (const SessionObj* session = FindSession(source)) {
      ZF_LOGP(kVerb, "zovafyGetIdentity", "Identity is from session");
      record = session->identity;
    } else if (const OpObj* op = FindOp(source)) {
      ReadSenderIdentity(op, &record);
      record.PublicCertificate.clear();
      record.IdentityHash.clear();
    } else if (IsFreedHandle(source)) {
      // Never read: the record is gone.
      ZF_LOGP(kCrit, "zovafyGetIdentity", "*ptr is a freed seesionObj or opObj");
      SetLastError(kErrInvalidParameter, "*ptr is a freed handle");
      return std::nullopt;
    } else {
      code = ReadIdentityFile(&record, ArgText(source), 0);
      if (code != kOk) {
        ZF_LOGP(kCrit, "zovafyGetIdentity", "*ptr is not null and neither seesionObj nor opObj");
        code = kErrOpenIdentity;
      }
    }
    WipeText(record.PrivateKey);
    SetLastError(code);
    if (code != kOk) return std::nullopt;
    std::string json = IdentityJson(record);
    ZF_LOGP(kVerb, "zovafyGetIdentity", "Json'd identity [" + Redacted(json) + "]");
    return json;
  });
}
