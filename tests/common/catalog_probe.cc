// Prints the catalog text of one id in a fresh process, twice: once on first
// use and once after the environment has changed (the language must not).
// With "--init CODE" the catalog is loaded in that language first.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/catalog.h"

int main(int argc, char** argv) {
  int arg = 1;
  if (argc > 2 && std::strcmp(argv[1], "--init") == 0) {
    zf::InitErrorMessages(argv[2]);
    arg = 3;
  }
  if (arg >= argc) return 2;
  const long id = std::strtol(argv[arg], nullptr, 10);
  const std::string first = zf::GetErrorMessage(id);
  setenv("LANGUAGE", "cn", 1);
  setenv("LANG", "zh_CN.UTF-8", 1);
  const std::string second = zf::GetErrorMessage(id);
  std::printf("%s\n%s\n", first.c_str(), second.c_str());
  return 0;
}
