// Byte buffers that are wiped when released, and the size pattern of outputs.
#pragma once
#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace sk {

// Keys, plaintexts and intermediate values all live in these, so nothing
// secret is left in freed memory.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) {}
  T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, size_t n) {
    OPENSSL_cleanse(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const {
    return true;
  }
  template <class U>
  bool operator!=(const WipingAllocator<U>&) const {
    return false;
  }
};

using Bytes = std::vector<unsigned char, WipingAllocator<unsigned char>>;

// A text argument: a null pointer reads as the empty text.
inline std::string_view text_arg(const char* text) {
  return text == nullptr ? std::string_view() : std::string_view(text);
}

// First half of the size pattern, for outputs whose size is known up front:
// 77 without a length variable; 68 with the needed size for a null output or
// a short buffer; 0 when the buffer is large enough.
int64_t size_check(const void* out, int64_t* len, size_t needed);

// Writes a text output (NUL appended) or a byte output through the size
// pattern: 0 and *len = bytes written, or what size_check() answers.
int64_t deliver_text(const Bytes& text, void* out, int64_t* len);
int64_t deliver_bytes(const Bytes& data, void* out, int64_t* len);

// Checks a (data, length) argument pair.
int64_t check_data(const void* data, int64_t length);

}  // namespace sk
