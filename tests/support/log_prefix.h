// One rule for the prefix of every log line: "proc(file:line): ", where file
// is the base name of the source file that holds the call, line a line of
// that file, and proc a procedure named in it. Returns the lines of a log
// text that break it, for a source tree at root.
#pragma once
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace log_prefix {

inline std::vector<std::string> Breaking(const std::string& logText, const std::string& root) {
  struct Source {
    std::string text;
    size_t lines = 0;
  };
  std::map<std::string, Source> sources;
  for (const char* folder : {"sdk", "common"}) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(root + "/" + folder)) {
      const std::string ext = e.path().extension().string();
      if (!e.is_regular_file() || (ext != ".cc" && ext != ".h")) continue;
      std::ifstream in(e.path());
      Source s{std::string(std::istreambuf_iterator<char>(in), {}), 0};
      for (char c : s.text) s.lines += c == '\n';
      sources[e.path().filename().string()] = s;
    }
  }
  static const std::regex line(R"(^.*?\]: (?:CRIT|WARN|INFO|FLOW|VERB): ([A-Za-z_][\w:~]*)\(([^():\s]+):(\d+)\): )");
  std::vector<std::string> breaking;
  std::istringstream in(logText);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (!std::regex_search(l, m, line)) continue;
    const auto it = sources.find(m[2]);
    const bool ok = it != sources.end() && std::stoul(m[3]) >= 1 && std::stoul(m[3]) <= it->second.lines &&
                    (m[1] == "operator()" || it->second.text.find(m[1].str()) != std::string::npos);
    if (!ok) breaking.push_back(l);
  }
  return breaking;
}

}  // namespace log_prefix
