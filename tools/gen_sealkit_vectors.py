#!/usr/bin/env python3
"""Writes tests/sealkit/data/shared_vectors.json: known answers and bad
inputs that both the C library's tests and the Python mirror's tests check.

Run with Debian's python3 (python3-cryptography). The output is committed;
rerunning makes a new RSA key and thus a new file, which is fine."""
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "sealkit", "python"))
import sealkit_mirror as sm  # noqa: E402

from cryptography.hazmat.primitives import serialization  # noqa: E402

OUT = os.path.join(HERE, "..", "tests", "sealkit", "data", "shared_vectors.json")

# NIST SP 800-38A, F.1.5 and F.2.5 (AES-256).
NIST_KEY = "603DEB1015CA71BE2B73AEF0857D77811F352C073B6108D72D9810A30914DFF4"
NIST_PLAIN = ("6BC1BEE22E409F96E93D7E117393172A" "AE2D8A571E03AC9C9EB76FAC45AF8E51"
              "30C81C46A35CE411E5FBC1191A0A52EF" "F69F2445DF4F9B17AD2B417BE66C3710")
NIST_ECB = ("F3EED1BDB5D2A03C064B5A7E3DB181F8" "591CCB10D410ED26DC5BA74A31362870"
            "B6ED21B99CA6F4F9F153E7B1BEAFED1D" "23304B7A39F9F3FF067D8D8F9E24ECC7")
NIST_IV = "000102030405060708090A0B0C0D0E0F"
NIST_CBC = ("F58C4C04D6E5F1BA779EABFB5F7BFBD6" "9CFC4E967EDB808D679F777BC6702C7D"
            "39F23369A9D9BACFA530E26304231461" "B2EB05E2C39BE9FCDA6C19078C6A9D1B")

# RFC 5114, section 2.3.
P = ("87A8E61DB4B6663CFFBBD19C651959998CEEF608660DD0F25D2CEED4435E3B00E00DF8F1D61957D4FAF7DF45"
     "61B2AA3016C3D91134096FAA3BF4296D830E9A7C209E0C6497517ABD5A8A9D306BCF67ED91F9E6725B4758C0"
     "22E0B1EF4275BF7B6C5BFC11D45F9088B941F54EB1E59BB8BC39A0BF12307F5C4FDB70C581B23F76B63ACAE1"
     "CAA6B7902D52526735488A0EF13C6D9A51BFA4AB3AD8347796524D8EF6A167B5A41825D967E144E514056425"
     "1CCACB83E6B486F6B3CA3F7971506026C0B857F689962856DED4010ABD0BE621C3A3960A54E710C375F26375"
     "D7014103A4B54330C198AF126116D2276E11715F693877FAD7EF09CADB094AE91E1A1597")
G = ("3FB32C9B73134D0B2E77506660EDBD484CA7B18F21EF205407F4793A1A0BA12510DBC15077BE463FFF4FED4A"
     "AC0BB555BE3A6C1B0C6B47B1BC3773BF7E8C6F62901228F8C28CBB18A55AE31341000A650196F931C77A57F2"
     "DDF463E5E9EC144B777DE62AAAB8A8628AC376D282D6ED3864E67982428EBC831D14348F6F2F9193B5045AF2"
     "767164E1DFC967C1FB3F2E55A4BD1BFFE83B9C80D052B985D182EA0ADB2A3B7313D3FE14C8484B1E052588B9"
     "B7D2BBD2DF016199ECD06E1557CD0915B3353BBB64E0EC377FD028370DF92B52C7891428CDC67EB6184B523D"
     "1DB246C32F63078490F00EF8D647D148D47954515E2327CFEF98C582664B4C0F6CC41659")

# RFC 7748, section 6.1.
ALICE_PRIV = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"
ALICE_PUB = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"
BOB_PRIV = "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"
BOB_PUB = "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"
SHARED = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"

KEY = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF"
IV = "F0E0D0C0B0A090807060504030201000"


def aes_vectors():
    v = [
        {"name": "NIST ECB-AES256", "algorithm": "ecb-aes-256", "key": NIST_KEY, "iv": "",
         "pad": 0, "plain": NIST_PLAIN, "cipher": NIST_ECB},
        {"name": "NIST CBC-AES256", "algorithm": "cbc-aes-256", "key": NIST_KEY, "iv": NIST_IV,
         "pad": 0, "plain": NIST_PLAIN, "cipher": NIST_CBC},
    ]
    texts = [b"", b"a", b"0123456789abcde", b"0123456789abcdef", b"0123456789abcdef0",
             "Grüße Ж 😀".encode("utf-8")]
    for algorithm, iv in (("ecb-aes-256", ""), ("cbc-aes-256", IV)):
        for t in texts:
            v.append({"name": f"PKCS#7 {algorithm} {len(t)} bytes", "algorithm": algorithm,
                      "key": KEY, "iv": iv, "pad": 1, "plain": sm.hex_encode(t),
                      "cipher": sm.hex_encode(sm.encrypt_raw(algorithm, t, KEY, iv))})
    return v


# The Twofish designers' known answers for 256-bit keys: the key of the
# paper's test vectors and the first rows of the 256-bit ECB table (ECB_TBL).
# Through CBC with a zero IV and no padding one block is one ECB block.
TWOFISH_KAT = [
    ("0123456789ABCDEFFEDCBA987654321000112233445566778899AABBCCDDEEFF", "00" * 16,
     "37527BE0052334B89F0CFCCAE87CFA20"),
    ("00" * 32, "00" * 16, "57FF739D4DC92C1BD7FC01700CC8216F"),
    ("00" * 32, "57FF739D4DC92C1BD7FC01700CC8216F", "D43BB7556EA32E46F2A282B7D45B4E0D"),
    ("57FF739D4DC92C1BD7FC01700CC8216F" + "00" * 16, "D43BB7556EA32E46F2A282B7D45B4E0D",
     "90AFE91BB288544F2C32DC239B2635E6"),
    ("D43BB7556EA32E46F2A282B7D45B4E0D57FF739D4DC92C1BD7FC01700CC8216F", "90AFE91BB288544F2C32DC239B2635E6",
     "6CB4561C40BF0A9705931CB6D408E7FA"),
]


def twofish_vectors():
    v = [{"name": f"Twofish known answer {i + 1}", "algorithm": "cbc-tf-256", "key": key, "iv": "00" * 16,
          "pad": 0, "plain": plain, "cipher": cipher} for i, (key, plain, cipher) in enumerate(TWOFISH_KAT)]
    texts = [b"", b"a", b"0123456789abcdef", "Grüße Ж 😀".encode("utf-8")]
    for t in texts:
        v.append({"name": f"PKCS#7 cbc-tf-256 {len(t)} bytes", "algorithm": "cbc-tf-256", "key": KEY, "iv": IV,
                  "pad": 1, "plain": sm.hex_encode(t),
                  "cipher": sm.hex_encode(sm.encrypt_raw("cbc-tf-256", t, KEY, IV))})
    return v


def hash_vectors():
    v = []
    for algorithm in ("sha-1", "sha-256", "SHA-256", "md5", "sha-512"):
        for data in (b"", b"abc", "Ж".encode("utf-8")):
            v.append({"algorithm": algorithm, "data": sm.hex_encode(data),
                      "digest": sm.hash_hex(algorithm, data)})
    return v


def gem_vectors():
    exponent = "1D2A" * 96  # 1536 bits
    y = sm.remainder_from_gem(G + "h", exponent + "h", P + "h")
    return [
        {"base": "2h", "exponent": "Ah", "modulus": "1000h", "result": "0400h"},
        {"base": "3h", "exponent": "2h", "modulus": "100h", "result": "09h"},
        {"base": "0h", "exponent": "5h", "modulus": "7h", "result": "00h"},
        {"base": "5h", "exponent": "0h", "modulus": "7h", "result": "01h"},
        {"base": "abch", "exponent": "1H", "modulus": "fffh", "result": "0ABCh"},
        {"base": "10001h", "exponent": "3h", "modulus": "1000000h", "result": "030001h"},
        {"base": G + "h", "exponent": exponent + "h", "modulus": P + "h", "result": y},
        {"base": y, "exponent": exponent + "h", "modulus": P + "h",
         "result": sm.remainder_from_gem(y, exponent + "h", P + "h")},
    ]


def x25519_vectors():
    alice = sm.key_pair_text(bytes.fromhex(ALICE_PRIV))
    bob = sm.key_pair_text(bytes.fromhex(BOB_PRIV))
    assert sm.public_of(alice) == sm.key_text(bytes.fromhex(ALICE_PUB))
    nonce = bytes(range(12))
    message = "0123456789ABCDEF" * 8
    return {
        "rfc7748": {"alice_private": ALICE_PRIV, "alice_public": ALICE_PUB,
                    "bob_private": BOB_PRIV, "bob_public": BOB_PUB, "shared": SHARED},
        "alice": alice, "bob": bob,
        "wrap": {"message": message, "nonce": sm.hex_encode(nonce),
                 "wrapped": sm.wrap(message, alice, sm.public_of(bob), nonce=nonce)},
    }


def rsa_vectors():
    key = serialization.load_der_private_key(bytes.fromhex(sm.generate_rsa_key(2048)[0]), None)
    pkcs8 = sm.private_key_hex(key)
    pkcs1 = sm.hex_encode(key.private_bytes(serialization.Encoding.DER,
                                            serialization.PrivateFormat.TraditionalOpenSSL,
                                            serialization.NoEncryption()))
    spki = sm.public_key_hex(key)
    pub1 = sm.hex_encode(key.public_key().public_bytes(serialization.Encoding.DER,
                                                       serialization.PublicFormat.PKCS1))
    message = sm.sha256u("provider:1:salt:remainder")
    return {"private_pkcs8": pkcs8, "private_pkcs1": pkcs1, "public_spki": spki,
            "public_pkcs1": pub1, "message": message,
            "signature": sm.rsa_sign(pkcs8, message),
            "oaep": sm.rsa_encrypt(spki, "AB" * 64)}


def error_vectors(x, r):
    alice, bob = x["alice"], x["bob"]
    carol = sm.key_pair_text(bytes(range(32)))
    to_carol = sm.wrap("m", alice, sm.public_of(carol), nonce=bytes(12))
    wrapped = x["wrap"]["wrapped"]
    tampered = wrapped[:-1] + ("0" if wrapped[-1] != "0" else "1")
    ct = sm.encrypt_string("cbc-aes-256", "secret text", KEY, IV)
    wrong_key = "11" * 32
    try:  # this wrong key must fail the padding check
        sm.decrypt_string("cbc-aes-256", ct, wrong_key, IV)
        raise SystemExit("pick another wrong key")
    except sm.SealkitError:
        pass
    sig = r["signature"]
    flipped = sig[:10] + ("0" if sig[10] != "0" else "1") + sig[11:]
    zero_point = sm.key_text(bytes(32))
    cases = [
        ("encrypt_string", ["ecb-aes-256", "x", KEY[:62], ""], 71),
        ("encrypt_string", ["ecb-aes-256", "x", KEY + "00", ""], 71),
        ("encrypt_string", ["ecb-aes-256", "x", KEY[:63], ""], 77),
        ("encrypt_string", ["ecb-aes-256", "x", "G" * 64, ""], 77),
        ("encrypt_string", ["ecb-aes-256", "x", "", ""], 71),
        ("encrypt_string", ["cbc-aes-256", "x", KEY, IV[:30]], 71),
        ("encrypt_string", ["cbc-aes-256", "x", KEY, ""], 71),
        ("encrypt_string", ["cbc-aes-256", "x", KEY, IV[:31]], 77),
        ("encrypt_string", ["ecb-aes-256", "x", KEY, "not an IV"], 0),
        ("encrypt_string", ["ECB-AES-256", "x", KEY.lower(), ""], 0),
        ("encrypt_string", ["cbc-tf-256", "x", KEY, IV], 0),
        ("encrypt_string", ["cbc-tf-256", "x", KEY, ""], 71),
        ("encrypt_string", ["cbc-tf-256", "x", KEY[:32], IV], 71),
        ("encrypt_string", ["aes-256-gcm", "x", KEY, IV], 77),
        ("encrypt_string", ["", "x", KEY, IV], 77),
        ("decrypt_string", ["cbc-aes-256", ct, KEY, IV], 0),
        ("decrypt_string", ["cbc-aes-256", ct.lower(), KEY, IV], 0),
        ("decrypt_string", ["cbc-aes-256", ct[:-1], KEY, IV], 77),
        ("decrypt_string", ["cbc-aes-256", ct[:-2] + "ZZ", KEY, IV], 77),
        ("decrypt_string", ["cbc-aes-256", ct[:-2], KEY, IV], 99),
        ("decrypt_string", ["cbc-aes-256", ct, wrong_key, IV], 99),
        ("decrypt_string", ["cbc-aes-256", " " + ct, KEY, IV], 77),
        ("decrypt_string", ["cbc-aes-256", "", KEY, IV], 0),
        ("gem", ["2", "3h", "7h"], 77),
        ("gem", ["2h", "h", "7h"], 77),
        ("gem", ["2h", "3h", "xyzh"], 77),
        ("gem", ["-2h", "3h", "7h"], 77),
        ("gem", ["2h", "3h", "1h"], 77),
        ("gem", ["2h", "3h", "0h"], 77),
        ("gem", ["2h", "3h", "1" + "0" * 4096 + "h"], 77),
        ("hash", ["sha-3", "abc"], 77),
        ("hash", ["sha256", "abc"], 77),
        ("rsa_verify", [r["public_spki"], r["message"], sig], 0),
        ("rsa_verify", [r["public_pkcs1"], r["message"], sig], 0),
        ("rsa_verify", [r["public_spki"], r["message"].lower(), sig.lower()], 0),
        ("rsa_verify", [r["public_spki"], r["message"], flipped], 99),
        ("rsa_verify", [r["public_spki"], r["message"][:-2] + "00", sig], 99),
        ("rsa_verify", [r["public_spki"], r["message"], sig[:-2]], 99),
        ("rsa_verify", [r["public_spki"][:-2], r["message"], sig], 77),
        ("rsa_verify", [r["public_spki"] + "00", r["message"], sig], 77),
        ("rsa_verify", [r["private_pkcs8"], r["message"], sig], 77),
        ("rsa_verify", ["30820122", r["message"], sig], 77),
        ("rsa_verify", [r["public_spki"], r["message"][:-1], sig], 77),
        ("rsa_verify", [r["public_spki"], r["message"], "XY" + sig[2:]], 77),
        ("unwrap", [wrapped, bob, sm.public_of(alice)], 0),
        ("unwrap", [wrapped, bob, ""], 0),
        ("unwrap", [wrapped, carol, ""], 99),
        ("unwrap", [to_carol, bob, ""], 99),
        ("unwrap", [tampered, bob, ""], 99),
        ("unwrap", [wrapped, bob, sm.public_of(carol)], 99),
        ("unwrap", [wrapped, bob, to_carol], 77),
        ("unwrap", [wrapped, bob, "short"], 77),
        ("unwrap", [wrapped[:-1], bob, ""], 77),
        ("unwrap", [wrapped[:150], bob, ""], 77),
        ("unwrap", [wrapped.upper(), bob, ""], 77),
        ("unwrap", ["", bob, ""], 77),
        ("unwrap", [wrapped, bob[:103], ""], 77),
        ("unwrap", [wrapped, bob[:52] + sm.public_of(alice), ""], 77),
        ("wrap", ["m", alice, sm.public_of(bob)[:51]], 77),
        ("wrap", ["m", alice, sm.public_of(bob)[:51] + "b"], 77),
        ("wrap", ["m", alice, sm.public_of(bob).upper()], 77),
        ("wrap", ["m", alice, sm.public_of(bob)[:51] + "1"], 77),
        ("wrap", ["m", alice, zero_point], 99),
        ("wrap", ["m", alice.upper(), sm.public_of(bob)], 77),
    ]
    return [{"op": op, "args": args, "code": code} for op, args, code in cases]


def main():
    x = x25519_vectors()
    r = rsa_vectors()
    data = {"aes": aes_vectors(), "twofish": twofish_vectors(), "hash": hash_vectors(), "gem": gem_vectors(),
            "x25519": x, "rsa": r, "errors": error_vectors(x, r)}
    tmp = OUT + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(data, f, indent=1, ensure_ascii=False)
        f.write("\n")
    os.replace(tmp, OUT)
    print(f"wrote {OUT}")


if __name__ == "__main__":
    main()
