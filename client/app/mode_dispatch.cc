#include "app/mode_dispatch.h"

#include <utility>
#include <vector>

#include "app/cmd_create.h"
#include "app/cmd_extract.h"
#include "app/cmd_get_config.h"
#include "app/compose_portal.h"
#include "app/window_procedures.h"
#include "common/strings.h"

namespace zc {
namespace {

void CopyPositional(ParamMap& map, const std::vector<std::pair<int, const char*>>& copies) {
  for (const auto& [position, option] : copies) map.Set(option, map["-" + std::to_string(position)]);
}

}  // namespace

ModeChoice SelectMode(ParamMap& map) {
  if (map["M"] == "1") return {Mode::kCreate, 1};
  if (map["P"] == "1") return {Mode::kComposePrefill, 0};
  if (map["D"] == "1") return {Mode::kReader, 0};
  if (map["E"] == "1") return {Mode::kExtract, 0};
  if (!map["C"].empty()) return {Mode::kConfigDialog, 0};
  if (map["G"] == "1") return {Mode::kGetConfiguration, 0};
  if (map["I"] == "1") return {Mode::kInvite, 0};
  if (map["R"] == "1") return {Mode::kTransactionInfo, 0};
  if (map["h"] == "1" || map["?"] == "1") return {Mode::kUsage, 0};

  const std::string first = map["-1"];
  if (first == "/CREATE") {
    CopyPositional(map, {{2, "o"}, {3, "i"}, {4, "s"}, {5, "r"}, {6, "d"}});
    return {Mode::kCreate, 7};
  }
  if (first == "/OPEN") {
    CopyPositional(map, {{2, "i"}});
    return {Mode::kReader, 0};
  }
  if (first == "/CONFIG") return {Mode::kConfigDialog, 0};
  if (first == "/EXTRACT") {
    CopyPositional(map, {{2, "i"}, {3, "o"}});
    return {Mode::kExtract, 0};
  }
  if (first == "/COMPOSE") {
    CopyPositional(map, {{2, "i"}, {3, "s"}, {4, "r"}, {5, "d"}});
    return {Mode::kComposePrefill, 6};
  }
  if (first == "/INVITE") return {Mode::kInvite, 0};

  const std::string file = zf::TrimBlanks(first);
  if (file.empty()) return {Mode::kCompose, 0};
  map.Set("i", file);
  return {Mode::kReader, 0};
}

bool ModeNamesEmptyValue(Mode mode, const std::string& letter) {
  std::string letters;
  switch (mode) {
    case Mode::kCreate: letters = "oisrd"; break;
    case Mode::kExtract:
    case Mode::kTransactionInfo: letters = "io"; break;
    default: break;
  }
  return letter.size() == 1 && letters.find(letter) != std::string::npos;
}

int64_t RunMode(ClientContext& ctx, const ModeChoice& choice) {
  if (choice.fileListStart > 0) parseFileList(ctx.parameters, choice.fileListStart);
  switch (choice.mode) {
    case Mode::kCreate: return zovafyCommandlineCreate(ctx);
    case Mode::kComposePrefill: zovafyCommandlineCompose(ctx); return 0;
    case Mode::kReader: return OpenReaderWindow(ctx);
    case Mode::kExtract: return zovafyCommandlineExtract(ctx);
    case Mode::kConfigDialog: OpenConfigDialog(ctx); return 0;
    case Mode::kGetConfiguration: return zovafyCommandlineGetConfiguration(ctx);
    case Mode::kInvite: return CheckProgramPassword(ctx) && OpenPortal(ctx, "phpInvite.php") ? 1 : 0;
    case Mode::kTransactionInfo: return zovafyCommandlineGetTransactionInfo(ctx) ? 1 : 0;
    case Mode::kUsage: ShowUsage(""); return 0;
    case Mode::kCompose: OpenComposeWindow(ctx); return 0;
  }
  return 0;
}

}  // namespace zc
