// Unpacking the first member of a zipped part: every header and descriptor
// form a writer may use, read back byte for byte; damaged, cut or lying
// members refused with a reason; members that are not plainly deflated files
// handed to libarchive as before.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>

#include "common/errors.h"
#include "common/secret.h"
#include "common/unique_fd.h"
#include "crypto/binding.h"
#include "messages/message_writer.h"
#include "messages/little_endian.h"
#include "messages/part_proof.h"
#include "messages/part_stream.h"
#include "messages/zip_reader.h"
#include "messages/zip_writer.h"
#include "state/sdk_error.h"
#include "crypto_support.h"
#include "temp_dir.h"

using namespace zf;
using namespace zf::sdk;
using zf::test::WriteBytes;

namespace zip_reader_test {
namespace {

std::string Deflate(const std::string& data, int level) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// How one member is written, and what is then spoilt in it.
struct Form {
  bool descriptor = true;  // sizes and CRC after the data
  bool signature = true;   // the descriptor's optional signature
  bool zip64 = false;
  int method = 8;
  int level = 6;
  uint32_t flags = 0;  // more general purpose flags
  std::string name = "member.bin";
  std::string extra;  // more extra fields
  bool endRecord = true;  // an end of central directory after the member
  std::string trailer;    // bytes after the member (and its descriptor)
  uint32_t crcXor = 0;
  int64_t packedDelta = 0;
  int64_t plainDelta = 0;
};

// One member and, unless the form says otherwise, an end of central
// directory (a streaming reader needs no more).
std::string Zip(const std::string& data, const Form& f) {
  const std::string packed = f.method == 8 ? Deflate(data, f.level) : data;
  const uint32_t crc =
      static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()))) ^
      f.crcXor;
  const uint64_t packedSize = packed.size() + f.packedDelta;
  const uint64_t plainSize = data.size() + f.plainDelta;
  std::string b;
  Put32(b, 0x04034b50);
  Put16(b, f.zip64 ? 45 : 20);
  Put16(b, 0x0800 | (f.descriptor ? 0x0008 : 0) | f.flags);
  Put16(b, f.method);
  Put16(b, 0);
  Put16(b, 0x21);
  Put32(b, f.descriptor ? 0 : crc);
  const bool sizesInExtra = f.zip64;
  Put32(b, sizesInExtra ? 0xFFFFFFFF : (f.descriptor ? 0 : static_cast<uint32_t>(packedSize)));
  Put32(b, sizesInExtra ? 0xFFFFFFFF : (f.descriptor ? 0 : static_cast<uint32_t>(plainSize)));
  Put16(b, static_cast<uint32_t>(f.name.size()));
  Put16(b, static_cast<uint32_t>((f.zip64 ? 20 : 0) + f.extra.size()));
  b += f.name;
  if (f.zip64) {
    Put16(b, 0x0001);
    Put16(b, 16);
    Put64(b, f.descriptor ? 0 : plainSize);
    Put64(b, f.descriptor ? 0 : packedSize);
  }
  b += f.extra;
  b += packed;
  if (f.descriptor) {
    if (f.signature) Put32(b, 0x08074b50);
    Put32(b, crc);
    if (f.zip64) {
      Put64(b, packedSize);
      Put64(b, plainSize);
    } else {
      Put32(b, static_cast<uint32_t>(packedSize));
      Put32(b, static_cast<uint32_t>(plainSize));
    }
  }
  b += f.trailer;
  if (f.endRecord) {
    Put32(b, 0x06054b50);
    b += std::string(18, '\0');
  }
  return b;
}

// Text that shrinks, then bytes that do not: 1.2 MB, more than a few read
// steps and output buffers.
std::string Content() {
  std::string s;
  while (s.size() < 700000) s += "line " + std::to_string(s.size()) + " of some text that shrinks\n";
  std::mt19937 rng(7);
  for (int i = 0; i < 500000; ++i) s.push_back(static_cast<char>(rng()));
  return s;
}

class CollectSink : public PartSink {
 public:
  explicit CollectSink(size_t refuseAfter = SIZE_MAX) : refuseAfter_(refuseAfter) {}
  void Write(const unsigned char* data, size_t size) override {
    if (bytes.size() + size > refuseAfter_) throw SdkError(kErrUserHome, "the disk is full");
    bytes.append(reinterpret_cast<const char*>(data), size);
  }
  std::string bytes;

 private:
  size_t refuseAfter_;
};

// The step digests of length bytes at start of the file, as the open takes
// them.
PartProof ProofOf(const std::string& path, int64_t start, int64_t length) {
  const std::string bytes = zf::test::ReadAll(path);
  PartProver prover({{start, length}});
  EXPECT_TRUE(prover.Add(0, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  std::vector<PartProof> proofs = prover.Finish();
  EXPECT_EQ(proofs.size(), 1u);
  return proofs.empty() ? PartProof() : proofs[0];
}

class ZipReader : public ::testing::Test {
 protected:
  // Unpacks the first member of a part that is the given bytes (at an
  // offset in the file, as parts are): the result, the reason on failure.
  int64_t Unzip(const std::string& part, PartSink& out, int64_t maxBytes, std::string* why) {
    const std::string path = dir_ / "part";
    WriteBytes(path, std::string(37, 'h') + part + "trailing bytes of the next part");
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(fd.valid());
    const PartProof proof = ProofOf(path, 37, static_cast<int64_t>(part.size()));
    PartStream in(fd.get(), proof);
    try {
      UnzipFirstEntry(in, out, maxBytes);
      in.Drain();
      return 1;
    } catch (const SdkError& e) {
      EXPECT_EQ(e.code, kErrUserHome);
      *why = e.message;
      return 0;
    }
  }
  TempDir dir_;
};

TEST_F(ZipReader, EveryHeaderAndDescriptorFormReadsBack) {
  const std::string data = Content();
  struct Case {
    const char* what;
    std::function<void(Form&)> form;
  };
  const Case cases[] = {
      {"descriptor with signature", [](Form&) {}},
      {"descriptor without signature", [](Form& f) { f.signature = false; }},
      {"zip64 descriptor", [](Form& f) { f.zip64 = true; }},
      {"zip64 descriptor without signature",
       [](Form& f) {
         f.zip64 = true;
         f.signature = false;
       }},
      {"sizes in the header", [](Form& f) { f.descriptor = false; }},
      {"zip64 sizes in the header",
       [](Form& f) {
         f.descriptor = false;
         f.zip64 = true;
       }},
      {"stored deflate blocks", [](Form& f) { f.level = 0; }},
      {"time stamp and owner fields", [](Form& f) { f.extra = std::string("UT\5\0\1\0\0\0\0ux\0\0", 13); }},
      // Left to libarchive.
      {"stored member",
       [](Form& f) {
         f.method = 0;
         f.descriptor = false;
       }},
      {"Unix field of another kind", [](Form& f) { f.extra = std::string("nu\4\0abcd", 8); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Form f;
    c.form(f);
    CollectSink out;
    std::string why;
    EXPECT_EQ(Unzip(Zip(data, f), out, static_cast<int64_t>(data.size()), &why), 1) << why;
    EXPECT_TRUE(out.bytes == data);
  }
}

// Wherever the member's data ends against the read steps (128 KB), the
// descriptor behind it is found: the name's length moves the end of the
// deflated data over every byte position around the first step boundary, for
// stored blocks and for compressed ones (which end inside a byte, with bytes
// read ahead of their end).
TEST_F(ZipReader, DescriptorIsFoundAcrossReadSteps) {
  const int64_t boundary = int64_t{128} << 10;
  std::mt19937 rng(3);
  std::string data(90000, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  while (data.size() < 120000) data += "word " + std::to_string(data.size() % 977) + " ";
  for (int level : {0, 1, 6, 9}) {
    const int64_t packed = static_cast<int64_t>(Deflate(data, level).size());
    for (bool zip64 : {false, true}) {
      for (int64_t shift = -20; shift <= 20; ++shift) {
        const int64_t name = boundary - 30 - (zip64 ? 20 : 0) - packed + shift;
        ASSERT_TRUE(name > 0 && name <= 0xFFFF);
        SCOPED_TRACE("level " + std::to_string(level) + (zip64 ? ", zip64" : "") + ", end " + std::to_string(shift) +
                     " from the boundary");
        Form f;
        f.level = level;
        f.zip64 = zip64;
        f.name = std::string(static_cast<size_t>(name), 'n');
        CollectSink out;
        std::string why;
        ASSERT_EQ(Unzip(Zip(data, f), out, static_cast<int64_t>(data.size()), &why), 1) << why;
        ASSERT_TRUE(out.bytes == data);
      }
    }
  }
}

// A member with its sizes in the header and no central directory, so that
// fewer than 8 bytes follow the deflated data, whose output ends just past
// a multiple of the writer's 512 KB buffers: the inflater has taken all the
// input into its bit buffer when its output is full, and still holds the
// last bytes. The member reads back whole, as libarchive reads it.
TEST_F(ZipReader, FewBytesAfterTheDataAndOutputJustPastABuffer) {
  const size_t buffer = size_t{512} << 10;
  std::string text;
  while (text.size() < 2 * buffer + 200) text += "word " + std::to_string(text.size() % 9973) + " and more\n";
  for (size_t whole : {1, 2}) {
    for (size_t past : {1, 2, 5, 17, 100}) {
      for (size_t trailing : {0, 3, 7}) {
        SCOPED_TRACE(std::to_string(whole) + " buffers + " + std::to_string(past) + ", " + std::to_string(trailing) +
                     " bytes after the data");
        const std::string data = text.substr(0, whole * buffer + past);
        Form f;
        f.descriptor = false;
        f.endRecord = false;
        f.trailer = std::string(trailing, 'x');
        CollectSink out;
        std::string why;
        EXPECT_EQ(Unzip(Zip(data, f), out, static_cast<int64_t>(data.size()), &why), 1) << why;
        EXPECT_TRUE(out.bytes == data);
      }
    }
  }
}

TEST_F(ZipReader, DamagedOrLyingMembersAreRefused) {
  const std::string data = Content();
  const int64_t size = static_cast<int64_t>(data.size());
  struct Case {
    const char* what;
    std::function<std::string()> part;
    int64_t maxBytes;
    const char* why;  // a piece of the reason
  };
  auto zip = [&](std::function<void(Form&)> change) {
    return [&data, change] {
      Form f;
      change(f);
      return Zip(data, f);
    };
  };
  const Case cases[] = {
      {"CRC in the descriptor", zip([](Form& f) { f.crcXor = 1; }), size, "CRC"},
      {"CRC in the header", zip([](Form& f) {
         f.descriptor = false;
         f.crcXor = 0x80000000u;
       }),
       size, "CRC"},
      {"plain size", zip([](Form& f) { f.plainDelta = -1; }), size, "sizes"},
      {"packed size", zip([](Form& f) { f.packedDelta = 1; }), size, "sizes"},
      {"zip64 plain size", zip([](Form& f) {
         f.zip64 = true;
         f.plainDelta = 1LL << 32;
       }),
       size, "sizes"},
      {"larger than allowed", zip([](Form&) {}), size - 1, "larger than the declared size"},
      {"damaged deflate data",
       [&] {
         std::string z = Zip(data, Form());
         for (size_t i = 40; i < 60; ++i) z[i] = static_cast<char>(0xFF);
         return z;
       },
       size, "cannot unpack"},
      {"cut inside the data", [&] { return Zip(data, Form()).substr(0, 100000); }, size, "ends early"},
      {"cut inside the descriptor",
       [&] {
         Form f;
         const std::string z = Zip(data, f);
         return z.substr(0, z.size() - 22 - 6);
       },
       size, "descriptor is missing"},
      {"empty member", [] { return Zip("", Form()); }, 10, "holds no byte"},
      {"folder name", zip([](Form& f) { f.name = "folder/"; }), size, "not a regular file"},
      {"encrypted member", zip([](Form& f) { f.flags = 1; }), size, "cannot unpack the member"},
      {"no zip at all", [] { return std::string(5000, 'x'); }, size, "zip archive"},
      {"negative allowed size", zip([](Form&) {}), -1, "larger than the declared size"},
      {"DOS folder name", zip([](Form& f) { f.name = "folder\\"; }), size, "not a regular file"},
      {"sizes in the header", zip([](Form& f) {
         f.descriptor = false;
         f.zip64 = true;
         f.packedDelta = -1;
       }),
       size, "sizes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CollectSink out;
    std::string why;
    EXPECT_EQ(Unzip(c.part(), out, c.maxBytes, &why), 0);
    EXPECT_THAT(why, testing::HasSubstr(c.why)) << why;
    EXPECT_LE(static_cast<int64_t>(out.bytes.size()), std::max<int64_t>(c.maxBytes, 0));
  }
}

struct BytesSink : ByteSink {
  void Write(const void* data, size_t length) override { bytes.append(static_cast<const char*>(data), length); }
  std::string bytes;
};

// What the composer writes (its own zip, encrypted in CBC) reads back
// through the decrypting stream, whose threads read and decrypt many steps
// ahead: every cipher block chained on the one before it, the padding at the
// end removed.
TEST_F(ZipReader, ComposedPartsReadBackThroughTheDecryptingStream) {
  const std::string data = Content() + Content().substr(0, 333333);
  for (int64_t zip64From : {int64_t{1} << 40, int64_t{0}}) {
    SCOPED_TRACE(zip64From == 0 ? "zip64" : "plain sizes");
    WriteBytes(dir_ / "source", data);
    UniqueFd source(::open((dir_ / "source").c_str(), O_RDONLY | O_CLOEXEC));
    BytesSink encrypted;
    PartEncryptor cipher("cbc-aes-256", zf::test::kTestKey, zf::test::kTestIV, encrypted);
    ASSERT_TRUE(WriteSingleMemberZip(source.get(), "source", cipher, 4, static_cast<uint64_t>(zip64From)));
    ASSERT_NO_THROW(cipher.Finish());
    const std::string path = dir_ / "part";
    WriteBytes(path, "head" + encrypted.bytes);
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const PartProof proof = ProofOf(path, 4, static_cast<int64_t>(encrypted.bytes.size()));
    PartStream in(fd.get(), proof);
    in.Decrypt("cbc-aes-256", SecretText(zf::test::kTestKey), zf::test::kTestIV);
    CollectSink out;
    ASSERT_NO_THROW(UnzipFirstEntry(in, out, static_cast<int64_t>(data.size())));
    EXPECT_NO_THROW(in.Drain());
    EXPECT_TRUE(out.bytes == data);
  }
}

// A sink that stops taking bytes ends the unpacking with its own reason.
TEST_F(ZipReader, WriteFailureEndsWithItsReason) {
  const std::string data = Content();
  CollectSink out(600000);
  std::string why;
  EXPECT_EQ(Unzip(Zip(data, Form()), out, static_cast<int64_t>(data.size()), &why), 0);
  EXPECT_EQ(why, "the disk is full");
  EXPECT_LE(out.bytes.size(), 600000u);
}

}  // namespace
}  // namespace zip_reader_test
