// The command line: option letters and positional arguments into the
// process-wide parameter map, values optionally in Base64 (-b), the
// attachment list of positional files, and the usage text of -h.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zc {

// Text keys to text values; a key that was never set reads as the empty text.
class ParamMap {
 public:
  const std::string& operator[](const std::string& key) const;
  void Set(const std::string& key, std::string value) { values_[key] = std::move(value); }
  void Clear() { values_.clear(); }
  const std::map<std::string, std::string>& entries() const { return values_; }

 private:
  std::map<std::string, std::string> values_;
};

// The process-wide map filled once at start.
ParamMap& ParameterMap();

// The process arguments without the program's own name, kept by the program
// entry for the parser.
void SetProcessArguments(std::vector<std::string> arguments);
const std::vector<std::string>& ProcessArguments();

// Fills the map from the arguments (from the process arguments without
// `arguments`); 0. Option letters give "1" or their value, positional
// arguments "-1", "-2", ..., and "ARGS" their number.
int64_t ParseCommandLine(ParamMap& map, const std::vector<std::string>& arguments);
int64_t ParseCommandLine(ParamMap& map);

// The value to use: Base64-decoded when -b is "1" and the value is not all
// decimal digits. A secret value is never written to the log.
std::string HandleComandlineParam(const std::string& value, bool secret = false);

// The -p value: one line read from standard input when it is "-", else the
// value through HandleComandlineParam. Read once per process.
std::string CommandLinePassword();
// One line of standard input (without its line end); at a terminal the
// typed characters are not shown.
std::string ReadStdinPassword();

// Builds "list" from the positional arguments from n on; a name that is no
// file ends the process with error dialog 60. Returns the empty text.
std::string parseFileList(int64_t n);

// JSON string escapes: \\ \b \f \n \r \t \" \/ and \u00XX for the other
// control characters.
std::string EscapeJsonText(const std::string& text);

// The usage text's lines (without the message line and the key hints).
std::vector<std::string> UsageLines();
// Prints the line and a line break; returns the line with a line feed.
std::string PrintUsageLine(const std::string& line);
// Prints the message and the usage text; on a terminal waits for Escape or
// Enter ("C" copies the text). Returns 0 at once when standard input is not
// a terminal, and when it ends.
int64_t ShowUsage(const std::string& message);

}  // namespace zc
