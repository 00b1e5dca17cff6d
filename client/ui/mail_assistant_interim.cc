// Interim mail assistant: tells the user it is not available and finds
// nothing; a later change replaces this file with the assistant.
#include "app/window_procedures.h"
#include "ui/mail_assistant.h"

namespace zc {

int64_t DisplayMailAssistant(SmtpAccount&, const std::string&, QWidget*) {
  ModeNotAvailable("mail assistant");
  return 0;
}

}  // namespace zc
