// The one way a failure travels inside the SDK: thrown where the reason is
// known and passed up to the export boundary, whose trap (exports/frame.h)
// makes its code and text the thread's last error. On the way a layer may
// catch it to clean up, to log or to hand it on as its result (the e-invoice
// check's outcome), never to write the last error: only the exports do.
//
// The text says what the code alone does not (the provider's "desc", the
// crypto library's error text, why a part was not extracted); catchers put
// it in their log lines, and the boundary keeps it beside the code as the
// thread's last-error text, which every later write of the code replaces.
//
// Procedures that return a code instead, each for its contract:
// - the crypto library's own entry points (crypto/binding.h, SealkitApi)
//   answer the library's codes, and the two-call size pattern that runs them
//   (RunSizePattern) hands on the code with the stage it came from; the
//   wrappers of crypto/ciphers.h and crypto/pubkey.h throw it;
// - CheckCryptoDLL answers whether the library is usable: 0 or 75;
// - HashUpdate, with _hashCb_init and _hashCb_finish, is the digest callback
//   the PDF engine calls through its table: it answers a code (the other two
//   0 and the empty text on a failure);
// - the identity file procedures (identity/identity.h), whose codes the
//   session and the identity exports map to their own;
// - the PDF engine, a library of its own (einvoice/zovabill.h, zovabill/).
// CodeOf turns a throw back into its code: for these, and for callers that
// log a step's code, end with a code of their own or go on without the
// step's result.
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

// A request that may have reached the provider, but no answer says what it
// did there (the connection failed or the wait was ended after sending, or
// the answer cannot be read): a caller whose request leaves something at the
// provider must count it as done.
struct AnswerUnknown : SdkError {
  using SdkError::SdkError;
};

// The code of the SdkError that step throws, or 0 when it returns.
template <class F>
int64_t CodeOf(F&& step) {
  try {
    step();
    return 0;
  } catch (const SdkError& e) {
    return e.code;
  }
}

}  // namespace zf::sdk
