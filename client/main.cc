#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "app/entry.h"
#include "app/window_loader.h"
#include "common/log.h"
#include "services/seam_recorders.h"

namespace {

constexpr char kWindowModule[] = "libzovafy_client_windows.so";

int gArgc = 0;
char** gArgv = nullptr;
void* gWindowModule = nullptr;

std::string ProgramFolder() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  const std::string path(buf, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/') + 1);
}

// The windows' module: beside the program first, so an installed copy
// elsewhere cannot shadow the one shipped with it; then the loader's search.
bool OpenWindowModule() {
  const std::string folder = ProgramFolder();
  void* handle = folder.empty() ? nullptr : dlopen((folder + kWindowModule).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) handle = dlopen(kWindowModule, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    ZF_LOG(zf::kCrit, std::string("Cannot use ") + kWindowModule + ": " + dlerror());
    return false;
  }
  auto start = reinterpret_cast<int (*)(int, char**)>(dlsym(handle, "zovafy_client_windows_start"));
  if (start == nullptr || start(gArgc, gArgv) != 1) {
    ZF_LOG(zf::kCrit, std::string("Cannot use ") + kWindowModule + ": no start.");
    return false;
  }
  gWindowModule = handle;
  return true;
}

void CloseWindowModule() {
  if (gWindowModule == nullptr) return;
  auto end = reinterpret_cast<void (*)()>(dlsym(gWindowModule, "zovafy_client_windows_end"));
  if (end != nullptr) end();
}

}  // namespace

int main(int argc, char** argv) {
  // QApplication removes the arguments it knows (-style, -platform ...):
  // the client's own parser gets the untouched list.
  std::vector<std::string> kept(argv, argv + argc);
  std::vector<char*> args;
  for (std::string& a : kept) args.push_back(a.data());
  args.push_back(nullptr);
  gArgc = argc;
  gArgv = argv;

  // The command line first: what -M may replace is noted before anything
  // slow loads.
  zc::StartRun(argc, args.data());
  // With a display the windows are there from the start; without one the
  // command-line modes run without them, and the module loads only for
  // what still needs it.
  zc::DeferWindowModule(&OpenWindowModule);
  if (zc::HasDisplay()) zc::LoadWindowModule();
  zc::InstallTestRecorderFromEnvironment();
  const int status = zc::ProgramEntry(argc, args.data());
  CloseWindowModule();
  return status;
}
