// The command line: option letters and positional arguments into the
// run's parameter map, values optionally in Base64 (-b), the
// attachment list of positional files, and the usage text of -h.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "services/param_map.h"

namespace zc {

// The process arguments without the program's own name, kept by the program
// entry for the parser.
void SetProcessArguments(std::vector<std::string> arguments);
const std::vector<std::string>& ProcessArguments();

// Fills the map from the arguments (from the process arguments without
// `arguments`). Option letters give "1" or their value, positional
// arguments "-1", "-2", ..., and "ARGS" their number. An option that takes a
// value (i o s r d c n e p U l) with no value after it gets "1" as well and
// is noted as unfinished: given last, or followed directly by another
// option. -d followed by a negative number is not: that number is noted as
// its value.
void ParseCommandLine(ParamMap& map, const std::vector<std::string>& arguments);
void ParseCommandLine(ParamMap& map);
// Every unfinished option's value made empty: the modes read it as given
// without a value, never as "1" (which -o would take for a folder or file
// named 1). A negative number noted after -d becomes its value, and is no
// option of its own any more.
void DropUnfinishedValues(ParamMap& map);

// The value to use: Base64-decoded when -b of `params` is "1" and the value
// is not all decimal digits. A secret value is never written to the log.
std::string HandleComandlineParam(const ParamMap& params, const std::string& value, bool secret = false);

// The -p value: one line read from standard input when it is "-", else the
// value through HandleComandlineParam. Read once per process.
std::string CommandLinePassword(const ParamMap& params);
// One line of standard input (without its line end); at a terminal the
// prompt "Password: " goes to standard error and the typed characters are
// not shown until the read ends; the terminal is put back on every way out
// (also before any signal whose default ends the program takes its course).
std::string ReadStdinPassword();

// Builds "list" of `params` from its positional arguments from n on; a name
// that is no file ends the process with error dialog 60. Returns the empty
// text.
std::string parseFileList(ParamMap& params, int64_t n);

// A mistake on the command line, said after the box of the failure it led
// to: one more box ("zovafy client", one more line on stderr without a
// display) holding the causes, one per line; none when there is no cause.
// The failure's own box stays as it was, for scripts that read it.
void ShowCommandLineCauses(const std::vector<std::string>& causes);
// "Option -x needs a value." for every option letter of `values` whose value
// is empty.
std::vector<std::string> MissingValueCauses(const std::vector<std::pair<std::string, std::string>>& values);
// "... is a folder, not a file." when the path names a folder.
std::vector<std::string> FolderAsFileCauses(const std::string& path);
// The options that no mode reads ("-x", "--word"), in the map's order.
std::vector<std::string> UnknownOptions(const ParamMap& params);

// JSON string escapes: \\ \b \f \n \r \t \" \/ and \u00XX for the other
// control characters.
std::string EscapeJsonText(const std::string& text);

// The usage text's lines (without the message line and the key hints).
std::vector<std::string> UsageLines();
// Prints the line and a line break; returns the line with a line feed.
std::string PrintUsageLine(const std::string& line);
// Prints the message and the usage text; on a terminal waits for Escape or
// Enter ("C" copies the text), with the terminal's modes put back on every
// way out as ReadStdinPassword does. Returns at once when standard input is
// not a terminal.
void ShowUsage(const std::string& message);

}  // namespace zc
