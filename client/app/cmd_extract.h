// The extract mode (-E, "/EXTRACT"): a message file's parts into files; and
// the one way every part of the client writes an attachment to a file.
#pragma once
#include <cstdint>
#include <string>

#include "services/client_context.h"

#include "zovafy2.h"

namespace zc {

// 1 after all files were written; 0 (or the session's error code) after a
// failure. The process's exit status does not depend on it.
int64_t zovafyCommandlineExtract(ClientContext& ctx);

// Writes attachment n of the opened message to `target`, replacing a file
// there (a symbolic link there is replaced, never followed). With an
// additional temporary folder (customisation AdditionalTemp or ZOVAFYTEMP)
// the attachment is extracted into a private folder there first and then
// moved, also across file systems; no plaintext stays behind on failure.
// 1 when written, else 0.
int64_t rcExtractFile(const CustomisationPreferences& c, ZfOp op, int64_t n, const std::string& target);

}  // namespace zc
