/*
 * Computes base^exponent mod modulus for numbers written as hex text with an 'h' suffix.
 * parse_number turns each text into a BIGNUM on the secure heap. mod_power reduces the base and
 * uses a constant-time Montgomery routine for odd moduli. remainder_from_gem then delivers the
 * resulting text. Example: 4h, Dh and 1F1h (497) give 4^13 mod 497 = 445, written "01BDh".
 */
#include "modexp.h"

#include <string>

#include "encoding.h"
#include "error.h"
#include "ossl.h"

namespace sk {
namespace {

// 16384-bit numbers; a key agreement uses 2048.
constexpr size_t kMaxDigits = 4096;

// Accepts 'h' or 'H', then 1 to 4096 digits. For example, "ABCh" becomes "0ABC" and then the bytes
// 0A BC.
int64_t parse_number(std::string_view text, const char* what, BnPtr& value) {
  if (text.empty() || (text.back() != 'h' && text.back() != 'H'))
    return fail(kInvalid, std::string(what) + " lacks its 'h' suffix");
  text.remove_suffix(1);
  if (text.empty()) return fail(kInvalid, std::string(what) + " has no digits");
  if (text.size() > kMaxDigits) return fail(kInvalid, std::string(what) + " is too long");
  // Pad to whole bytes and decode strictly; BN_hex2bn would stop at junk.
  Bytes raw;
  std::string digits = (text.size() % 2 ? "0" : "") + std::string(text);
  bool ok = hex_decode(digits, raw);
  // The digit copy may hold a secret, so it is wiped whatever the decode result.
  OPENSSL_cleanse(digits.data(), digits.size());
  if (!ok) return fail(kInvalid, std::string(what) + " is not hex");
  value.reset(BN_secure_new());
  if (!value || !BN_bin2bn(raw.data(), static_cast<int>(raw.size()), value.get()))
    return fail_openssl(kSize, "out of memory");
  return kOk;
}

}  // namespace

int64_t mod_power(std::string_view base, std::string_view exponent, std::string_view modulus, Bytes& out) {
  BnPtr b, e, m;
  int64_t rc = parse_number(base, "base", b);
  if (rc == kOk) rc = parse_number(exponent, "exponent", e);
  if (rc == kOk) rc = parse_number(modulus, "modulus", m);
  if (rc != kOk) return rc;
  // Moduli of 0 and 1 are refused.
  if (BN_cmp(m.get(), BN_value_one()) <= 0) return fail(kInvalid, "modulus must be above 1");

  BnCtxPtr ctx(BN_CTX_secure_new());
  BnPtr r(BN_secure_new());
  if (!ctx || !r) return fail_openssl(kSize, "out of memory");
  if (BN_nnmod(b.get(), b.get(), m.get(), ctx.get()) != 1) return fail_openssl(kCrypto, "reduction failed");
  int ok;
  // Montgomery multiplication needs an odd modulus, so even moduli take the general routine.
  if (BN_is_odd(m.get())) {
    // The exponent is usually a secret: keep the timing independent of it.
    BN_set_flags(e.get(), BN_FLG_CONSTTIME);
    ok = BN_mod_exp_mont_consttime(r.get(), b.get(), e.get(), m.get(), ctx.get(), nullptr);
  } else {
    ok = BN_mod_exp(r.get(), b.get(), e.get(), m.get(), ctx.get());
  }
  if (ok != 1) return fail_openssl(kCrypto, "modular power failed");

  // A zero result has no bytes, so one zero byte is pushed and the output is "00h".
  Bytes raw(static_cast<size_t>(BN_num_bytes(r.get())));
  if (!raw.empty()) BN_bn2bin(r.get(), raw.data());
  if (raw.empty()) raw.push_back(0);
  out.clear();
  hex_append(raw, out);
  out.push_back('h');
  return kOk;
}

int64_t remainder_from_gem(const char* base, const char* exponent, const char* modulus, char* out, int64_t* len) {
  if (len == nullptr) return fail(kInvalid, "length pointer is null");
  Bytes result;
  int64_t rc = mod_power(text_arg(base), text_arg(exponent), text_arg(modulus), result);
  if (rc != kOk) return rc;
  return deliver_text(result, out, len);
}

}  // namespace sk
