#include "common/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "common/utf.h"

namespace zf {
namespace files_test {
namespace {

namespace fs = std::filesystem;

// A copy in a block of exactly its size, so a read past the end shows under
// AddressSanitizer.
struct Exact {
  explicit Exact(const std::string& bytes)
      : size(bytes.size()), data(new unsigned char[bytes.empty() ? 1 : bytes.size()]()) {
    std::memcpy(data.get(), bytes.data(), bytes.size());
  }
  size_t size;
  std::unique_ptr<unsigned char[]> data;
};

// Runs fn in a child process (for process-wide state such as the umask cache
// and HOME) and returns its exit code; fn returns 0 when all is well.
int InChild(const std::function<int()>& fn) {
  const pid_t pid = fork();
  if (pid == 0) _exit(fn());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
}

// Bytes of a literal, zeros included.
template <size_t N>
std::string B(const char (&s)[N]) {
  return std::string(s, N - 1);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteBytes(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

unsigned Mode(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFF;
}

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zf_files_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = std::string(tmpl) + "/";
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::all, ec);
    for (auto& e : fs::recursive_directory_iterator(dir_, ec))
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  // Names of everything in the folder, to spot leftover temporary files.
  std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string dir_;
};

TEST(TextEncoding, DetectsMarksAndValidUtf8) {
  struct Case {
    std::string bytes;
    const char* word;
  } cases[] = {
      {"abc", "utf-8"},
      {"", "utf-8"},
      {"A\xE9"
       "B",
       "iso"},
      {"\xC3\xA9", "utf-8"},
      {"ab\xE2", "iso"},  // ends with a lead byte
      {"\xE2\x82", "iso"},
      {"\xE2\x82\xAC", "utf-8"},
      {"\xEF\xBB\xBF"
       "abc",
       "utf-8bom"},
      {"\xEF\xBB\xBF", "utf-8bom"},
      {"\xEF\xBB", "iso"},  // too short for the mark
      {B("\xFF\xFE"
         "A\0"),
       "utf-16LE-bom"},
      {"\xFF\xFE", "utf-16LE-bom"},
      {B("\xFE\xFF\0A"), "utf-16BE-bom"},
      {"\xFF", "iso"},
      {"\xFE", "iso"},
      {"\x80", "iso"},                    // a continuation byte as lead
      {"\xF8\x88\x80\x80\x80", "utf-8"},  // five-byte form passes the scan
      {"\xFC\x84\x80\x80\x80\x80", "utf-8"},
      {std::string("A\0\xE9", 3), "utf-8"},  // a zero ends the scan
      {"\xC3"
       "A",
       "iso"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    Exact e(c.bytes);
    EXPECT_EQ(detectTextEncoding(e.data.get(), static_cast<int64_t>(e.size)), c.word);
    // The zero-terminated form gives the same word for data without zeros.
    if (c.bytes.find('\0') == std::string::npos) {
      Exact z(c.bytes + std::string(1, '\0'));
      EXPECT_EQ(detectTextEncoding(z.data.get(), 0), c.word);
      EXPECT_EQ(detectTextEncoding(z.data.get(), -1), c.word);
    }
  }
  EXPECT_EQ(detectTextEncoding(nullptr, 5), "utf-8");
}

TEST(TextEncoding, DecodesEachEncoding) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {B("\xFE\xFF\0A\0B"), "AB"},
      {B("\xFF\xFE"
         "A\0B\0"),
       "AB"},
      {B("\xFF\xFE"
         "A\0B"),
       "A"},  // odd last byte dropped, nothing read past it
      {B("\xFE\xFF\0A\0"), "A"},
      {B("\xFF\xFE\xE9\0\x3D\xD8\x00\xDE"), "\xC3\xA9\xF0\x9F\x98\x80"},
      {B("\xFF\xFE\x3D\xD8"
         "A\0"),
       fffd + "A"},  // lone surrogate
      {B("\xFF\xFE"
         "A\0\0\0B\0"),
       "A"},  // zero unit ends the text
      {"\xEF\xBB\xBF"
       "h\xC3\xA9",
       "h\xC3\xA9"},
      {"\xEF\xBB\xBF", ""},
      {"h\xC3\xA9", "h\xC3\xA9"},
      {"A\xE9"
       "B",
       "A\xC3\xA9"
       "B"},  // ISO 8859-1
      {std::string("a\0b", 3), "a"},
      {"\xF8\x88\x80\x80\x80", fffd + fffd + fffd + fffd + fffd},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    Exact e(c.bytes);
    EXPECT_EQ(getStringFromMemory(e.data.get(), static_cast<int64_t>(e.size)), c.text);
  }
  // Zero-terminated forms.
  const std::string le(
      "\xFF\xFE"
      "A\0B\0\0\0",
      8);
  Exact z(le);
  EXPECT_EQ(getStringFromMemory(z.data.get(), 0), "AB");
  Exact u(B("x\xC3\xA9y\0tail"));
  EXPECT_EQ(getStringFromMemory(u.data.get(), -1), "x\xC3\xA9y");
  EXPECT_EQ(getStringFromMemory(nullptr, 3), "");
}

TEST(TextEncoding, Utf8Checks) {
  EXPECT_TRUE(IsUTF8Memory("abc", 3));
  EXPECT_TRUE(IsUTF8Memory("\xEF\xBB\xBFx", 4));
  EXPECT_FALSE(IsUTF8Memory("\xFF\xFEx\0", 4));
  EXPECT_FALSE(IsUTF8Memory("A\xE9", 2));
  struct Case {
    std::string text;
    bool out;
  } cases[] = {
      {"abc", true},      {"a\xC3\xA9", true},    {"\xC3\xA9t\xC3\xA9", false},
      {"\xC3\xBF", false}, {"\xE4\xB8\xAD", true},  // U+4E2D: bytes 2D 4E
      {"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsUTF8String(c.text), c.out);
  }
}

TEST_F(Files, SizesAndFolderTexts) {
  WriteBytes(dir_ + "f", "12345");
  EXPECT_EQ(FileSize(dir_ + "f"), 5);
  EXPECT_EQ(GetPathKind(dir_ + "f"), PathKind::kFile);
  EXPECT_EQ(FileSize(dir_), std::nullopt);
  EXPECT_EQ(GetPathKind(dir_), PathKind::kFolder);
  EXPECT_EQ(FileSizeForLog(dir_), "-2");
  EXPECT_EQ(FileSize(dir_ + "missing"), std::nullopt);
  EXPECT_EQ(GetPathKind(dir_ + "missing"), PathKind::kMissing);
  EXPECT_EQ(FileSizeForLog(dir_ + "missing"), "-1");
  EXPECT_EQ(getTempPath(), "/tmp/");
  struct Case {
    std::string in, out;
  } cases[] = {{"", "/"}, {"/a", "/a/"}, {"/a/", "/a/"}, {"a//", "a//"}};
  for (const Case& c : cases) EXPECT_EQ(AddTrailingSlash(c.in), c.out);
}

TEST_F(Files, SaveFileWritesMarkAndText) {
  EXPECT_TRUE(SaveFile(dir_ + "bom.txt", "h\xC3\xA9", false));
  EXPECT_EQ(ReadAll(dir_ + "bom.txt"), "\xEF\xBB\xBFh\xC3\xA9");
  EXPECT_TRUE(SaveFile(dir_ + "plain.txt", "h\xC3\xA9", true));
  EXPECT_EQ(ReadAll(dir_ + "plain.txt"), "h\xC3\xA9");
  EXPECT_TRUE(SaveFile(dir_ + "empty.txt", "", true));
  EXPECT_EQ(FileSize(dir_ + "empty.txt"), 0);
  EXPECT_TRUE(SaveFile(dir_ + "zero.bin", std::string("a\0b", 3), true));
  EXPECT_EQ(ReadAll(dir_ + "zero.bin"), std::string("a\0b", 3));
  // Backslashes are folder separators.
  fs::create_directory(dir_ + "sub");
  EXPECT_TRUE(SaveFile(dir_ + "sub\\win.txt", "w", true));
  EXPECT_EQ(ReadAll(dir_ + "sub/win.txt"), "w");
  // Round trip through the loader.
  EXPECT_EQ(LoadFileAsString(dir_ + "bom.txt"), "h\xC3\xA9");
  const std::string big(3 << 20, 'x');
  EXPECT_TRUE(SaveFile(dir_ + "big.txt", big, true));
  EXPECT_EQ(LoadFileAsString(dir_ + "big.txt"), big);
  EXPECT_EQ(Entries(dir_),
            (std::vector<std::string>{"big.txt", "bom.txt", "empty.txt", "plain.txt", "sub", "zero.bin"}));
}

TEST_F(Files, SaveFileReplacesAndKeepsPermissions) {
  const std::string f = dir_ + "state.ini";
  WriteBytes(f, "old old old");
  chmod(f.c_str(), 0640);
  EXPECT_TRUE(SaveFile(f, "new", true));
  EXPECT_EQ(ReadAll(f), "new");
  EXPECT_EQ(Mode(f), 0640u);
  EXPECT_TRUE(SaveFile(dir_ + "fresh.txt", "x", true));
  EXPECT_EQ(Mode(dir_ + "fresh.txt"), 0600u);  // below the temporary folder
  EXPECT_EQ(Entries(dir_), (std::vector<std::string>{"fresh.txt", "state.ini"}));

  // A file that holds secrets ends up 0600 even where the old one was wider.
  chmod(f.c_str(), 0644);
  EXPECT_TRUE(SavePrivateFile(f, "secret", false));
  EXPECT_EQ(ReadAll(f), "\xEF\xBB\xBFsecret");
  EXPECT_EQ(Mode(f), 0600u);
}

TEST_F(Files, SaveFileThroughALinkReplacesTheLinkOnly) {
  WriteBytes(dir_ + "target", "keep");
  chmod((dir_ + "target").c_str(), 0666);
  fs::create_symlink(dir_ + "target", dir_ + "link");
  EXPECT_TRUE(SaveFile(dir_ + "link", "new", true));
  EXPECT_EQ(ReadAll(dir_ + "target"), "keep");
  EXPECT_FALSE(fs::is_symlink(dir_ + "link"));
  EXPECT_EQ(ReadAll(dir_ + "link"), "new");
  // A planted link does not lend its target's mode: a new file's mode.
  EXPECT_EQ(Mode(dir_ + "link"), 0600u);
  EXPECT_EQ(Mode(dir_ + "target"), 0666u);
}

TEST_F(Files, FailedSaveKeepsTheOldFile) {
  const std::string f = dir_ + "settings.ini";
  WriteBytes(f, "precious");
  // A write that fails part way: the file-size limit stops root too.
  const int rc = InChild([&] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{16, 16};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 99;
    return SaveFile(f, std::string(4096, 'n'), false) ? 1 : 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(ReadAll(f), "precious");
  EXPECT_EQ(Entries(dir_), std::vector<std::string>{"settings.ini"});

  // A folder in the target's place, a file in the folder's place, a missing
  // folder, a name that is only a folder: 0 and nothing changed.
  fs::create_directory(dir_ + "adir");
  WriteBytes(dir_ + "adir/inside", "in");
  EXPECT_FALSE(SaveFile(dir_ + "adir", "x", true));
  EXPECT_EQ(ReadAll(dir_ + "adir/inside"), "in");
  EXPECT_FALSE(SaveFile(f + "/child.txt", "x", true));
  EXPECT_FALSE(SaveFile(dir_ + "missing/child.txt", "x", true));
  EXPECT_FALSE(SaveFile(dir_, "x", true));
  EXPECT_FALSE(SaveFile("", "x", true));
  EXPECT_EQ(ReadAll(f), "precious");
  EXPECT_EQ(Entries(dir_), (std::vector<std::string>{"adir", "settings.ini"}));
  EXPECT_EQ(Entries(dir_ + "adir"), std::vector<std::string>{"inside"});
}

TEST_F(Files, LoadBinaryFileReportsBytesRead) {
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred.push_back(static_cast<char>(i));
  WriteBytes(dir_ + "h", hundred);
  size_t size = 7777;
  EXPECT_EQ(LoadBinaryFile(dir_ + "h", &size, 10), hundred.substr(0, 10));
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(LoadBinaryFile(dir_ + "h", &size), hundred);
  EXPECT_EQ(size, 100u);

  WriteBytes(dir_ + "empty", "");
  fs::create_symlink(dir_ + "h", dir_ + "link");
  fs::create_symlink(dir_ + "nowhere", dir_ + "dangling");
  fs::create_symlink(dir_, dir_ + "dirlink");
  mkfifo((dir_ + "fifo").c_str(), 0600);
  for (const char* name : {"", "missing", "empty", "dangling", "dirlink", "fifo"}) {
    SCOPED_TRACE(name);
    size = 7777;
    EXPECT_EQ(LoadBinaryFile(dir_ + name, &size), "");
    EXPECT_EQ(size, 7777u);
    EXPECT_EQ(LoadFileAsString(dir_ + name), "");
    EXPECT_EQ(LoadFileAsB64(dir_ + name), "");
  }
  EXPECT_EQ(LoadBinaryFile(dir_ + "link"), hundred);  // a link to a file is read
}

// Reads run to the count asked for or the end of the file; an error says so.
TEST(ReadAll, StopsAtTheEndAndTellsErrors) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_TRUE(WriteAll(fds[1], "abcdef"));
  close(fds[1]);
  char four[4];
  bool failed = false;
  EXPECT_EQ(zf::ReadAll(fds[0], four, sizeof four, &failed), 4u);
  EXPECT_EQ(std::string(four, 4), "abcd");
  std::string rest(10, 'x');
  EXPECT_TRUE(zf::ReadAll(fds[0], rest));
  EXPECT_EQ(rest, "ef");
  EXPECT_EQ(zf::ReadAll(fds[0], four, sizeof four, &failed), 0u);
  EXPECT_FALSE(failed);
  close(fds[0]);

  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EQ(zf::ReadAll(fds[1], four, sizeof four, &failed), 0u);  // the writing end
  EXPECT_TRUE(failed);
  std::string none(3, 'x');
  EXPECT_FALSE(zf::ReadAll(fds[1], none));
  EXPECT_EQ(none, "");
  close(fds[0]);
  close(fds[1]);
}

TEST_F(Files, LoadFileAsStringDetectsTheEncoding) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"\xEF\xBB\xBFZ\xC3\xBCrich", "Z\xC3\xBCrich"},
      {"Z\xC3\xBCrich", "Z\xC3\xBCrich"},
      {"Z\xFCrich", "Z\xC3\xBCrich"},
      {std::string("\xFF\xFEZ\0\xFC\0r\0", 8), "Z\xC3\xBCr"},
      {std::string("\xFE\xFF\0Z\0\xFC\0r", 8), "Z\xC3\xBCr"},
      {std::string("\xFF\xFEZ\0\xFC", 5), "Z"},  // odd length
      {std::string("\xFE\xFF\0Z\0", 5), "Z"},
      {std::string("\xFF\xFE", 2), ""},
      {std::string("ab\0cd", 5), "ab"},
      {"a\xC3", "a\xC3\x83"},  // lone lead byte: read as ISO 8859-1
      {"\xF8\x88\x80\x80\x80", fffd + fffd + fffd + fffd + fffd},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::string f = dir_ + "enc" + std::to_string(i++);
    WriteBytes(f, c.bytes);
    EXPECT_EQ(LoadFileAsString(f), c.text);
    EXPECT_TRUE(IsValidUtf8(LoadFileAsString(f)));
  }
}

TEST_F(Files, LoadFileAsB64) {
  WriteBytes(dir_ + "one", "\x01");
  EXPECT_EQ(LoadFileAsB64(dir_ + "one"), "AQ==");
  WriteBytes(dir_ + "f47", std::string(47, 'z'));
  EXPECT_EQ(LoadFileAsB64(dir_ + "f47").size(), 64u);
  EXPECT_EQ(LoadFileAsB64(dir_), "");
}

TEST_F(Files, WhackFileRefusesRootsAndHome) {
  // Checked first, so nothing below can reach the real root.
  for (const char* p : {"/", "//", "/.", "/tmp/..", "///tmp/../", "c:", "C:"}) {
    SCOPED_TRACE(p);
    ASSERT_TRUE(IsDeleteProtected(p));
  }
  EXPECT_FALSE(whackFile("/"));
  EXPECT_FALSE(whackFile("C:"));
  EXPECT_FALSE(whackFile("c:"));
  EXPECT_FALSE(whackFile("//"));

  // The home folder, also reached through a link above it or with "/.." in it.
  const std::string home = dir_ + "home";
  fs::create_directories(home + "/keep");
  fs::create_symlink(dir_, dir_ + "up");
  const int rc = InChild([&] {
    setenv("HOME", (home + "/").c_str(), 1);
    int bad = 0;
    for (const std::string& p : {home, home + "/", home + "/keep/..", dir_ + "up/home", dir_ + "./home"})
      if (whackFile(p)) bad = 10;
    if (!whackFile(home + "/keep")) bad = 20;  // inside the home folder is fine
    return bad;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(fs::exists(home));
  EXPECT_FALSE(fs::exists(home + "/keep"));
}

TEST_F(Files, WhackFileNeverFollowsLinks) {
  const std::string outside = dir_ + "outside";
  fs::create_directories(outside + "/deep");
  WriteBytes(outside + "/deep/file", "keep");
  const std::string tree = dir_ + "tree";
  fs::create_directories(tree + "/ro/sub");
  WriteBytes(tree + "/ro/sub/f", "x");
  WriteBytes(tree + "/ro/g", "x");
  chmod((tree + "/ro/g").c_str(), 0400);
  chmod((tree + "/ro/sub").c_str(), 0500);
  chmod((tree + "/ro").c_str(), 0500);
  fs::create_symlink(outside, tree + "/dirlink");
  fs::create_symlink(outside + "/deep/file", tree + "/filelink");
  fs::create_symlink(outside, dir_ + "toplink");

  EXPECT_TRUE(whackFile(dir_ + "toplink/"));  // the link goes, not what it names
  EXPECT_FALSE(fs::is_symlink(dir_ + "toplink"));
  EXPECT_TRUE(whackFile(tree));
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_EQ(ReadAll(outside + "/deep/file"), "keep");

  WriteBytes(dir_ + "plain", "x");
  chmod((dir_ + "plain").c_str(), 0400);
  EXPECT_TRUE(whackFile(dir_ + "plain"));
  EXPECT_FALSE(fs::exists(dir_ + "plain"));
  EXPECT_TRUE(whackFile(dir_ + "missing"));
  EXPECT_TRUE(whackFile(""));
  EXPECT_TRUE(whackFile(dir_ + "missing/deeper"));
}

TEST_F(Files, MkDirCreatesAndRefuses) {
  EXPECT_TRUE(mkDir(dir_ + "a//", false, false));
  EXPECT_EQ(GetPathKind(dir_ + "a"), PathKind::kFolder);
  EXPECT_TRUE(mkDir(dir_ + "a", false, false));  // exists already
  EXPECT_FALSE(mkDir(dir_ + "x/y/z", false, false));
  EXPECT_TRUE(mkDir(dir_ + "x/y/z/", false, true));
  EXPECT_EQ(GetPathKind(dir_ + "x/y/z"), PathKind::kFolder);
  EXPECT_TRUE(mkDir(dir_ + "win\\", false, false));
  EXPECT_EQ(GetPathKind(dir_ + "win"), PathKind::kFolder);

  WriteBytes(dir_ + "file", "data");
  EXPECT_FALSE(mkDir(dir_ + "file", false, false));
  EXPECT_EQ(ReadAll(dir_ + "file"), "data");
  EXPECT_TRUE(mkDir(dir_ + "file", true, false));
  EXPECT_EQ(GetPathKind(dir_ + "file"), PathKind::kFolder);
  EXPECT_FALSE(mkDir("", false, false));
}

TEST_F(Files, DefaultPermissionsFollowTheUmask) {
  struct Case {
    mode_t umask;
    unsigned folder, file;
  } cases[] = {
      {027, 0750, 0640},
      {022, 0755, 0644},
      {0, 0777, 0666},
      {077, 0700, 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.umask);
    const std::string d = dir_ + "perm" + std::to_string(c.umask);
    const int rc = InChild([&] {
      ResetUmaskCache();
      umask(c.umask);  // before the first reading, which is then cached
      if (!mkDir(d + "/made", false, true)) return 1;
      std::ofstream(d + "/made/f") << "x";
      setDefautPerms(d + "/made/f");
      setDefautPerms(d + "/missing");  // only logged
      umask(0);                        // the cache keeps the first reading
      setDefautPerms(d + "/made/f");
      return 0;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Mode(d), c.folder);
    EXPECT_EQ(Mode(d + "/made"), c.folder);
    EXPECT_EQ(Mode(d + "/made/f"), c.file);
  }
  // A link is left alone, and so is what it names.
  WriteBytes(dir_ + "t", "x");
  chmod((dir_ + "t").c_str(), 0600);
  fs::create_symlink(dir_ + "t", dir_ + "l");
  setDefautPerms(dir_ + "l");
  EXPECT_EQ(Mode(dir_ + "t"), 0600u);
}

TEST_F(Files, PrivateTempFolders) {
  const std::string a = mkTempDir("zf_unit_"), b = mkTempDir("zf_unit_");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b);
  EXPECT_EQ(a.compare(0, 13, "/tmp/zf_unit_"), 0);
  EXPECT_EQ(a.back(), '/');
  EXPECT_EQ(Mode(a), 0700u);
  EXPECT_TRUE(SaveFile(a + "part.txt", "secret", true));
  EXPECT_EQ(Mode(a + "part.txt"), 0600u);
  EXPECT_TRUE(whackFile(a));
  EXPECT_TRUE(whackFile(b));
  EXPECT_EQ(mkTempDir("../x"), "");
  EXPECT_EQ(mkTempDir("no/slash"), "");
}

TEST_F(Files, AppDataDirFromHome) {
  const std::string home = dir_ + "home";
  fs::create_directory(home);
  const int rc = InChild([&] {
    setenv("HOME", home.c_str(), 1);
    if (GetAppDataDir(true) != home + "/") return 1;
    if (fs::exists(home + "/.zovafy")) return 2;  // home-only creates nothing
    if (GetAppDataDir() != home + "/.zovafy/") return 3;
    if (GetAppDataDir(false) != home + "/.zovafy/") return 4;  // already there
    unsetenv("HOME");
    if (GetAppDataDir(true) != "/") return 5;
    setenv("HOME", "", 1);
    if (GetAppDataDir(true) != "/") return 6;
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(GetPathKind(home + "/.zovafy"), PathKind::kFolder);
  EXPECT_EQ(Mode(home + "/.zovafy"), 0700u);
}

}  // namespace
}  // namespace files_test
}  // namespace zf
