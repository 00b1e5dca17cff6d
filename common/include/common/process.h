// Outside programs and system information.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace zf {

// Starts the program (found through PATH) with exactly these arguments, never
// through a shell, standard input from /dev/null and standard output read
// until the program ends; it gets no other descriptor of ours. The output
// (UTF-8, or one character per byte when it is not valid UTF-8) is returned
// line by line, each line without its line feed and followed by the
// separator, so a separator never lands inside a line.
// An empty working folder keeps the current one. `hidden` has no effect here
// (no windows). The empty text when the program cannot be started.
std::string RunProgramOutput(const std::string& program, const std::vector<std::string>& arguments,
                             const std::string& workingFolder, const std::string& separator, bool hidden);
// Same with one argument text, cut at blanks; double quotes group blanks into
// one argument and are removed. Nothing is expanded.
std::string RunProgramOutput(const std::string& program, std::string_view arguments, const std::string& workingFolder,
                             const std::string& separator, bool hidden);
std::vector<std::string> SplitProgramArguments(std::string_view arguments);

// The host name trimmed of blanks, or "unknown".
std::string GetComputerName();
// The login name, or "unknown".
std::string GetUserName();

}  // namespace zf
