#include "app/compose_portal.h"

#include "app/command_line.h"
#include "app/compose/compose_prefill.h"
#include "app/session_preamble.h"
#include "common/files.h"
#include "common/log.h"
#include "common/strings.h"
#include "services/client_globals.h"
#include "services/client_texts.h"
#include "services/desktop.h"
#include "services/sdk_binding.h"
#include "services/seams.h"
#include "services/settings.h"

namespace zc {

void zovafyCommandlineCompose(ClientContext& ctx) {
  const ParamMap& params = ctx.parameters;
  const std::string bodyFile = HandleComandlineParam(params, params["i"]);
  std::string subject = HandleComandlineParam(params, params["s"]);
  const std::string recipients = HandleComandlineParam(params, params["r"]);
  int64_t days = zf::NumericValue(HandleComandlineParam(params, params["d"]));
  // JSON the program built from the file arguments, never Base64: with -b
  // its names were decoded already.
  const std::string list = params["list"];

  if (zf::FileSize(bodyFile).value_or(0) < 1) {
    CurrentDialogs().Message(Lang(Text::ClientTitle), LangVars(Text::BodyFileMissing, "FILE", bodyFile),
                             DialogIcon::Error);
    EndProcessNow();
  }

  ComposePrefill prefill;
  prefill.body = zf::ReplaceString(zf::LoadFileAsString(bodyFile), "\r", "<br>");
  if (days < 1 || days > 99) days = 3;
  if (!subject.empty()) subject = zf::TrimBlanks(zf::ReplaceString(subject, "#CM#", "\""));
  prefill.subject = subject;
  prefill.recipients = recipients;
  prefill.attachments = list;
  prefill.days = days;
  ComposeWithPrefill(ctx, prefill);
}

bool OpenPortal(ClientContext& ctx, const std::string& page) {
  // A session of its own, freed on every way out; the context's stays.
  PreambleOptions options;
  options.steps = kPreamblePortal;
  options.ownSession = true;
  options.proxyBeforeAppData = true;
  std::string address;
  {
    const PreambleResult preamble = RunSessionPreamble(ctx, options);
    const SdkSession session(preamble.session);
    if (preamble.failedStep != PreambleFailure::kNone) {
      MessageDialog(preamble.error, "", "", "");
      return false;
    }
    // The address carries the portal's session id: it goes to the browser only.
    address = zovafyAutoLoginStr(session.get(), page, ctx.settings.language);
  }
  if (!address.empty()) OpenURLInBrowser(address);
  return true;
}

}  // namespace zc
