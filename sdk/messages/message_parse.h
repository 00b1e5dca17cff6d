// Reading an opened message: header values, the body with its placeholders,
// the list of attachments, one part written to a file, and the sender's
// authentication level. Everything works on the op object alone; every part
// is decrypted (and unzipped) only when it is asked for.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "messages/message_header.h"
#include "messages/part_stream.h"

namespace zf::sdk {

struct OpObj;

// The largest body read, far above any real one: a zipped body is unpacked
// no further, whatever size its sender declared (attachments keep their
// declared size as their cap).
constexpr int64_t kMaxBodyBytes = int64_t{64} << 20;

// An op object with a message key and an opened file.
bool IsReadableOp(const OpObj* op);

// The cipher name as the crypto library knows it: "AESECB" is its
// "ecb-aes-256".
std::string LibraryCipherName(const std::string& name);

// The number of entries (0 when "FileCount" is unusable).
int64_t EntryCount(const HeaderIndex& header);

// The name of entry n: its "Fcap_" value decrypted with the op's key and IV
// (upper-cased first when upperCase; empty when it does not decrypt), or its
// plain "Fnam_" value when "Fcap_" is empty (*plain is then set).
std::string EntryName(const OpObj* op, const HeaderIndex& header, int64_t n, bool upperCase, bool* plain = nullptr);

// The path the caller's destination is written to: the same folder and the
// file name with control characters replaced by "_". Throws SdkError 77
// (logged) for an empty path, a ".." part anywhere in it, a name that is
// empty, "." or ".." after cleaning, or a destination that is a folder.
std::string SafeDestination(const std::string& destination);

// Streams one part of the payload (length bytes at offset) from the file
// the op holds open into out: decrypted with the op's cipher, key and IV
// when flags hold "A", then, when they hold "Z", unpacked from its zip
// archive (the first member, a regular file of at most size bytes). No work
// file is written. Throws SdkError 70 (logged) for a part outside the
// payload or one that does not read, decrypt or unpack whole, or one that
// overlaps another; 20 when bytes of the part are no longer those hashed at
// the open, or the file's size changed (out then holds bytes to discard).
// Every byte used is proven against the open's step digests before it is
// decrypted. The bytes read move the caller's progress on from 90 towards
// 99 while the login's progress runs; a callback that frees the op (with
// its session, or by setting the user again) ends the call with SdkError 77.
void ExtractPart(OpObj* op, const std::string& flags, int64_t offset, int64_t length, int64_t size, PartSink& out);
// ExtractPart into the destination: written to a new file (mode 0600) in its
// folder, unnamed where the file system has unnamed files, that replaces it
// only once the whole part was written and checked; else throws SdkError 70
// or 20.
void ExtractFile(OpObj* op, const std::string& destination, const std::string& flags, int64_t offset, int64_t length,
                    int64_t size);
// Called after an attachment was written; nothing to do.
void onFileExtracted(const std::string& path);

// The procedures behind the parse exports, for an op the export looked up;
// each throws SdkError with its export's code on failure.
std::string zfParseHeader(OpObj& op, const std::string& name);
// The body with its placeholders filled; nothing when the message names no
// body among its entries.
std::optional<std::string> zfParseBody(OpObj& op);
std::string zfParseFileList(OpObj& op);
void zfParseExtractFile(OpObj& op, int64_t n, const std::string& destination);
// The sender's authentication level; nothing when the sender used the
// default identity; throws SdkError 23 for sender information that is not
// valid.
std::optional<int64_t> zfParseSenderAuthenticated(OpObj& op);
std::string zfGetTransactionIds(OpObj& op);

// Every occurrence of each placeholder of the body, letter case ignored,
// replaced by the session's values at the time of the call.
std::string FillBodyPlaceholders(const OpObj* op, const std::string& body);

}  // namespace zf::sdk
