// The checks that keep the update check from handing on anything it cannot
// vouch for: the feed's detached signature, made with the operator's update
// key, and the SHA-256 of a downloaded package, which the signed feed names.
#pragma once
#include <string>
#include <string_view>

namespace zc {

// The operator's update key built in at build time: upper-case hex of its
// SubjectPublicKeyInfo DER (update_feed.pub of the keys folder).
std::string BuiltInUpdateFeedKey();

// True when `signatureText` is an RSA PKCS#1 v1.5 SHA-256 signature over
// exactly the bytes of `feed`, made with the key whose SubjectPublicKeyInfo
// DER `keyHex` holds in hex. The signature is hex digits of either case;
// blanks and line ends around them are ignored, anything else fails.
bool VerifyUpdateFeed(std::string_view feed, std::string_view signatureText, std::string_view keyHex);

// True for exactly 64 hex digits of either case.
bool IsSha256Text(std::string_view text);

// The SHA-256 of a regular file's bytes as 64 lower-case hex digits; empty
// when it cannot be read (a symbolic link is not followed).
std::string FileSha256(const std::string& path);

// True when the file's SHA-256 equals `expected` (64 hex digits, case
// ignored), compared in constant time.
bool FileMatchesSha256(const std::string& path, std::string_view expected);

}  // namespace zc
