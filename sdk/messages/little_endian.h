// Little-endian fields as zip archives store them.
#pragma once
#include <cstdint>
#include <string>

namespace zf::sdk {

inline void Put16(std::string& b, uint32_t v) {
  b.push_back(static_cast<char>(v & 0xFF));
  b.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void Put32(std::string& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
inline void Put64(std::string& b, uint64_t v) {
  Put32(b, static_cast<uint32_t>(v & 0xFFFFFFFFu));
  Put32(b, static_cast<uint32_t>(v >> 32));
}

inline uint32_t Le16(const unsigned char* p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }
inline uint32_t Le32(const unsigned char* p) { return Le16(p) | Le16(p + 2) << 16; }
inline uint64_t Le64(const unsigned char* p) {
  return static_cast<uint64_t>(Le32(p)) | static_cast<uint64_t>(Le32(p + 4)) << 32;
}

}  // namespace zf::sdk
