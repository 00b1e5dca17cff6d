// The streams composing is built from: the chunked deflate against zlib's
// own inflater, the single-member zip against independent readers (Python's
// zipfile, unzip -t, libarchive), the part cipher against the crypto
// library's file cipher.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <clocale>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/unique_fd.h"
#include "crypto/ciphers.h"
#include "messages/deflate_chunks.h"
#include "messages/message_writer.h"
#include "messages/zip_writer.h"
#include "state/sdk_error.h"
#include "crypto_support.h"
#include "sdk_caught.h"
#include "temp_dir.h"

using namespace zf;
using namespace zf::sdk;
using zf::test::Caught;
using zf::test::kTestIV;
using zf::test::kTestKey;
using zf::test::ReadAll;
using zf::test::WriteBytes;

namespace zip_stream_test {
namespace {

std::string Random(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

std::string Text(size_t n, unsigned seed) {
  static const char* const kWords[] = {"deflate ", "chunk ", "stored ", "block\n", "the ", "zip ", "reader "};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) s += kWords[rng() % 7];
  s.resize(n);
  return s;
}

struct StringSink : ByteSink {
  void Write(const void* data, size_t length) override {
    if (refuseFrom >= 0 && bytes.size() + length > static_cast<size_t>(refuseFrom)) throw SdkError(kErrUserHome);
    bytes.append(static_cast<const char*>(data), length);
  }
  std::string bytes;
  long refuseFrom = -1;
};

// Raw inflate that must end exactly at the stream's end.
bool InflateRaw(const std::string& in, std::string* out) {
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return false;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  std::string buffer(1 << 16, '\0');
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buffer.data());
    zs.avail_out = static_cast<uInt>(buffer.size());
    rc = inflate(&zs, Z_NO_FLUSH);
    out->append(buffer.data(), buffer.size() - zs.avail_out);
  }
  const bool ok = rc == Z_STREAM_END && zs.avail_in == 0;
  inflateEnd(&zs);
  return ok;
}

// Python's zipfile: one member of that name whose CRC checks; its bytes
// are written to `extracted` when given.
bool PythonZipCheck(const std::string& zip, const std::string& name, const std::string& extracted = "") {
  static const char* const kScript =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "m = z.infolist()\n"
      "assert len(m) == 1 and m[0].filename == sys.argv[2], m\n"
      "assert z.testzip() is None\n"
      "if len(sys.argv) > 3:\n"
      "    open(sys.argv[3], 'wb').write(z.read(m[0]))\n";
  std::vector<std::string> args = {ZOVAFY_PYTHON, "-c", kScript, zip, name};
  if (!extracted.empty()) args.push_back(extracted);
  return zf::test::Run(args);
}

// libarchive's streaming reader: the only member's name and bytes.
bool LibarchiveRead(const std::string& zip, std::string* name, std::string* data) {
  // libarchive hands out names through the locale's character set.
  static const bool utf8Locale = setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
  EXPECT_TRUE(utf8Locale);
  archive* a = archive_read_new();
  archive_read_support_format_zip_streamable(a);
  bool ok = archive_read_open_filename(a, zip.c_str(), 1 << 16) == ARCHIVE_OK;
  archive_entry* e = nullptr;
  ok = ok && archive_read_next_header(a, &e) == ARCHIVE_OK;
  if (!ok) ADD_FAILURE() << (archive_error_string(a) ? archive_error_string(a) : "");
  if (ok) {
    *name = archive_entry_pathname_utf8(e);
    char buf[65536];
    la_ssize_t n;
    while ((n = archive_read_data(a, buf, sizeof buf)) > 0) data->append(buf, static_cast<size_t>(n));
    ok = n == 0 && archive_read_next_header(a, &e) == ARCHIVE_EOF;
  }
  archive_read_free(a);
  return ok;
}

struct DeflateCase {
  const char* what;
  std::string data;
  bool incompressible;
};

std::vector<DeflateCase> DeflateCases() {
  const size_t c = kDeflateChunk;
  return {
      {"empty", "", false},
      {"short text", Text(1000, 1), false},
      {"text of exactly one chunk", Text(c, 2), false},
      {"text over many chunks", Text(5 * c + 123, 3), false},
      {"random over many chunks", Random(3 * c + 7, 4), true},
      {"random, text, random", Random(2 * c, 5) + Text(2 * c + 99, 6) + Random(1000, 7), false},
  };
}

TEST(ChunkedDeflate, OneStandardStreamWhateverTheThreads) {
  TempDir dir;
  for (const DeflateCase& k : DeflateCases()) {
    SCOPED_TRACE(k.what);
    const std::string path = dir / "in";
    WriteBytes(path, k.data);
    std::string first;
    for (unsigned threads : {1u, 3u, 8u}) {
      SCOPED_TRACE(threads);
      UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      StringSink sink;
      DeflateTotals t;
      ASSERT_TRUE(DeflateFromFd(fd.get(), sink, &t, threads));
      std::string plain;
      ASSERT_TRUE(InflateRaw(sink.bytes, &plain));
      EXPECT_TRUE(plain == k.data);
      EXPECT_EQ(t.crc, crc32(0L, reinterpret_cast<const Bytef*>(k.data.data()), static_cast<uInt>(k.data.size())));
      EXPECT_EQ(t.plainSize, k.data.size());
      EXPECT_EQ(t.deflatedSize, sink.bytes.size());
      // The workers only speed it up: the stream is the same.
      if (first.empty()) first = sink.bytes;
      EXPECT_TRUE(sink.bytes == first);
      if (k.incompressible) {
        // Stored blocks: 5 bytes per 64 KB block and per chunk, no more.
        EXPECT_LE(t.deflatedSize, k.data.size() + k.data.size() / 65535 * 5 + 5 * (k.data.size() / kDeflateChunk + 2));
      } else if (k.data.size() > 1000) {
        EXPECT_LT(t.deflatedSize, k.data.size() * 3 / 4);
      }
    }
  }
}

TEST(ChunkedDeflate, ReadAndWriteFailuresAreReported) {
  TempDir dir;
  UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  StringSink sink;
  DeflateTotals t;
  EXPECT_FALSE(DeflateFromFd(folder.get(), sink, &t, 2));

  WriteBytes(dir / "in", Text(3 * kDeflateChunk, 8));
  UniqueFd in(::open((dir / "in").c_str(), O_RDONLY | O_CLOEXEC));
  StringSink full;
  full.refuseFrom = 1000;
  EXPECT_THROW(DeflateFromFd(in.get(), full, &t, 2), SdkError);
}

// The workers of a compose serve one stream after another, also after a
// stream that failed half-way: each stream is the one fresh workers give.
TEST(ChunkedDeflate, WorkersServeStreamAfterStream) {
  TempDir dir;
  DeflateWorkers workers(3);
  const std::vector<DeflateCase> cases = DeflateCases();
  for (int round = 0; round < 2; ++round) {
    for (const DeflateCase& k : cases) {
      SCOPED_TRACE(std::string(k.what) + ", round " + std::to_string(round));
      const std::string path = dir / "in";
      WriteBytes(path, k.data);
      UniqueFd fresh(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      StringSink want;
      DeflateTotals wantTotals;
      ASSERT_TRUE(DeflateFromFd(fresh.get(), want, &wantTotals, 3));
      if (round == 1) {
        // A stream whose writing fails after its first bytes comes first.
        UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        StringSink refusing;
        refusing.refuseFrom = 1;
        DeflateTotals ignored;
        EXPECT_THROW(workers.Deflate(in.get(), refusing, &ignored), SdkError);
      }
      UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      StringSink got;
      DeflateTotals t;
      ASSERT_TRUE(workers.Deflate(in.get(), got, &t));
      EXPECT_TRUE(got.bytes == want.bytes);
      EXPECT_EQ(t.crc, wantTotals.crc);
      EXPECT_EQ(t.plainSize, wantTotals.plainSize);
      EXPECT_EQ(t.deflatedSize, wantTotals.deflatedSize);
    }
  }
}

TEST(ThreadedSink, PassesEverythingInOrderAndReportsARefusal) {
  const std::string data = Random(5 * 1024 * 1024 + 77, 16);
  StringSink out;
  {
    ThreadedSink sink(out);
    for (size_t at = 0; at < data.size(); at += 100000) {
      ASSERT_NO_THROW(sink.Write(data.data() + at, std::min<size_t>(100000, data.size() - at)));
    }
    EXPECT_NO_THROW(sink.Finish());
  }
  EXPECT_TRUE(out.bytes == data);

  StringSink refusing;
  refusing.refuseFrom = 2 * 1024 * 1024;
  ThreadedSink sink(refusing);
  bool accepted = true;
  for (size_t at = 0; accepted && at < data.size(); at += 100000) {
    try {
      sink.Write(data.data() + at, std::min<size_t>(100000, data.size() - at));
    } catch (const SdkError& e) {
      EXPECT_EQ(e.code, kErrUserHome);
      accepted = false;
    }
  }
  EXPECT_THROW(sink.Finish(), SdkError);
}

class SingleMemberZip : public ::testing::Test {
 protected:
  std::string Zip(const std::string& data, const std::string& name) {
    const std::string src = dir_ / "source";
    WriteBytes(src, data);
    const std::string zip = dir_ / "part.zip";
    EXPECT_TRUE(ZipSingleFile(src, name, zip));
    return zip;
  }
  TempDir dir_;
};

TEST_F(SingleMemberZip, EveryReaderOpensItByteIdentically) {
  struct {
    const char* what;
    std::string data;
  } cases[] = {
      {"empty", ""},
      {"mixed over several chunks", Random(kDeflateChunk + 5, 9) + Text(2 * kDeflateChunk + 17, 10)},
  };
  const std::string name = "Grüße – März.txt";
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const std::string zip = Zip(k.data, name);
    const std::string out = dir_ / "extracted";
    EXPECT_TRUE(PythonZipCheck(zip, name, out));
    EXPECT_TRUE(ReadAll(out) == k.data);
    EXPECT_TRUE(zf::test::Run({"unzip", "-tqq", zip}));
    std::string laName;
    std::string laData;
    EXPECT_TRUE(LibarchiveRead(zip, &laName, &laData));
    EXPECT_EQ(laName, name);
    EXPECT_TRUE(laData == k.data);
  }
}

// The zip64 fields (sizes in the extra fields, the zip64 end records),
// written here for a small source, are found by the readers.
TEST_F(SingleMemberZip, Zip64FieldsAreReadWhereTheSizesNeedThem) {
  const std::string data = Text(kDeflateChunk + 99, 11);
  const std::string src = dir_ / "source";
  WriteBytes(src, data);
  const std::string zip = dir_ / "big.zip";
  {
    UniqueFd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
    StringSink sink;
    ASSERT_TRUE(WriteSingleMemberZip(in.get(), "big", sink, 2, 0));
    WriteBytes(zip, sink.bytes);
  }
  const std::string out = dir_ / "extracted";
  EXPECT_TRUE(PythonZipCheck(zip, "big", out));
  EXPECT_TRUE(ReadAll(out) == data);
  EXPECT_TRUE(zf::test::Run({"unzip", "-tqq", zip}));
  std::string laName;
  std::string laData;
  EXPECT_TRUE(LibarchiveRead(zip, &laName, &laData));
  EXPECT_TRUE(laData == data);
}

TEST(PartEncryptor, SameBytesAsTheFileCipher) {
  TempDir dir;
  const size_t run = 1 << 20;
  for (size_t size : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, run - 1, run, run + 17, 3 * run + 5}) {
    SCOPED_TRACE(size);
    const std::string plain = Random(size, static_cast<unsigned>(size));
    WriteBytes(dir / "plain", plain);
    int64_t error = 0;
    Caught(&error, [&] { return EncryptFile("cbc-aes-256", dir / "plain", kTestKey, dir / "enc", kTestIV); });
    ASSERT_EQ(error, 0);
    StringSink sink;
    PartEncryptor enc("cbc-aes-256", kTestKey, kTestIV, sink);
    // Pieces that cross the cipher's runs and blocks at odd places.
    for (size_t at = 0; at < plain.size(); at += 7777) {
      ASSERT_NO_THROW(enc.Write(plain.data() + at, std::min<size_t>(7777, plain.size() - at)));
    }
    ASSERT_NO_THROW(enc.Finish());
    EXPECT_TRUE(sink.bytes == ReadAll(dir / "enc"));
    EXPECT_EQ(enc.Written(), static_cast<int64_t>(sink.bytes.size()));
  }
}

// The code a call throws; 0 when it throws nothing.
template <class F>
int64_t CodeThrown(F&& call) {
  try {
    call();
  } catch (const SdkError& e) {
    return e.code;
  }
  return 0;
}

TEST(PartEncryptor, FailuresGiveTheCode) {
  StringSink sink;
  PartEncryptor badKey("cbc-aes-256", "00", kTestIV, sink);
  EXPECT_NO_THROW(badKey.Write("abc", 3));
  EXPECT_NE(CodeThrown([&] { badKey.Finish(); }), 0);
  EXPECT_TRUE(sink.bytes.empty());

  StringSink refusing;
  refusing.refuseFrom = 0;
  PartEncryptor enc("cbc-aes-256", kTestKey, kTestIV, refusing);
  EXPECT_EQ(CodeThrown([&] { enc.Finish(); }), kErrUserHome);
}

}  // namespace
}  // namespace zip_stream_test
