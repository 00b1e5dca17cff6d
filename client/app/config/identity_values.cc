#include "app/config/identity_values.h"

#include <algorithm>
#include <memory>

#include "common/strings.h"
#include "services/json_node.h"

namespace zc {
namespace {

std::string MemberText(const JsonNode& root, const char* name) {
  const JsonNode* member = json_Member(&root, name);
  return member == nullptr ? std::string() : member->text;
}

// Bytes of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

bool IdentityFromJson(const std::string& json, IdentityInfo* identity) {
  const std::unique_ptr<JsonNode> root = json_Parse(json);
  if (root == nullptr) return false;
  IdentityInfo r;
  r.UserID = MemberText(*root, "UserID");
  r.PublicKey = MemberText(*root, "PublicKey");
  r.KeyLength = MemberText(*root, "KeyLength");
  r.KeyType = MemberText(*root, "KeyType");
  r.KeyDate = MemberText(*root, "KeyDate");
  r.ProviderID = MemberText(*root, "ProviderID");
  r.ProviderName = MemberText(*root, "ProviderName");
  r.OwnerType = MemberText(*root, "OwnerType");
  r.OwnerName = MemberText(*root, "OwnerName");
  r.OwnerOrganisation = MemberText(*root, "OwnerOrganisation");
  r.AuthLevel = MemberText(*root, "AuthLevel");
  r.VATNumber = MemberText(*root, "VATNumber");
  *identity = std::move(r);
  return true;
}

std::vector<std::string> IdentityDialogValues(const IdentityInfo& identity, const std::string& bitsText) {
  return {identity.OwnerName,
          identity.OwnerOrganisation,
          identity.OwnerType,
          identity.AuthLevel,
          identity.VATNumber,
          identity.ProviderName,
          identity.KeyType + " / " + identity.KeyLength + " " + bitsText,
          identity.KeyDate};
}

IdentityPicture IdentityPictureFor(const IdentityInfo& identity) {
  if (zf::NumericValue(identity.UserID) <= 1) return IdentityPicture::kNotAuthenticated;
  return identity.OwnerType == "person" ? IdentityPicture::kPerson : IdentityPicture::kOrganisation;
}

std::string WrapText(const std::string& text, int n) {
  std::string out;
  int pairs = 0;
  for (size_t i = 0; i < text.size();) {
    for (int k = 0; k < 2 && i < text.size(); ++k) {
      const size_t len = std::min(SequenceLength(static_cast<unsigned char>(text[i])), text.size() - i);
      out.append(text, i, len);
      i += len;
    }
    ++pairs;
    out += (n > 0 && pairs % n == 0) ? '\n' : ' ';
  }
  return out;
}

std::string CleanPasswordEntry(const std::string& entry) {
  std::string out = entry;
  for (const char c : {'\r', '\n', '\t', ' ', '-', ':', '.'}) {
    std::string kept;
    for (const char x : out)
      if (x != c) kept += x;
    out = std::move(kept);
  }
  return out;
}

}  // namespace zc
