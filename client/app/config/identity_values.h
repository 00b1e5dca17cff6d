// What the identity and password dialogs show and return, without windows:
// the identity record read from the SDK's identity JSON, the values put into
// the identity dialog, its picture, the public key in groups, and the
// cleaned entry of the password dialog.
#pragma once
#include <string>
#include <vector>

namespace zc {

// The members of an identity, all texts.
struct IdentityInfo {
  std::string UserID;
  std::string PrivateKey;
  std::string PublicKey;
  std::string KeyLength;
  std::string KeyType;
  std::string KeyDate;
  std::string ProviderID;
  std::string ProviderName;
  std::string OwnerType;
  std::string OwnerName;
  std::string OwnerOrganisation;
  std::string AuthLevel;
  std::string VATNumber;
};

// The record from the JSON text of zovafyGetIdentity: each member's text (a
// missing member or one without text gives ""); PrivateKey stays empty.
// False, and the record untouched, when the text does not parse.
bool IdentityFromJson(const std::string& json, IdentityInfo* identity);

// The run-time values of the identity dialog, ^0^ to ^7^: owner name,
// organisation, type, level of authentication, VAT number, issuer, key type
// + " / " + length + " " + `bitsText`, key date.
std::vector<std::string> IdentityDialogValues(const IdentityInfo& identity, const std::string& bitsText);

enum class IdentityPicture { kNotAuthenticated, kPerson, kOrganisation };
// UserID above 1: a person when OwnerType is exactly "person", else an
// organisation; the built-in default identity (1 or less, or no number) is
// not authenticated.
IdentityPicture IdentityPictureFor(const IdentityInfo& identity);

// The text in pairs of characters, each followed by a blank; after every n
// pairs the blank becomes a line feed (n of 0 or less: never). Characters,
// not bytes, are paired.
std::string WrapText(const std::string& text, int n);

// The password dialog's entry without carriage returns, line feeds, tabs,
// blanks, "-", ":" and ".".
std::string CleanPasswordEntry(const std::string& entry);

}  // namespace zc
