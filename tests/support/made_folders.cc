#include "made_folders.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace made_folders {
namespace {

std::mutex g_mutex;
int g_report = -1;
std::vector<std::string>& Made() {
  static auto* made = new std::vector<std::string>();
  return *made;
}

}  // namespace

size_t Mark() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Made().size();
}

std::vector<std::string> MadeSince(size_t mark, const std::string& prefix) {
  std::vector<std::string> made;
  std::lock_guard<std::mutex> lock(g_mutex);
  for (size_t i = mark; i < Made().size(); ++i) {
    const std::string& path = Made()[i];
    if (path.compare(path.rfind('/') + 1, prefix.size(), prefix) == 0) made.push_back(path);
  }
  return made;
}

std::vector<std::string> LeftSince(size_t mark, const std::string& prefix) {
  std::vector<std::string> left;
  for (const std::string& path : MadeSince(mark, prefix)) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) left.push_back(path);
  }
  return left;
}

void ReportTo(int fd) { g_report = fd; }

}  // namespace made_folders

// Every mkdtemp of the process, the SDK's included, lands here first.
extern "C" char* mkdtemp(char* tmpl) {
  using Real = char* (*)(char*);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "mkdtemp"));
  char* made = real != nullptr ? real(tmpl) : nullptr;
  if (made != nullptr) {
    try {
      std::lock_guard<std::mutex> lock(made_folders::g_mutex);
      made_folders::Made().push_back(made);
    } catch (...) {
    }
    if (made_folders::g_report >= 0) {
      const std::string line = std::string(made) + "\n";
      if (::write(made_folders::g_report, line.data(), line.size()) < 0) made_folders::g_report = -1;
    }
  }
  return made;
}
