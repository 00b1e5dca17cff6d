// What an op keeps of each part of an opened message file to prove, when
// the part is read later, that its bytes are the ones hashed at the open.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace zf::sdk {

// The unit of proof and of reading: a multiple of every cipher block.
constexpr size_t kProofStep = size_t{128} << 10;
constexpr size_t kStepDigestSize = 32;

struct PartProof {
  int64_t start = 0;  // in the file
  int64_t length = 0;
  std::string digests;  // kStepDigestSize bytes per step, in order

  int64_t Steps() const { return static_cast<int64_t>(digests.size() / kStepDigestSize); }
  // True when the step's bytes are the ones hashed at the open (compared in
  // constant time); false when they differ or cannot be hashed.
  bool Holds(int64_t step, const unsigned char* data, size_t size) const;
};

// The bytes of a hex step digest; false for anything else.
bool DigestBytes(const char* hex, size_t digits, unsigned char* out);

}  // namespace zf::sdk
