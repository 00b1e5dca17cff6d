/*
 * Finds and uses the system's printers through the spooler commands, always starting them as
 * argument vectors through CurrentLauncher. GetDefaultPrinter runs "lpstat -d" and hands its
 * output to ParseDefaultPrinter. SystemPrinterChoices pairs that default with the comma-separated
 * names from GetPrinterNames. PrintPdfFile builds an "lp" command with PrintCommand, logs it and
 * runs it. Nothing is stored between calls.
 */
#include "services/printing.h"

#include "common/log.h"
#include "common/strings.h"
#include "common/utf.h"
#include "services/desktop.h"
#include "services/seams.h"

namespace zc {
namespace {

// Log lines of printing carry no procedure prefix.
void LogPlain(int64_t level, const std::string& text) {
  if (zf::LogLevelEnabled(level)) zf::Log(level, text);
}

// The line CUPS writes for the default in the C locale.
constexpr const char* kDefaultLine = "system default destination: ";

}  // namespace

std::string ParseDefaultPrinter(const std::string& output) {
  std::string result;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    // A last line without a newline gives end == size, so start passes the size and the loop ends.
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Each matching line overwrites result, so the last matching line in the output wins.
    if (zf::CountString(line, ":") == 2) {
      result = zf::StringField(line, 2, ":");
    } else if (line.compare(0, std::char_traits<char>::length(kDefaultLine), kDefaultLine) == 0 &&
               zf::CountString(line, ":") == 1) {
      // The print system's own line has one colon: without it no default
      // would ever be found.
      result = line.substr(std::char_traits<char>::length(kDefaultLine));
    }
  }
  return zf::SanitizeUtf8(result);
}

std::string GetDefaultPrinter() {
  std::string output;
  // LC_ALL=C keeps lpstat's wording in English so that kDefaultLine can match it.
  const int status = CurrentLauncher().Run({"lpstat", "-d"}, &output, {"LC_ALL=C"}, 1 << 20);
  // A failed start that still produced output is parsed anyway; only a run with no output at all
  // gives up.
  if (status < 0 && output.empty()) {
    LogPlain(zf::kWarn, "lpstat -d could not be run: no default printer.");
    return {};
  }
  return ParseDefaultPrinter(output);
}

PrinterChoices PrinterChoicesFrom(const std::string& names, const std::string& defaultPrinter) {
  PrinterChoices choices;
  // The count is commas plus one: "a,b" gives two entries and "" gives one empty entry. selected
  // stays 0 unless some entry equals the default, and a later match replaces an earlier one.
  const int64_t count = zf::CountString(names, ",") + 1;
  for (int64_t i = 1; i <= count; ++i) {
    choices.entries.push_back(zf::StringField(names, i, ","));
    if (choices.entries.back() == defaultPrinter) choices.selected = static_cast<int>(i - 1);
  }
  return choices;
}

PrinterChoices SystemPrinterChoices() {
  const std::string defaultPrinter = GetDefaultPrinter();
  const std::string names = zf::ReplaceString(GetPrinterNames(), "\"", "");
  LogPlain(zf::kInfo, "Default printer: " + defaultPrinter);
  LogPlain(zf::kInfo, "List of printers: " + names);
  return PrinterChoicesFrom(names, defaultPrinter);
}

std::vector<std::string> PrintCommand(const std::string& file, const std::string& printer,
                                      const std::vector<std::string>& options) {
  std::vector<std::string> argv = {"lp"};
  // For an empty printer or "default" no -d is passed, and lp picks the destination itself.
  if (!printer.empty() && printer != "default") {
    argv.push_back("-d");
    argv.push_back(printer);
  }
  argv.insert(argv.end(), options.begin(), options.end());
  // "--" ends the options: nothing from a name can become one.
  argv.push_back("--");
  argv.push_back(file);
  return argv;
}

void PrintFileLp(const std::string& file, const std::string& printer) { PrintPdfFile(file, printer, {}); }

bool PrintPdfFile(const std::string& file, const std::string& printer, const std::vector<std::string>& options) {
  const std::vector<std::string> argv = PrintCommand(file, printer, options);
  std::string params;
  for (size_t i = 1; i < argv.size(); ++i) {
    // Only values are quoted in the log: {"lp","-d","office","--","f.pdf"} logs as -d "office" --
    // "f.pdf".
    const bool value = argv[i] != "--" && argv[i].rfind('-', 0) != 0;
    params += (params.empty() ? "" : " ") + (value ? "\"" + argv[i] + "\"" : argv[i]);
  }
  LogPlain(zf::kInfo, "Calling: [lp] Params: [" + params + "]");
  std::string output;
  const int status = CurrentLauncher().Run(argv, &output, {}, 1 << 20);
  // A negative status means lp could not be started; a positive one is its exit status.
  if (status != 0)
    LogPlain(zf::kWarn, status < 0 ? "lp could not be run." : "lp ended with status " + std::to_string(status) + ".");
  return status == 0;
}

}  // namespace zc
