// The one way a failure travels inside the SDK: thrown where the reason is
// known and passed up to the export boundary, whose trap (exports/frame.h)
// makes its code and text the thread's last error. On the way a layer may
// catch it to clean up, to log or to hand it on as its result (the e-invoice
// check's outcome), never to write the last error: only the exports do.
// Procedures whose numeric result is their documented contract (the crypto
// calls' error code, the identity file readers) and the PDF engine, a
// library of its own (einvoice/zovabill.h), return codes instead; the caller
// that cannot go on throws them.
#pragma once
#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace zf::sdk {

struct SdkError : std::exception {
  SdkError(int64_t c, std::string m = std::string()) : code(c), message(std::move(m)) {}
  const char* what() const noexcept override { return message.c_str(); }
  int64_t code;
  std::string message;
};

}  // namespace zf::sdk
