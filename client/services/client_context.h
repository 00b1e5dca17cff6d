// The state of one run of the client: made by the start-up and handed to the
// modes and windows, so that nothing reads it from a global.
#pragma once
#include <optional>
#include <string>

#include "common/placing.h"
#include "common/unique_fd.h"
#include "services/param_map.h"
#include "services/settings.h"
#include "zovafy2.h"

namespace zc {

struct ClientContext {
  // The command line (ParseCommandLine fills it once at start).
  ParamMap parameters;
  // The site defaults of "customize.ini" and ZOVAFYTEMP.
  CustomisationPreferences customisation;
  ClientSettings settings;
  // 64 hexadecimal digits; empty when there is no usable key; "MISSING"
  // when the key file cannot be read.
  std::string deviceKey;
  // The session of the running mode, 0 until a session preamble set it.
  // Never freed by the context: it lives until the process ends.
  ZfSession session = nullptr;
  // True once the user closed the connection window while the SDK waited
  // for the provider: the session was freed and the call that waited failed
  // by the user's choice, which is no error to report. A new session
  // preamble clears it.
  bool connectionCancelled = false;
  // What the SDK said at the end of the last compose of this context's
  // session (its status text, ZF_STATUS_FILE_* of zovafy2.h): where the
  // message file is, or which file could not be written and why. A mode
  // clears it before it composes.
  struct ComposedFile {
    enum class Outcome { kNone, kSaved, kKept, kRegisteredKept, kNotWritten };
    Outcome outcome = Outcome::kNone;
    std::string path;
    std::string reason;  // kNotWritten, kRegisteredKept: the system's reason
    std::string ids;     // kRegisteredKept: the transaction ids, "|" joined
  } composedFile;
  // The create mode's output as the run found it when it began
  // (NoteCreateTarget of app/cmd_create.h): only the file that stood there
  // may be replaced by the message; what another run put there meanwhile
  // stays. The message is made, placed and named in the folder opened
  // then, wherever that folder is moved meanwhile.
  struct CreateTarget {
    zf::TargetSnapshot before;
    zf::UniqueFd folder;     // invalid when it could not be opened
    std::string folderPath;  // as -o names it, with its "/" ("" for a bare name)
  };
  std::optional<CreateTarget> createTarget;
};

// The settings of `ctx` from the file and into it, with the context's site
// defaults and device key (see LoadSettings and SaveSettings in settings.h).
void LoadSettings(ClientContext& ctx);
bool SaveSettings(ClientContext& ctx);

}  // namespace zc
