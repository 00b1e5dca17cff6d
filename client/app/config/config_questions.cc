#include "app/config/config_questions.h"

#include "services/client_texts.h"
#include "services/seams.h"
#include "services/settings.h"

namespace zc {

int64_t AskIgnoreSSLError(const std::string& server) {
  if (CurrentDialogs().Ask(Lang(Text::CertificateError), LangVars(Text::TrustServerCertificate, "SERVER", server),
                           {Answer::Yes, Answer::No}, Answer::No, DialogIcon::Warning) != Answer::Yes)
    return 0;
  Settings().ignoreSSLError = 1;
  SaveSettings();
  return 1;
}

}  // namespace zc
