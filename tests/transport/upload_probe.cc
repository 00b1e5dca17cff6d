// Child process of the upload test: posts one file as a form field and
// reports its own peak memory.
//   upload_probe URL FILE CA_FILE
// stdout: the answer; stderr: "peak_kb=N" (VmHWM, the high-water mark of
// this program's own address space; ru_maxrss would also count the parent's
// pages that the spawn shared before exec).
#include <cstdio>
#include <cstring>

#include "common/transport.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  zf::CURL_SetCACertFile(argv[3]);
  zf::CURL_Request r;
  zf::CURL_InitRequest(argv[1], r, nullptr, "GET");
  r.fields["file"] = {argv[2], 1};
  r.fields["name"] = {"upload", 0};
  const int64_t result = zf::CURL_doRequest(r);
  std::fwrite(r.responseText.data(), 1, r.responseText.size(), stdout);
  long peakKb = -1;
  if (FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr)
      if (std::strncmp(line, "VmHWM:", 6) == 0) peakKb = std::strtol(line + 6, nullptr, 10);
    std::fclose(status);
  }
  std::fprintf(stderr, "peak_kb=%ld\n", peakKb);
  return result == 0 ? 0 : 1;
}
