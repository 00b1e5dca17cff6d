#include "app/entry.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "app/cmd_create.h"
#include "app/command_line.h"
#include "app/configuration.h"
#include "app/mode_dispatch.h"
#include "app/session_preamble.h"
#include "app/temp_files.h"
#include "app/window_procedures.h"
#include "common/ascii.h"
#include "common/catalog.h"
#include "common/files.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/thread_name.h"
#include "common/transport.h"
#include "services/address_db.h"
#include "services/auto_update.h"
#include "services/client_context.h"
#include "services/client_globals.h"
#include "services/client_texts.h"
#include "services/device_key.h"
#include "services/get_proxy.h"
#include "services/proxy_texts.h"
#include "services/sdk_binding.h"
#include "services/sdk_gui.h"
#include "services/seams.h"
#include "services/settings.h"

namespace zc {
namespace {

void ShowBox(const std::string& title, const std::string& text, DialogIcon icon = DialogIcon::Info) {
  CurrentDialogs().Message(title, text, icon);
}

// Both loggers write to the file. A path that cannot take log lines (missing
// folder, a symbolic link, a FIFO or device) is reported and not used.
bool UseLogFile(const std::string& path) {
  const std::string problem = zf::LogFileProblem(path);
  if (!problem.empty()) {
    std::fprintf(stderr, "%s: cannot write the log file [%s]: %s\n", kMessageTitle, path.c_str(), problem.c_str());
    return false;
  }
  zf::SetLogFilePath(path);
  SdkSetLogFilePath(path);
  return true;
}

void SetLogLevels(int64_t level) {
  zf::SetLogLevel(level);
  sdk::zovafySetLogLevel(level);
}

// Copies a default file of the program folder into the user folder when it
// is not there yet; an existing copy is never overwritten.
void CopyDefaultFile(const std::string& name) {
  const std::string source = GetProgramDir() + name;
  const std::string target = zf::GetAppDataDir() + name;
  if (zf::FileSize(source).value_or(0) < 1 || zf::GetPathKind(target) != zf::PathKind::kMissing) return;
  ZF_LOG(zf::kInfo, "Copy " + name + " from app folder to appdata dir.");
  size_t size = 0;
  const std::string bytes = zf::LoadBinaryFile(source, &size);
  if (size == 0 || !zf::SaveFile(target, bytes, true)) ZF_LOG(zf::kWarn, "Cannot copy " + source + " to " + target);
}

// Letters no mode reads are kept in the map but said in the log.
void LogUnknownOptions(const ParamMap& params) {
  for (const std::string& option : UnknownOptions(params)) ZF_LOG(zf::kWarn, "Unknown option " + option + " ignored.");
}

// ... and to the user, who may have mistyped one; the mode still runs. So
// is an option that got no value, unless the mode says so itself after the
// box of its failure (once is enough).
void ShowStartCauses(const ParamMap& params, const ModeChoice& choice) {
  std::vector<std::string> causes;
  for (const std::string& option : UnknownOptions(params))
    causes.push_back(LangVars(Text::UnknownOption, "OPTION", option));
  std::vector<std::pair<std::string, std::string>> missing;
  for (const std::string& key : params.unfinished())
    if (!(ModeNamesEmptyValue(choice.mode, key) && params[key].empty())) missing.emplace_back(key, "");
  const std::vector<std::string> more = MissingValueCauses(missing);
  causes.insert(causes.end(), more.begin(), more.end());
  ShowCommandLineCauses(causes);
}

}  // namespace

void Main(ClientContext& ctx) {
  // The main thread's name in log lines.
  zf::SetCurrentThreadName("main");

  // The SDK; without it nothing works.
  if (LoadLibZovafy() == 75) {
    ShowBox(kMessageTitle, "Can not initialize zovafy library. Please check installation or try to reinstall.",
            DialogIcon::Error);
    EndProcessNow();
  }

  // The command line, read by StartRun.
  ParamMap& params = ctx.parameters;

  // The log file of -l, for both loggers.
  const std::string logFile = HandleComandlineParam(params, params["l"]);
  const bool verbose = params["v"] == "1";
  // A refused log path is said on stderr; nothing claims it is used then.
  bool logging = false;
  if (!logFile.empty()) {
    logging = UseLogFile(logFile);
    SetLogLevels(verbose ? zf::kVerb : zf::kInfo);
  }

  InitClientDatabase();

  // Site defaults and settings; the secrets do not decrypt yet.
  ReadCustomisationPreferences(&ctx.customisation);
  LoadSettings(ctx);

  // The device key.
  ctx.deviceKey = GetClientDeviceKey(ctx.settings);
  if (ctx.deviceKey == kDeviceKeyMissing && !ctx.settings.useSecDrive.empty()) {
    ShowBox(kMessageTitle, "Can not access protecting zovafy keyfile at \n\n" + ctx.settings.useSecDrive,
            DialogIcon::Error);
    EndProcessNow();
  } else if (ctx.deviceKey.empty()) {
    ShowBox(kMessageTitle,
            "Unable to get security key or wrong security key.\n\nPlease delete configuration files, "
            "re-install zovafy client and reconfigure!",
            DialogIcon::Error);
    EndProcessNow();
  }

  // The settings again, now with their secrets.
  LoadSettings(ctx);
  ClientSettings& s = ctx.settings;

  // Logging asked for by the settings or -l.
  if (s.debugLevel >= 1 || !logFile.empty()) {
    if (s.debugLevel > 5) s.debugLevel = 5;
    std::string place = logFile;
    if (logFile.empty()) {
      // The user folder, not a predictable name in the shared temporary folder.
      place = zf::GetAppDataDir();
      logging = UseLogFile(place + "zovafy_client.log");
    }
    if (verbose)
      SetLogLevels(zf::kVerb);
    else if (s.debugLevel >= 1)
      SetLogLevels(s.debugLevel);
    if (logging) ShowBox(kMessageTitle, "Debugging activated. You can find the logs at " + place);
    ctx.deviceKey = GetClientDeviceKey(s);
  }

  ZF_LOG(zf::kInfo, "*** Starting " + ProgramName() + " " + ClientVersion() + " ***");
  ZF_LOG(zf::kInfo, zf::_curl_logVersion());
  ZF_LOG(zf::kInfo, "zovafy SDK Version: " + zovafyVersionStr());
  LogUnknownOptions(params);

  // Default files of the program folder, never overwriting.
  CopyDefaultFile("Logo.png");
  CopyDefaultFile("zovafy_default_message.htm");

  // A lock left by an update check that never finished; a running check of
  // another client keeps its lock.
  RemoveStaleUpdateLock();

  CheckConfiguration(ctx);

  // Nothing works without a provider (except configuring and help).
  if (s.zovafyServer.empty() && params["C"] != "1" && params["-1"] != "/CONFIG" && params["h"] != "1") {
    LoadClientCatalog(s.language);
    ShowBox(ClientText(Text::ConfigTitle), ClientText(Text::ConfigurationRequired), DialogIcon::Warning);
    return;
  }

  // A new version or a missing template: the provider's configuration again.
  const std::string templatePath = zf::GetAppDataDir() + "zovafy_default_message.htm";
  const int64_t templateSize = zf::FileSize(templatePath).value_or(-1);
  if (templateSize < 1 || zf::TrimBlanks(s.clientVersion) != zf::TrimBlanks(ClientVersion())) {
    ZF_LOG(zf::kInfo, "Detected missing template or new client version. Start updating configuration...");
    ZF_LOG(zf::kInfo, "Template size: [" + std::to_string(templateSize) + "] ini client version: [" + s.clientVersion +
                          "] current version: [" + ClientVersion() + "]");
    // Through the proxy like every other connection: behind a proxy that
    // must be used a direct attempt only fails.
    ProxyChoice proxy;
    GetProxyForURL(s.zovafyServer, proxy, s.proxy);
    RefreshConfiguration(ctx, proxy);
    const std::string editor = zf::GetAppDataDir() + "ckeditor";
    if (zf::GetPathKind(editor) == zf::PathKind::kFolder) zf::whackFile(editor);
  }

  // The interface font.
  SetLayoutFont(s.fontName, std::lround(s.fontSize));

  // Texts in the settings' language.
  LoadClientCatalog(s.language);
  s.language = zf::AsciiLower(ClientText(Text::CatalogLanguageCode));
  InitLanguageSdkGui(s.language);
  zf::InitErrorMessages(s.language);
  InitLanguageGetProxy(s.language);

  // Secrets stored under another device key cannot be read: start afresh.
  if (!s.cryptoValidate.empty() && s.cryptoValidate != kCryptoValidateText) {
    ResetAfterInvalidCheckValue(s, ClientText(Text::ClientTitle), ClientText(Text::ConfigurationReenter));
    EndProcessNow();
  }

  InitProgressCallbacks(ClientProgressCallbacks());
  CleanupTempFiles();

  // One mode.
  const ModeChoice choice = SelectMode(params);
  ShowStartCauses(params, choice);
  RunMode(ctx, choice);
  if (choice.mode == Mode::kUsage) return;
  UnloadLibZovafy();
}

namespace {

// The run's state: made by StartRun, handed to the modes and windows. It
// outlives ProgramEntry because the windows end only when the window module
// closes.
ClientContext& RunContext() {
  static ClientContext ctx;
  return ctx;
}

// StartRun ran for the ProgramEntry to come.
bool gStarted = false;

}  // namespace

void StartRun(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
  SetProcessArguments(std::move(arguments));
  std::setlocale(LC_ALL, "");
  // Numbers in files, logs and protocol texts keep the C form.
  std::setlocale(LC_NUMERIC, "C");
  zf::Logger_EnsureInit();
  ClientContext& ctx = RunContext();
  ParseCommandLine(ctx.parameters);
  DropUnfinishedValues(ctx.parameters);
  // The create mode may replace only what stood at its output now, before
  // the SDK and the windows load: a message that another run places there
  // while they load stays.
  ctx.createTarget.reset();
  if (SelectMode(ctx.parameters).mode == Mode::kCreate) NoteCreateTarget(ctx);
  gStarted = true;
}

int ProgramEntry(int argc, char** argv) {
  if (!gStarted) StartRun(argc, argv);
  gStarted = false;
  InitClientGlobals();
  InitLanguageAutoUpdate(zf::GetSystemLanguage());
  ClientContext& ctx = RunContext();
  Main(ctx);

  ZF_LOGP(zf::kInfo, "", "*** Ending " + ProgramName() + " " + ClientVersion() + " ***");
  return 0;
}

}  // namespace zc
