// Interim Send and Create of the compose window; a later change replaces this
// file with the real sending and saving.
#include "app/window_procedures.h"
#include "ui/compose_send.h"

namespace zc {

int64_t ComposeSendOrCreate(ComposeWindow&, ComposeAction action) {
  return ModeNotAvailable(action == ComposeAction::Send ? "sending of messages" : "creating of message files");
}

}  // namespace zc
