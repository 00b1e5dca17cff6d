"""Known answers and bad inputs of the Python mirror, from the vectors the C
library's tests check too."""
import json
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "sealkit", "python"))
import sealkit_mirror as sm  # noqa: E402
from cryptography.hazmat.primitives.asymmetric import x25519  # noqa: E402
from mirror_ops import run_op  # noqa: E402

with open(os.path.join(HERE, "data", "shared_vectors.json"), encoding="utf-8") as f:
    V = json.load(f)


class Aes(unittest.TestCase):
    def test_vectors(self):
        # AES, and Twofish with its designers' known answers.
        self.assertGreater(len(V["twofish"]), 4)
        for v in V["aes"] + V["twofish"]:
            with self.subTest(v["name"]):
                plain = bytes.fromhex(v["plain"])
                self.assertEqual(sm.hex_encode(sm.encrypt_raw(v["algorithm"], plain, v["key"],
                                                              v["iv"], v["pad"])), v["cipher"])
                self.assertEqual(sm.decrypt_raw(v["algorithm"], bytes.fromhex(v["cipher"]),
                                                v["key"], v["iv"], v["pad"]), plain)

    def test_text_forms_agree(self):
        # A ciphertext text is read by both the string and the byte form.
        key, iv = "AB" * 32, "01" * 16
        ct = sm.encrypt_string("cbc-aes-256", "Grüße", key, iv)
        self.assertEqual(ct, sm.encrypt_bytes("cbc-aes-256", "Grüße".encode(), key, iv))
        self.assertEqual(sm.decrypt_string("cbc-aes-256", ct.lower(), key, iv), "Grüße")
        self.assertEqual(sm.decrypt_bytes("cbc-aes-256", ct, key, iv), "Grüße".encode().hex().upper())

    def test_file_form_is_raw_ciphertext(self):
        key, iv = "CD" * 32, "02" * 16
        data = os.urandom(100000)
        with tempfile.TemporaryDirectory() as d:
            src, enc, dec = (os.path.join(d, n) for n in ("a", "b", "c"))
            with open(src, "wb") as f:
                f.write(data)
            sm.encrypt_file("cbc-aes-256", src, key, enc, iv_hex=iv)
            with open(enc, "rb") as f:
                self.assertEqual(f.read(), sm.encrypt_raw("cbc-aes-256", data, key, iv))
            sm.decrypt_file("cbc-aes-256", enc, key, dec, iv_hex=iv)
            with open(dec, "rb") as f:
                self.assertEqual(f.read(), data)
            with self.assertRaises(sm.SealkitError) as e:
                sm.encrypt_file("cbc-aes-256", os.path.join(d, "missing"), key, enc, iv_hex=iv)
            self.assertEqual(e.exception.code, sm.ERR_FILE)


class Hashes(unittest.TestCase):
    def test_vectors(self):
        known = {("sha-1", ""): "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709",
                 ("sha-256", "abc"): "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD",
                 ("md5", "abc"): "900150983CD24FB0D6963F7D28E17F72"}
        for v in V["hash"]:
            data = bytes.fromhex(v["data"])
            self.assertEqual(sm.hash_hex(v["algorithm"], data), v["digest"])
            k = (v["algorithm"], data.decode())
            if k in known:
                self.assertEqual(v["digest"], known[k])


class ModularPower(unittest.TestCase):
    def test_vectors_against_pow(self):
        for v in V["gem"]:
            b, e, m = (int(v[k][:-1], 16) for k in ("base", "exponent", "modulus"))
            self.assertEqual(sm.remainder_from_gem(v["base"], v["exponent"], v["modulus"]),
                             v["result"])
            self.assertEqual(int(v["result"][:-1], 16), pow(b, e, m))
            self.assertEqual(len(v["result"]) % 2, 1)  # whole bytes plus the "h"


class Rsa(unittest.TestCase):
    def test_vectors(self):
        r = V["rsa"]
        for priv in (r["private_pkcs8"], r["private_pkcs1"]):
            self.assertEqual(sm.rsa_sign(priv, r["message"]), r["signature"])
        for pub in (r["public_spki"], r["public_pkcs1"]):
            self.assertEqual(sm.rsa_verify(pub, r["message"], r["signature"]), 0)
        self.assertEqual(sm.rsa_decrypt(r["private_pkcs1"], r["oaep"]), "AB" * 64)


class Curve25519(unittest.TestCase):
    def test_rfc7748(self):
        x = V["x25519"]["rfc7748"]
        alice = x25519.X25519PrivateKey.from_private_bytes(bytes.fromhex(x["alice_private"]))
        bob = x25519.X25519PublicKey.from_public_bytes(bytes.fromhex(x["bob_public"]))
        self.assertEqual(alice.exchange(bob).hex(), x["shared"])
        self.assertEqual(sm.public_of(V["x25519"]["alice"]),
                         sm.key_text(bytes.fromhex(x["alice_public"])))

    def test_known_wrap(self):
        x = V["x25519"]
        w = x["wrap"]
        self.assertEqual(sm.wrap(w["message"], x["alice"], sm.public_of(x["bob"]),
                                 nonce=bytes.fromhex(w["nonce"])), w["wrapped"])
        self.assertEqual(sm.unwrap(w["wrapped"], x["bob"], sm.public_of(x["alice"])), w["message"])

    def test_key_texts(self):
        pair = sm.new_key_pair()
        self.assertEqual(len(pair), 104)
        self.assertTrue(set(pair) <= set("abcdefghijklmnopqrstuvwxyz234567"))
        self.assertIn(pair[51], "aq")
        self.assertIn(pair[103], "aq")

    def test_answer_flow(self):
        # The client wraps to the clearing key with a fresh pair; the clearing
        # side answers to the sender in that text; the client checks the
        # answer came from the key it wrapped to.
        clearing = sm.new_key_pair()
        fresh = sm.new_key_pair()
        request = sm.wrap("D" * 64 + "I" * 64, fresh, sm.public_of(clearing))
        self.assertEqual(sm.unwrap(request, clearing), "D" * 64 + "I" * 64)
        answer = sm.wrap("K" * 64, clearing, sm.sender_of(request))
        self.assertEqual(sm.unwrap(answer, fresh, request), "K" * 64)
        forged = sm.wrap("K" * 64, sm.new_key_pair(), sm.sender_of(request))
        with self.assertRaises(sm.SealkitError) as e:
            sm.unwrap(forged, fresh, request)
        self.assertEqual(e.exception.code, sm.ERR_CRYPTO)


class Errors(unittest.TestCase):
    def test_table(self):
        for i, case in enumerate(V["errors"]):
            with self.subTest(i=i, op=case["op"]):
                self.assertEqual(run_op(case["op"], case["args"]), case["code"])

    def test_hex_is_strict(self):
        for bad in ("0", "0g", " 00", "00 ", "0x00"):
            with self.assertRaises(sm.SealkitError):
                sm.hex_decode(bad)
        self.assertEqual(sm.hex_decode("aBcD"), b"\xab\xcd")


if __name__ == "__main__":
    unittest.main()
