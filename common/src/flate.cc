#include "common/flate.h"

#include <dlfcn.h>
#include <zlib.h>  // z_stream and the constants; the functions come from dlsym

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>

#include "common/errors.h"
#include "common/log.h"

namespace zf {

namespace {

using InflateInitFn = int (*)(z_stream*, const char*, int);
using InflateFn = int (*)(z_stream*, int);
using InflateEndFn = int (*)(z_stream*);
using DeflateInitFn = int (*)(z_stream*, int, const char*, int);
using DeflateFn = int (*)(z_stream*, int);
using DeflateEndFn = int (*)(z_stream*);

struct ZlibBinding {
  void* handle = nullptr;
  InflateInitFn initInflate = nullptr;
  InflateFn runInflate = nullptr;
  InflateEndFn endInflate = nullptr;
  // Bound with the rest so a damaged library is refused early; not called.
  DeflateInitFn initDeflate = nullptr;
  DeflateFn runDeflate = nullptr;
  DeflateEndFn endDeflate = nullptr;
};

constexpr char kZlibName[] = "libz.so.1";
// The version text and stream size handed to inflateInit_ as its layout check.
constexpr char kZlibVersion[] = "1.2.3";
#if defined(__x86_64__)
static_assert(sizeof(z_stream) == 112, "z_stream layout");
#endif

// avail_in and avail_out are 32-bit: input and room are handed over in
// pieces no larger than this.
constexpr uint64_t kChunk = uint64_t{1} << 30;

std::mutex gZlibMutex;
ZlibBinding gZlib;                  // guarded by gZlibMutex
std::string gZlibName = kZlibName;  // guarded by gZlibMutex
int64_t gZlibOpens = 0;             // guarded by gZlibMutex

template <typename Fn>
bool Bind(void* handle, const char* name, Fn* fn) {
  *fn = reinterpret_cast<Fn>(dlsym(handle, name));
  return *fn != nullptr;
}

bool CurrentBinding(ZlibBinding* out) {
  if (!loadZlib()) return false;
  std::lock_guard<std::mutex> lock(gZlibMutex);
  *out = gZlib;
  return out->handle != nullptr;
}

uint64_t SaturatingTimes3(uint64_t n) { return n > UINT64_MAX / 3 ? UINT64_MAX : n * 3; }

}  // namespace

bool loadZlib() {
  std::lock_guard<std::mutex> lock(gZlibMutex);
  if (gZlib.handle) return true;
  void* handle = dlopen(gZlibName.c_str(), RTLD_NOW | RTLD_LOCAL);
  ZlibBinding b;
  bool ok = handle && Bind(handle, "inflateInit_", &b.initInflate) && Bind(handle, "inflate", &b.runInflate) &&
            Bind(handle, "inflateEnd", &b.endInflate) && Bind(handle, "deflateInit_", &b.initDeflate) &&
            Bind(handle, "deflate", &b.runDeflate) && Bind(handle, "deflateEnd", &b.endDeflate);
  if (!ok) {
    if (handle) dlclose(handle);
    ZF_LOGP(kCrit, "loadZlib", "Can not open " + gZlibName);
    return false;
  }
  b.handle = handle;
  gZlib = b;
  ++gZlibOpens;
  return true;
}

unsigned char* MiniZip_flateDecode(const unsigned char* input, int64_t inputLength, int64_t* outputLength,
                                   int64_t* errorCode, int64_t maxOutput) {
  ZlibBinding z;
  if (!CurrentBinding(&z)) return nullptr;
  if (!input || inputLength <= 0 || !outputLength || !errorCode) return nullptr;

  const uint64_t inLen = static_cast<uint64_t>(inputLength);
  const uint64_t cap = static_cast<uint64_t>(std::clamp<int64_t>(maxOutput, 0, INT64_MAX / 2));
  // One byte of room beyond the cap tells a result of exactly `cap` bytes
  // from a larger one.
  const uint64_t room = cap + 1;
  uint64_t outSize = std::min(SaturatingTimes3(inLen), room);
  *outputLength = 0;

  z_stream strm{};
  int ret = z.initInflate(&strm, kZlibVersion, static_cast<int>(sizeof(z_stream)));
  if (ret != Z_OK) {
    ZF_LOGP(kCrit, "MiniZip_flateDecode",
            "inflateInit_ failed with ec: " + std::to_string(ret) +
                " z_stream size is: " + std::to_string(sizeof(z_stream)));
    *errorCode = kErrInternal;
    return nullptr;
  }
  auto* buf = static_cast<unsigned char*>(std::malloc(outSize));
  if (!buf) {
    z.endInflate(&strm);
    *errorCode = kErrInternal;
    return nullptr;
  }
  auto fail = [&](int64_t code) -> unsigned char* {
    z.endInflate(&strm);
    std::free(buf);
    *errorCode = code;
    return nullptr;
  };

  uint64_t fed = 0;       // input bytes handed to zlib so far
  uint64_t produced = 0;  // inflated bytes in buf
  for (;;) {
    if (strm.avail_in == 0 && fed < inLen) {
      uint64_t n = std::min(kChunk, inLen - fed);
      strm.next_in = const_cast<unsigned char*>(input + fed);
      strm.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    if (produced == outSize) {
      if (outSize >= room) {
        ZF_LOGP(kWarn, "MiniZip_flateDecode", "inflated data exceeds the limit of " + std::to_string(cap) + " bytes");
        return fail(kErrOutOfMemory);
      }
      // At least doubling keeps the copies of realloc linear for streams of
      // any ratio.
      uint64_t unread = inLen - (fed - strm.avail_in);
      uint64_t grow = std::max(SaturatingTimes3(unread), outSize);
      uint64_t newSize = grow > room - outSize ? room : outSize + grow;
      auto* bigger = static_cast<unsigned char*>(std::realloc(buf, newSize));
      if (!bigger) return fail(kErrOutOfMemory);
      buf = bigger;
      outSize = newSize;
    }
    strm.next_out = buf + produced;
    strm.avail_out = static_cast<uInt>(std::min(kChunk, outSize - produced));
    const uInt roomBefore = strm.avail_out;
    ret = z.runInflate(&strm, Z_NO_FLUSH);
    produced += roomBefore - strm.avail_out;
    if (ret == Z_STREAM_END) break;
    if (ret == Z_NEED_DICT || ret == Z_STREAM_ERROR || ret == Z_DATA_ERROR || ret == Z_MEM_ERROR)
      return fail(kErrInternal);
    // Z_OK or Z_BUF_ERROR. With all input consumed and room left, zlib waits
    // for input that will never come: the stream was cut short.
    if (strm.avail_in == 0 && fed == inLen && strm.avail_out != 0) return fail(kErrInternal);
  }
  z.endInflate(&strm);
  if (produced > cap) {
    std::free(buf);
    *errorCode = kErrOutOfMemory;
    return nullptr;
  }
  *outputLength = static_cast<int64_t>(produced);
  *errorCode = kOk;
  return buf;
}

int64_t FlateInflate(const void* input, size_t inputLength, std::string* output, int64_t maxOutput) {
  if (!loadZlib()) return kErrMissingDependency;
  if (!input || inputLength == 0 || !output) return kErrInternal;
  int64_t length = 0;
  int64_t code = kErrInternal;
  unsigned char* data = MiniZip_flateDecode(static_cast<const unsigned char*>(input), static_cast<int64_t>(inputLength),
                                            &length, &code, maxOutput);
  if (!data) return code != kOk ? code : kErrInternal;
  output->assign(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
  std::free(data);
  return kOk;
}

void SetZlibLibraryNameForTesting(const char* name) {
  std::lock_guard<std::mutex> lock(gZlibMutex);
  gZlibName = name ? name : kZlibName;
  gZlib = ZlibBinding{};  // the old handle stays open; a test may still run on it
}

int64_t ZlibOpenCountForTesting() {
  std::lock_guard<std::mutex> lock(gZlibMutex);
  return gZlibOpens;
}

}  // namespace zf
