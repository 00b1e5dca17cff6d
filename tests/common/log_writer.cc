// Appends N numbered lines to a log file through the process logger.
#include <cstdlib>
#include <string>

#include "common/log.h"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string tag = argv[2];
  const int n = std::atoi(argv[3]);
  zf::SetLogFilePath(argv[1]);
  zf::SetLogLevel(3);
  for (int i = 0; i < n; ++i) zf::Log(zf::kInfo, tag + " line " + std::to_string(i) + std::string(40, 'x'));
  return 0;
}
