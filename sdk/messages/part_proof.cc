#include "messages/part_proof.h"

#include <algorithm>
#include <memory>

#include "common/errors.h"
#include "crypto/binding.h"
#include "crypto/ciphers.h"
#include "state/sdk_error.h"

namespace zf::sdk {

StreamHash::StreamHash() {
  error_ = CodeOf([this] { context_ = HashInit("sha-256"); });
}

StreamHash::~StreamHash() {
  if (context_ != 0) Finish();
}

bool StreamHash::Add(const void* data, int64_t size) {
  if (context_ == 0) return false;
  if (HashUpdate(context_, data, size) != 0) error_ = kErrFileOpen;
  return error_ == 0;
}

std::string StreamHash::Finish() {
  std::string digest;
  const int64_t ec = CodeOf([&] { digest = HashFinish(context_, kHexFormat); });
  context_ = 0;
  if (ec != 0 || error_ != 0 || digest == "ERROR") return std::string();
  return digest;
}

PartProver::PartProver(std::vector<std::pair<int64_t, int64_t>> parts) {
  std::sort(parts.begin(), parts.end());
  int64_t end = 0;
  for (const auto& [start, length] : parts) {
    if (length <= 0 || start < end) continue;
    PartProof p;
    p.start = start;
    p.length = length;
    parts_.push_back(std::move(p));
    end = start + length;
  }
}

bool PartProver::EndStep() {
  const std::string hex = step_->Finish();
  step_.reset();
  stepFill_ = 0;
  unsigned char digest[kStepDigestSize];
  if (!DigestBytes(hex.data(), hex.size(), digest)) return false;
  parts_[current_].digests.append(reinterpret_cast<const char*>(digest), kStepDigestSize);
  return true;
}

bool PartProver::Add(int64_t fileOffset, const unsigned char* data, size_t size) {
  const int64_t end = fileOffset + static_cast<int64_t>(size);
  while (current_ < parts_.size()) {
    const PartProof& p = parts_[current_];
    const int64_t partEnd = p.start + p.length;
    if (p.start >= end) return true;  // the part starts further on
    const int64_t to = std::min(end, partEnd);
    for (int64_t at = std::max(fileOffset, p.start); at < to;) {
      if (!step_) step_ = std::make_unique<StreamHash>();
      const int64_t take = std::min<int64_t>(to - at, static_cast<int64_t>(kProofStep) - stepFill_);
      if (!step_->Add(data + (at - fileOffset), take)) return false;
      stepFill_ += take;
      at += take;
      if ((stepFill_ == static_cast<int64_t>(kProofStep) || at == partEnd) && !EndStep()) return false;
    }
    if (to < partEnd) return true;  // the bytes ended inside the part
    ++current_;
  }
  return true;
}

std::vector<PartProof> PartProver::Finish() {
  std::vector<PartProof> whole;
  for (PartProof& p : parts_) {
    const int64_t steps = (p.length + static_cast<int64_t>(kProofStep) - 1) / static_cast<int64_t>(kProofStep);
    if (p.Steps() == steps) whole.push_back(std::move(p));
  }
  parts_.clear();
  return whole;
}

const PartProof* FindProof(const std::vector<PartProof>& proofs, int64_t start, int64_t length) {
  for (const PartProof& p : proofs) {
    if (p.start == start && p.length == length) return &p;
  }
  return nullptr;
}

}  // namespace zf::sdk
