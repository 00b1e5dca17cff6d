// Death tests of the private folders: the child names the folder it had on
// stderr before its process ends, the parent reads it back and checks that
// the folder is gone.
#pragma once
#include <gmock/gmock.h>

#include <cstdio>
#include <string>

namespace zc_test {

// In the child: names the folder on stderr.
inline void TellFolder(const std::string& folder) {
  std::fprintf(stderr, "FOLDER=%s\n", folder.c_str());
  std::fflush(stderr);
}

// The matcher of EXPECT_EXIT that keeps the child's stderr in *text.
inline ::testing::Matcher<const std::string&> KeepStderr(std::string* text) {
  return ::testing::Truly([text](const std::string& err) {
    *text = err;
    return true;
  });
}

// The folder the child named ("" when it named none).
inline std::string ToldFolder(const std::string& err) {
  const size_t at = err.find("FOLDER=");
  if (at == std::string::npos) return std::string();
  const size_t end = err.find('\n', at);
  return err.substr(at + 7, end == std::string::npos ? std::string::npos : end - at - 7);
}

}  // namespace zc_test
