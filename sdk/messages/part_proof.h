// What proves that a part read after the open holds the bytes that were
// hashed at the open: a SHA-256 of every step of the part (kProofStep bytes
// counted from the part's start), taken in the same pass as the file's
// digest. A step read later is hashed again and used only when it matches,
// so no byte changed since the open (through a shared mapping, or rewritten
// within a file system's time granularity) is decrypted, unpacked or written.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "session/part_proof.h"

namespace zf::sdk {

// A digest from the crypto library ("sha-256") taken step by step; the
// context is released on every way out.
class StreamHash {
 public:
  StreamHash();
  ~StreamHash();
  StreamHash(const StreamHash&) = delete;
  StreamHash& operator=(const StreamHash&) = delete;
  bool Add(const void* data, int64_t size);
  // The hex digest; empty on any failure.
  std::string Finish();

 private:
  int64_t error_ = 0;
  int64_t context_ = 0;
};

// Takes the step digests of the parts while the file is read once, in order,
// from its start.
class PartProver {
 public:
  // The parts' (file offset, length). A part that overlaps one before it in
  // the file gets no proof (honest files never overlap; hashing overlapping
  // parts over and over would let a file make the open as slow as it likes);
  // a part given twice is proven once.
  explicit PartProver(std::vector<std::pair<int64_t, int64_t>> parts);
  // The file's bytes at fileOffset, following those added before. False
  // when hashing failed.
  bool Add(int64_t fileOffset, const unsigned char* data, size_t size);
  // The proofs of the parts that were read whole.
  std::vector<PartProof> Finish();

 private:
  bool EndStep();

  std::vector<PartProof> parts_;  // in file order
  size_t current_ = 0;            // the part the next bytes may fall in
  int64_t stepFill_ = 0;          // bytes of the current step hashed so far
  std::unique_ptr<StreamHash> step_;
};

// The proof of the part at start (in the file) with length; nullptr when
// there is none.
const PartProof* FindProof(const std::vector<PartProof>& proofs, int64_t start, int64_t length);

}  // namespace zf::sdk
