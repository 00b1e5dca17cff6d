#include "session/built_in_keys.h"

extern const unsigned char kBuiltInProviderKey1[];
extern const unsigned long kBuiltInProviderKey1Size;
extern const unsigned char kBuiltInProviderKey2[];
extern const unsigned long kBuiltInProviderKey2Size;
extern const unsigned char kBuiltInProviderKey3[];
extern const unsigned long kBuiltInProviderKey3Size;
extern const unsigned char kBuiltInProviderKey4[];
extern const unsigned long kBuiltInProviderKey4Size;
extern const unsigned char kBuiltInClearingKey6[];
extern const unsigned long kBuiltInClearingKey6Size;
extern const unsigned char kBuiltInClearingKey7[];
extern const unsigned long kBuiltInClearingKey7Size;
extern const unsigned char kBuiltInDefaultIdentity[];
extern const unsigned long kBuiltInDefaultIdentitySize;

namespace zf::sdk {
namespace {

// The file's text without the white space around it.
std::string Text(const unsigned char* data, unsigned long size) {
  std::string s(reinterpret_cast<const char*>(data), size);
  const size_t begin = s.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return std::string();
  const size_t end = s.find_last_not_of(" \t\r\n");
  return s.substr(begin, end - begin + 1);
}

}  // namespace

std::string BuiltInProviderKey(int64_t n) {
  switch (n) {
    case 1: return Text(kBuiltInProviderKey1, kBuiltInProviderKey1Size);
    case 2: return Text(kBuiltInProviderKey2, kBuiltInProviderKey2Size);
    case 3: return Text(kBuiltInProviderKey3, kBuiltInProviderKey3Size);
    case 4: return Text(kBuiltInProviderKey4, kBuiltInProviderKey4Size);
    default: return std::string();
  }
}

std::string BuiltInClearingKey(int64_t id) {
  if (id == 6) return Text(kBuiltInClearingKey6, kBuiltInClearingKey6Size);
  if (id == 7) return Text(kBuiltInClearingKey7, kBuiltInClearingKey7Size);
  return std::string();
}

std::string BuiltInDefaultIdentity() { return Text(kBuiltInDefaultIdentity, kBuiltInDefaultIdentitySize); }

}  // namespace zf::sdk
