// Helpers for tests of message files: making a ".zgf" from a description
// with tools/make_zgf.py, private scratch folders, and a snapshot of a folder
// tree to show that nothing outside a target changed.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

#include "common/json.h"
#include "common/process.h"
#include "made_folders.h"
#include "temp_dir.h"

#ifndef ZGF_MAKER
#error "ZGF_MAKER must name tools/make_zgf.py"
#endif
#ifndef ZOVAFY_PYTHON
#error "ZOVAFY_PYTHON must name the Python interpreter"
#endif

namespace zgf {

namespace fs = std::filesystem;

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

using Scratch = ::TempDir;

struct Made {
  std::string path;
  std::string key;
  std::string iv;
  std::string digest;
  int64_t payloadOffset = 0;
};

// n bytes of a pattern that differs with the seed, for part contents.
inline std::string Bytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + i / 97) & 0xFF);
  return s;
}

// Upper-case hex, as a description's "hex" member takes content.
inline std::string Hex(const std::string& bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string h;
  for (unsigned char c : bytes) {
    h += d[c >> 4];
    h += d[c & 15];
  }
  return h;
}

// Writes the message file described by the JSON text to path.
inline Made Make(const std::string& spec, const std::string& path) {
  const std::string specFile = path + ".json";
  WriteFile(specFile, spec);
  const std::string out = zf::RunProgramOutput(ZOVAFY_PYTHON, {ZGF_MAKER, specFile, path}, "", "\n", false);
  ::unlink(specFile.c_str());
  zf::JsonDocPtr doc(zf::JSONParse(out));
  if (!doc) throw std::runtime_error("make_zgf.py failed for " + spec);
  Made m;
  m.path = path;
  m.key = zf::JSONGetString(doc.get(), "key", "");
  m.iv = zf::JSONGetString(doc.get(), "iv", "");
  m.digest = zf::JSONGetString(doc.get(), "digest", "");
  m.payloadOffset = zf::JSONGetInteger(doc.get(), "payloadOffset", 0);
  return m;
}

// Every path below root with its kind, size, mode and content digest.
inline std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    struct stat st {};
    const std::string p = it->path().string();
    if (::lstat(p.c_str(), &st) != 0) continue;
    std::string d = std::to_string(st.st_mode) + ":" + std::to_string(st.st_size);
    if (S_ISREG(st.st_mode)) d += ":" + std::to_string(std::hash<std::string>()(ReadFile(p)));
    out[p.substr(root.size())] = d;
  }
  return out;
}

// Names in the folder that start with the prefix.
inline std::set<std::string> Listing(const std::string& folder, const std::string& prefix) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    const std::string n = e.path().filename().string();
    if (n.rfind(prefix, 0) == 0) names.insert(n);
  }
  return names;
}

// True when none of the folders with the prefix that this process made
// since the mark is left; other processes' folders do not count.
inline bool NoWorkFolderLeft(size_t mark, const std::string& prefix) {
  return made_folders::LeftSince(mark, prefix).empty();
}

// For work folders of a program run as a child, which this process cannot
// record: true when no folder with the prefix is left beyond those there
// before. Other processes on the machine may work meanwhile: their folders
// come and go within moments, while one left behind stays.
inline bool NoNewFolderLeft(const std::string& folder, const std::string& prefix, const std::set<std::string>& before) {
  for (int i = 0; i < 100; ++i) {
    bool extra = false;
    for (const std::string& name : Listing(folder, prefix)) extra = extra || before.count(name) == 0;
    if (!extra) return true;
    ::usleep(100 * 1000);
  }
  return false;
}

}  // namespace zgf
