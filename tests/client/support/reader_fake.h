// An opened message for the reader's tests: the fake SDK (fake_sdk.h) with
// its message exports replaced by ones that answer from a scripted message
// (headers, body, file list, attachment bytes, level) and record what the
// reader asked for.
#pragma once
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/window_procedures.h"
#include "common/utf.h"
#include "fake_sdk.h"
#include "services/client_globals.h"
#include "services/sdk_binding.h"
#include "zovafy2.h"

namespace readerfake {

struct Message {
  std::map<std::string, std::string> headers;
  std::string body;
  std::string fileList;
  int64_t level = 0;
  std::string identityJson = "{\"OwnerName\":\"Erika Muster\"}";
  std::map<int64_t, std::string> attachments;  // number -> bytes
  bool decryptFails = false;
  int64_t decryptError = 52;
  // "login", "decrypt" or "logout": that call ends as when the user closed
  // the connection window while it waited (the session freed, the call
  // failed, the connectionCancelled of the preamble's context set).
  std::string closedDuring;
  // What the reader did: "decrypt|path", "extract|n|path", ...
  std::vector<std::string> calls;
};

inline Message& Current() {
  static Message m;
  return m;
}

namespace detail {
inline thread_local std::u16string result;
inline thread_local int64_t lastError = 0;
struct Op {
  int tag = 7;
};
inline Op op;

inline std::string U8(ZfText t) {
  return t == nullptr ? std::string() : zf::Utf16zToUtf8(static_cast<const char16_t*>(t));
}
inline ZfText Text(const std::string& s) {
  result = zf::Utf8ToUtf16(s);
  return result.c_str();
}
// The user closed the connection window while the named call waited.
inline bool ClosedDuring(const char* call) {
  if (Current().closedDuring != call) return false;
  // As the progress window does for the context of the running preamble.
  if (zc::ClientContext* ctx = zc::ProgressContext()) {
    ctx->connectionCancelled = true;
    ctx->session = nullptr;
  }
  lastError = 77;
  return true;
}
inline int64_t Login(ZfSession session) {
  if (ClosedDuring("login")) return 0;
  return ::zovafyLogin(session);
}
inline ZfOp Decrypt(ZfSession, ZfText path) {
  Current().calls.push_back("decrypt|" + U8(path));
  if (ClosedDuring("decrypt")) return nullptr;
  if (Current().decryptFails) {
    lastError = Current().decryptError;
    return nullptr;
  }
  return reinterpret_cast<ZfOp>(&op);
}
inline ZfText Header(ZfOp, ZfText name) {
  const std::string n = U8(name);
  Current().calls.push_back("header|" + n);
  auto it = Current().headers.find(n);
  return Text(it == Current().headers.end() ? std::string() : it->second);
}
inline ZfText Body(ZfOp) { return Text(Current().body); }
inline ZfText FileList(ZfOp) { return Text(Current().fileList); }
inline int64_t Level(ZfOp) { return Current().level; }
inline ZfText Identity(const void*) { return Text(Current().identityJson); }
inline int64_t Extract(ZfOp, int64_t n, ZfText path) {
  const std::string p = U8(path);
  Current().calls.push_back("extract|" + std::to_string(n) + "|" + p);
  auto it = Current().attachments.find(n);
  if (it == Current().attachments.end()) return 0;
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << it->second;
  return out.good() ? 1 : 0;
}
inline int64_t Logout(ZfSession session) {
  Current().calls.push_back("logout");
  if (ClosedDuring("logout")) return 0;
  return ::zovafyLogout(session);
}
inline int64_t LastError() {
  // The fake's own exports keep their error; ours comes first when set.
  const int64_t mine = lastError;
  lastError = 0;
  return mine != 0 ? mine : ::zovafyLastError();
}
}  // namespace detail

// Binds the fake SDK with the message exports answering from Current().
inline void Bind() {
  fakesdk::BindFakeSdk();
  zc::sdk::zovafyDecryptContainer = &detail::Decrypt;
  zc::sdk::zovafyLogin = &detail::Login;
  zc::sdk::zovafyParseHeader = &detail::Header;
  zc::sdk::zovafyParseBody = &detail::Body;
  zc::sdk::zovafyParseFileList = &detail::FileList;
  zc::sdk::zovafyParseSenderAuthenticated = &detail::Level;
  zc::sdk::zovafyGetIdentity = &detail::Identity;
  zc::sdk::zovafyParseExtractFile = &detail::Extract;
  zc::sdk::zovafyLastError = &detail::LastError;
  zc::sdk::zovafyLogout = &detail::Logout;
}

// A plain message file on disk: a header of key=value lines, the 0xFF mark,
// then bytes the fake never reads.
inline void WriteMessageFile(const std::string& path, const std::string& header) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << header << '\xFF' << "encrypted part";
}

// A message from Erika with two attachments, one of them an inline image.
inline void UseSampleMessage() {
  Message m;
  m.headers = {{"Subject", "Quarterly report <draft>"},
               {"Recipient", "alice@example.localhost;bob@example.localhost"},
               {"Sender", "Erika Muster"},
               {"SenderAddress", "erika@example.localhost"},
               {"Certificate", "7|KEY|2048|RSA|2024-01-01|1|test provider|person|Erika Muster||3|"},
               {"CreationDate", "2020/05/07 09:30:00"},
               {"SenderInfo", "non-commercial"}};
  m.body =
      "<html><body style=\"margin:0\"><p>Hello Alice, the numbers are attached.</p>"
      "<img src=\"cid:chart.png@part1\"></body></html>";
  m.fileList = "2\tchart.png\tA\t68|3\treport.pdf\tEA\t1536";
  m.level = 3;
  m.attachments = {{2, std::string("\x89PNG\r\n\x1a\n", 8)}, {3, "%PDF-1.4"}};
  Current() = m;
}

}  // namespace readerfake
