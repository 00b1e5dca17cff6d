#include "app/config/config_questions.h"

#include "services/client_texts.h"
#include "services/seams.h"
#include "services/client_context.h"

namespace zc {

bool AskIgnoreSSLError(ClientContext& ctx, const std::string& server) {
  if (CurrentDialogs().Ask(Lang(Text::CertificateError), LangVars(Text::TrustServerCertificate, "SERVER", server),
                           {Answer::Yes, Answer::No}, Answer::No, DialogIcon::Warning) != Answer::Yes)
    return false;
  ctx.settings.ignoreSSLError = 1;
  SaveSettings(ctx);
  return true;
}

}  // namespace zc
