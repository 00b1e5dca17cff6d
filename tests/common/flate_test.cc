#include "common/flate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/log.h"

namespace zf {
namespace flate_test {
namespace {

// window 15: zlib wrapper, -15: raw deflate, 31: gzip wrapper.
std::string Deflate(const std::string& data, int windowBits = 15, int level = 6, const std::string& dictionary = "") {
  z_stream s{};
  EXPECT_EQ(deflateInit2(&s, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  if (!dictionary.empty())
    deflateSetDictionary(&s, reinterpret_cast<const Bytef*>(dictionary.data()), static_cast<uInt>(dictionary.size()));
  std::string out(deflateBound(&s, data.size()), '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// A zlib stream of `size` zero bytes, made without holding them in memory.
std::string DeflateZeros(uint64_t size) {
  z_stream s{};
  EXPECT_EQ(deflateInit(&s, 9), Z_OK);
  std::vector<unsigned char> zeros(1 << 20, 0);
  std::string out;
  unsigned char chunk[1 << 16];
  uint64_t left = size;
  int ret = Z_OK;
  do {
    uint64_t n = std::min<uint64_t>(left, zeros.size());
    s.next_in = zeros.data();
    s.avail_in = static_cast<uInt>(n);
    left -= n;
    int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      s.next_out = chunk;
      s.avail_out = sizeof chunk;
      ret = deflate(&s, flush);
      out.append(reinterpret_cast<char*>(chunk), sizeof chunk - s.avail_out);
    } while (s.avail_out == 0);
  } while (left > 0);
  EXPECT_EQ(ret, Z_STREAM_END);
  deflateEnd(&s);
  return out;
}

// Data over an alphabet of `symbols` letters: fewer symbols, higher ratio.
std::string Sample(size_t size, int symbols, unsigned seed = 7) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>('a' + rng() % symbols);
  return s;
}

struct Result {
  unsigned char* data = nullptr;
  int64_t length = -7;
  int64_t code = -7;
  ~Result() { std::free(data); }
  std::string text() const { return std::string(reinterpret_cast<char*>(data), length); }
};

std::unique_ptr<Result> Inflate(const std::string& in, int64_t cap = kFlateDefaultMaxOutput) {
  auto r = std::make_unique<Result>();
  r->data = MiniZip_flateDecode(reinterpret_cast<const unsigned char*>(in.data()), static_cast<int64_t>(in.size()),
                                &r->length, &r->code, cap);
  return r;
}

TEST(Flate, RealStreamsOfSeveralRatios) {
  struct Case {
    const char* name;
    std::string plain;
  };
  const Case cases[] = {
      {"incompressible", Sample(50000, 256 - 'a')},
      {"about 2:1", Sample(100000, 16)},
      {"about 10:1",
       [] {
         std::string s;
         for (int i = 0; s.size() < 200000; ++i) s += "line " + std::to_string(i % 50) + " of the page\n";
         return s;
       }()},
      {"about 1000:1", std::string(1 << 20, 'x')},
      {"one byte", "A"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string z = Deflate(c.plain);
    auto r = Inflate(z);
    ASSERT_NE(r->data, nullptr);
    EXPECT_EQ(r->code, 0);
    EXPECT_EQ(r->length, static_cast<int64_t>(c.plain.size()));
    EXPECT_TRUE(r->text() == c.plain);
  }
}

TEST(Flate, TrailingBytesAfterTheStreamAreIgnored) {
  std::string plain = Sample(5000, 4);
  for (const std::string& tail :
       {std::string("\r\n"), std::string("\n"), std::string(1000, 'j'), Deflate("another stream")}) {
    auto r = Inflate(Deflate(plain) + tail);
    ASSERT_NE(r->data, nullptr);
    EXPECT_EQ(r->code, 0);
    EXPECT_TRUE(r->text() == plain);
  }
}

TEST(Flate, BrokenStreamsGive99) {
  std::string plain = Sample(20000, 8);
  std::string z = Deflate(plain);
  std::string corrupt = z;
  corrupt[corrupt.size() / 2] ^= 0x55;
  std::string badChecksum = z;
  badChecksum.back() ^= 1;
  struct Case {
    const char* name;
    std::string data;
  };
  const Case cases[] = {
      {"raw deflate", Deflate(plain, -15)},
      {"gzip wrapper", Deflate(plain, 31)},
      {"cut to half", z.substr(0, z.size() / 2)},
      {"checksum missing", z.substr(0, z.size() - 4)},
      {"one byte short", z.substr(0, z.size() - 1)},
      {"header only", z.substr(0, 2)},
      {"one byte", z.substr(0, 1)},
      {"corrupt middle", corrupt},
      {"bad checksum", badChecksum},
      {"preset dictionary", Deflate(plain, 15, 6, "dictionary words")},
      {"not compressed", "%PDF-1.7 plain text"},
      {"zero bytes", std::string(64, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Inflate(c.data);
    EXPECT_EQ(r->data, nullptr);
    EXPECT_EQ(r->code, 99);
    EXPECT_EQ(r->length, 0);
  }
}

TEST(Flate, MissingArgumentsLeaveOutputsUntouched) {
  std::string z = Deflate("abc");
  const auto* in = reinterpret_cast<const unsigned char*>(z.data());
  int64_t len = -7, code = -7;
  EXPECT_EQ(MiniZip_flateDecode(nullptr, 3, &len, &code), nullptr);
  EXPECT_EQ(MiniZip_flateDecode(in, 0, &len, &code), nullptr);
  EXPECT_EQ(MiniZip_flateDecode(in, -5, &len, &code), nullptr);
  EXPECT_EQ(MiniZip_flateDecode(in, static_cast<int64_t>(z.size()), nullptr, &code), nullptr);
  EXPECT_EQ(MiniZip_flateDecode(in, static_cast<int64_t>(z.size()), &len, nullptr), nullptr);
  EXPECT_EQ(len, -7);
  EXPECT_EQ(code, -7);
}

TEST(Flate, OutputCapStopsABomb) {
  const int64_t size = 10 << 20;
  std::string bomb = DeflateZeros(size);
  ASSERT_LT(bomb.size(), 20000u);
  struct Case {
    int64_t cap;
    int64_t code;
  };
  for (Case c : {Case{size, 0}, Case{size - 1, 68}, Case{1 << 20, 68}, Case{0, 68}}) {
    SCOPED_TRACE(c.cap);
    auto r = Inflate(bomb, c.cap);
    EXPECT_EQ(r->code, c.code);
    if (c.code == 0) {
      ASSERT_NE(r->data, nullptr);
      EXPECT_EQ(r->length, size);
    } else {
      EXPECT_EQ(r->data, nullptr);
      EXPECT_EQ(r->length, 0);
    }
  }
  EXPECT_EQ(Inflate(Deflate(""), 0)->code, 0) << "an empty result fits any cap";
}

TEST(Flate, DefaultCapIs256MiB) {
  auto r = Inflate(DeflateZeros(kFlateDefaultMaxOutput + 1));
  EXPECT_EQ(r->data, nullptr);
  EXPECT_EQ(r->code, 68);
}

TEST(Flate, InflateIntoString) {
  std::string plain = Sample(3000, 3);
  std::string z = Deflate(plain);
  std::string out = "old";
  EXPECT_EQ(FlateInflate(z.data(), z.size(), &out), 0);
  EXPECT_TRUE(out == plain);
  EXPECT_EQ(FlateInflate(z.data(), z.size() - 3, &out), 99);
  EXPECT_EQ(FlateInflate(z.data(), 0, &out), 99);
  std::string bomb = DeflateZeros(1 << 20);
  EXPECT_EQ(FlateInflate(bomb.data(), bomb.size(), &out, 1000), 68);
}

TEST(Flate, OpensZlibOnceAndReportsAMissingLibrary) {
  std::string z = Deflate("payload");
  ASSERT_EQ(Inflate(z)->code, 0);
  const int64_t opens = ZlibOpenCountForTesting();
  for (int i = 0; i < 50; ++i) ASSERT_EQ(Inflate(z)->code, 0);
  EXPECT_EQ(ZlibOpenCountForTesting(), opens);

  SetLogLevel(kCrit);
  std::vector<std::string> lines;
  Logger_SetCallback(&ProcessLogger(), [&](const std::string& l) { lines.push_back(l); });
  SetZlibLibraryNameForTesting("libz-not-there.so.1");
  auto r = Inflate(z);
  EXPECT_FALSE(loadZlib());
  std::string out;
  EXPECT_EQ(FlateInflate(z.data(), z.size(), &out), 75);
  SetZlibLibraryNameForTesting(nullptr);
  Logger_SetCallback(&ProcessLogger(), nullptr);
  SetLogLevel(kLogOff);

  EXPECT_EQ(r->data, nullptr);
  EXPECT_EQ(r->code, -7);
  EXPECT_EQ(r->length, -7);
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines[0], testing::HasSubstr("CRIT: loadZlib(")) << lines[0];
  EXPECT_THAT(lines[0], testing::HasSubstr("Can not open libz-not-there.so.1")) << lines[0];

  EXPECT_EQ(Inflate(z)->code, 0);
  EXPECT_EQ(ZlibOpenCountForTesting(), opens + 1);
}

}  // namespace
}  // namespace flate_test
}  // namespace zf
