// Error codes of the ErrorMessages catalog used by the code itself.
#pragma once
#include <cstdint>

namespace zf {

enum ErrorCode : int64_t {
  kOk = 0,
  kErrInvalidSession = 1,
  kErrMissingParameters = 2,
  kErrWrongProtocol = 3,
  kErrLookupUnsupported = 5,
  kErrInvalidLogin = 10,
  kErrInvalidIdentityFile = 11,
  kErrInvalidLoginOldPassword = 18,
  kErrTransactionUnavailable = 20,
  kErrInvalidSenderInfo = 23,
  kErrNotRecipient = 25,
  kErrSslHandshake = 52,
  kErrPasswordResetLimit = 54,
  kErrProviderNotDetermined = 55,
  kErrConnection = 58,
  kErrProtocol = 59,
  kErrFileNotFound = 60,
  kErrNoDecryptedFile = 61,
  kErrNoHeader = 62,
  kErrFileIdNotAllowed = 63,
  kErrMissingParameter = 64,
  kErrOpenIdentity = 65,
  kErrNotConnected = 66,
  kErrComposeFirst = 67,
  kErrOutOfMemory = 68,
  kErrFileOpen = 69,
  kErrUserHome = 70,
  kErrParameterLength = 71,
  kErrInvalidAddress = 72,
  kErrCopy = 73,
  kErrNoZovabill = 74,
  kErrMissingDependency = 75,
  kErrAuthLevel = 76,
  kErrInvalidParameter = 77,
  kErrAlreadyZovabill = 78,
  kErrOneRecipient = 79,
  kErrUnsupportedAlgorithm = 80,
  kErrProviderSignature = 81,
  kErrResponseSignature = 82,
  kErrPathNotWritable = 85,
  kErrNotSupported = 97,
  kErrUserAborted = 98,
  kErrInternal = 99,
};

}  // namespace zf
