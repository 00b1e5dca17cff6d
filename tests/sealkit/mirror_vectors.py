#!/usr/bin/env python3
"""Cross-tests with the C library. "write FILE" puts what the mirror
encrypts, signs and wraps into FILE for the C side to check; "check FILE"
checks what the C side wrote (with pow() for the modular powers)."""
import json
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "sealkit", "python"))
import sealkit_mirror as sm  # noqa: E402
from cryptography.hazmat.primitives import serialization  # noqa: E402

TEXTS = ["", "a", "0123456789abcdef", "Grüße, Ж and 😀 in one line", '{"op":"login"}']
failures = []


def expect(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED:", what, file=sys.stderr)


def write_vectors(d):
    v = {"producer": "python", "aes": [], "hash": [], "gem": [], "rsa": []}
    for alg in ("ecb-aes-256", "cbc-aes-256", "cbc-tf-256"):
        for t in TEXTS:
            key = sm.random_hex(32)
            iv = sm.random_hex(16) if alg.startswith("cbc") else ""
            plain = os.urandom(1000 + len(t))
            src, dst = os.path.join(d, "plain.bin"), os.path.join(d, "cipher.bin")
            with open(src, "wb") as f:
                f.write(plain)
            sm.encrypt_file(alg, src, key, dst, iv_hex=iv)
            with open(dst, "rb") as f:
                file_ct = f.read()
            v["aes"].append({"algorithm": alg, "key": key, "iv": iv, "text": t,
                             "string_ct": sm.encrypt_string(alg, t, key, iv),
                             "bytes_ct": sm.encrypt_bytes(alg, t.encode(), key, iv),
                             "file_plain": sm.hex_encode(plain), "file_ct": sm.hex_encode(file_ct)})
    for alg in ("sha-1", "sha-256", "SHA-256", "md5"):
        for t in TEXTS:
            v["hash"].append({"algorithm": alg, "text": t, "digest": sm.hash_hex(alg, t)})
    for size in (256, 255, 33, 1):
        for odd in (0, 1):
            m = sm.random_hex(size)[:-1] + ("7" if odd else "8")
            b, e = sm.random_hex(size + 3) + "h", sm.random_hex(192) + "h"
            v["gem"].append({"base": b, "exponent": e, "modulus": m + "h",
                             "result": sm.remainder_from_gem(b, e, m + "h")})
    for bits in (1024, 2048):
        priv, pub = sm.generate_rsa_key(bits)
        msg = sm.sha256u(f"message {bits}")
        secret = sm.random_hex(48)
        v["rsa"].append({"private": priv, "public": pub, "message": msg,
                         "signature": sm.rsa_sign(priv, msg),
                         "oaep": sm.rsa_encrypt(pub, secret), "oaep_plain": secret})
    # The same key in the other DER forms the library reads.
    key = serialization.load_der_private_key(bytes.fromhex(v["rsa"][0]["private"]), None)
    v["rsa"].append(dict(v["rsa"][0], private=sm.hex_encode(key.private_bytes(
        serialization.Encoding.DER, serialization.PrivateFormat.TraditionalOpenSSL,
        serialization.NoEncryption())), public=sm.hex_encode(key.public_key().public_bytes(
            serialization.Encoding.DER, serialization.PublicFormat.PKCS1))))
    sender, recipient = sm.new_key_pair(), sm.new_key_pair()
    message = sm.random_hex(64)
    wrapped = sm.wrap(message, sender, sm.public_of(recipient))
    answer_message = sm.random_hex(32)
    v["x25519"] = {"sender": sender, "recipient": recipient, "message": message,
                   "wrapped": wrapped,
                   "answer": sm.wrap(answer_message, recipient, sm.sender_of(wrapped)),
                   "answer_message": answer_message}
    return v


def check_vectors(v, d):
    for e in v["aes"]:
        alg, key, iv, text, ct = e["algorithm"], e["key"], e["iv"], e["text"], e["string_ct"]
        what = f"{alg} {text!r}"
        expect(sm.encrypt_string(alg, text, key, iv) == ct, "same string ciphertext " + what)
        expect(e["bytes_ct"] == ct, "byte form equals string form " + what)
        expect(sm.decrypt_string(alg, ct, key, iv) == text, "string decryption " + what)
        expect(sm.decrypt_bytes(alg, ct, key, iv) == text.encode().hex().upper(),
               "byte decryption " + what)
        src, dst = os.path.join(d, "cipher.bin"), os.path.join(d, "plain.bin")
        with open(src, "wb") as f:
            f.write(bytes.fromhex(e["file_ct"]))
        sm.decrypt_file(alg, src, key, dst, iv_hex=iv)
        with open(dst, "rb") as f:
            expect(f.read().hex().upper() == e["file_plain"], "file decryption " + what)
    for e in v["hash"]:
        expect(sm.hash_hex(e["algorithm"], e["text"]) == e["digest"], "hash " + e["algorithm"])
    for e in v["gem"]:
        b, x, m = (int(e[k][:-1], 16) for k in ("base", "exponent", "modulus"))
        expect(e["result"] == sm.gem_text(pow(b, x, m)), "modular power against pow()")
    for e in v["rsa"]:
        expect(sm.rsa_verify(e["public"], e["message"], e["signature"]) == 0, "RSA verification")
        expect(sm.rsa_sign(e["private"], e["message"]) == e["signature"], "same RSA signature")
        expect(sm.rsa_decrypt(e["private"], e["oaep"]) == e["oaep_plain"], "OAEP decryption")
    x = v["x25519"]
    expect(sm.unwrap(x["wrapped"], x["recipient"], sm.public_of(x["sender"])) == x["message"],
           "unwrap")
    expect(sm.unwrap(x["answer"], x["sender"], x["wrapped"]) == x["answer_message"],
           "unwrap the answer")
    try:
        sm.unwrap(x["answer"], x["sender"], sm.public_of(sm.new_key_pair()))
        expect(False, "answer from an unexpected sender")
    except sm.SealkitError as err:
        expect(err.code == sm.ERR_CRYPTO, "answer from an unexpected sender")


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("write", "check"):
        print(f"usage: {sys.argv[0]} write|check FILE", file=sys.stderr)
        return 2
    with tempfile.TemporaryDirectory() as d:
        if sys.argv[1] == "write":
            tmp = sys.argv[2] + ".tmp"
            with open(tmp, "w", encoding="utf-8") as f:
                json.dump(write_vectors(d), f, indent=1, ensure_ascii=False)
            os.replace(tmp, sys.argv[2])
        else:
            with open(sys.argv[2], encoding="utf-8") as f:
                check_vectors(json.load(f), d)
    if not failures:
        print(f"{sys.argv[1]}: all vectors agree")
    return 0 if not failures else 1


if __name__ == "__main__":
    sys.exit(main())
