#!/usr/bin/python3
"""Tests of the provider's message operations over HTTPS: the obligatory
attachments ("requestEnforced" and their downloads) and the registration
("newTransaction"), including packs and wrapped keys the SDK never sends.

  test_messages.py            (certificates and a provider of its own)
"""
import base64
import http.client
import io
import json
import os
import ssl
import sys
import threading
import time
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import test_provider as tp  # noqa: E402
from test_provider import Client, sk  # noqa: E402

KEY = "A1" * 32
HASH = "B2" * 32


def zip_bytes(members):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in members.items():
            z.writestr(name, data)
    return buf.getvalue()


class Messages(unittest.TestCase):
    setUpClass = classmethod(tp.OverHttps.setUpClass.__func__)
    tearDownClass = classmethod(tp.OverHttps.tearDownClass.__func__)
    control = tp.OverHttps.control
    setUp = tp.OverHttps.setUp
    tearDown = tp.OverHttps.tearDown
    client = tp.OverHttps.client

    def erika(self):
        c = self.client()
        self.assertEqual(c.login("erika", "erika-secret", self.users["erika"])["status"], "OK")
        return c

    def get(self, path):
        conn = http.client.HTTPSConnection("localhost", self.ports["main"],
                                           context=ssl.create_default_context(cafile=self.ca))
        try:
            conn.request("GET", path)
            resp = conn.getresponse()
            return resp.status, resp.read()
        finally:
            conn.close()

    def transaction(self, c, inner, pack=None):
        fields = {"file": pack} if pack is not None else None
        return c.post_json(c.envelope("newTransaction", inner), query=c.ws, fields=fields)

    def registration(self, key_id="7", message=KEY + HASH, **members):
        pub = tp.read(f"clearing_{key_id}.pub") if key_id in ("6", "7") else tp.read("clearing_7.pub")
        inner = {"recipientAddress": "bob@example.localhost;Carol@example.localhost", "subject": "S",
                 "keyAndHash": sk.wrap(message, sk.new_key_pair(), pub), "days": 3,
                 "commAddress": "erika@example.localhost", "clearingKeyId": key_id}
        inner.update(members)
        return inner

    def packed(self, c, members, meta=None, names=None):
        """files member and encrypted upload of a pack of these members."""
        zipped = zip_bytes(members)
        iv = sk.random_hex(16)
        files = {}
        for n, name in enumerate(names or members, 1):
            files[f"f{n}"] = {"displayName": name.split("-", 1)[1], "meta": (meta or {}).get(name, [])}
        files["iv"] = iv
        files["sig"] = sk.sha256u(sk.hash_hex("sha-256", zipped) + ":" + c.sk)
        return files, sk.encrypt_raw("cbc-aes-256", zipped, c.sk, iv)

    def test_enforced_list_and_download(self):
        data = b"%PDF terms" * 40
        self.control("POST", "enforced", {"files": [{"file": "terms.pdf", "content_b64":
                                                     base64.b64encode(data).decode()}]})
        c = self.erika()
        files = c.open_answer(c.post_json({"op": "requestEnforced"}, query=c.ws))["files"]
        self.assertEqual(len(files), 1)
        self.assertEqual(files[0]["file"], "terms.pdf")
        self.assertEqual(files[0]["hash"], sk.hash_hex("sha-256", data))
        path = files[0]["url"].split(str(self.ports["main"]), 1)[1]
        self.assertEqual(path, "/enforced/terms.pdf")
        self.assertEqual(self.get(path), (200, data))
        self.assertEqual(self.get("/enforced/other.pdf")[0], 404)
        downloads = [r for r in self.control("GET", "requests")["requests"] if r["op"] == "download"]
        self.assertEqual([d["file"] for d in downloads], ["terms.pdf", "other.pdf"])
        # Without a web session nothing is listed.
        self.assertEqual(c.post_json({"op": "requestEnforced"}, query="nope")["code"], 1)

    def test_registration_with_pack(self):
        c = self.erika()
        files, enc = self.packed(c, {"f1-a.txt": b"alpha", "f2-\u00fc b.pdf": b"beta"},
                                 meta={"f1-a.txt": ["m1"]})
        ans = self.transaction(c, self.registration(files=files, protocol="P", token="tk"), enc)
        self.assertEqual(ans["status"], "OK", ans)
        self.assertEqual(len(ans["tids"]), 2)
        rec = self.control("GET", "transactions")["transactions"][0]
        self.assertEqual((rec["containerKey"], rec["containerHash"]), (KEY, HASH))
        self.assertEqual(rec["recipients"], ["bob@example.localhost", "carol@example.localhost"])
        self.assertEqual((rec["sender"], rec["protocol"], rec["token"], rec["days"]), ("erika", "P", "tk", 3))
        self.assertEqual(rec["identityHash"], self.users["erika"]["IdentityHash"])
        self.assertEqual(rec["tids"], ans["tids"])
        self.assertEqual([(m["name"], m["meta"]) for m in rec["files"]],
                         [("f1-a.txt", ["m1"]), ("f2-\u00fc b.pdf", [])])

    def test_refused_registrations(self):
        c = self.erika()
        good_files, good_pack = self.packed(c, {"f1-a.txt": b"alpha"})
        bad_sig = dict(good_files, sig=sk.sha256u("other"))
        renamed_files, renamed_pack = self.packed(c, {"f1-b.txt": b"x"}, names=["f1-a.txt"])
        cases = [
            ("pack sig", self.registration(files=bad_sig), good_pack, 59, "sig"),
            ("pack names", self.registration(files=renamed_files), renamed_pack, 59, "names"),
            ("no upload", self.registration(files=good_files), None, 59, "no file"),
            ("unknown key id", self.registration(key_id="5"), None, 59, None),
            ("short message", self.registration(message=KEY), None, 59, None),
            ("days as text", self.registration(days="3"), None, 59, None),
            ("empty protocol sent", self.registration(protocol=""), None, 59, None),
            ("protocol", self.registration(protocol="X"), None, 77, None),
            ("no recipients", self.registration(recipientAddress=";"), None, 12, None),
        ]
        for name, inner, pack, code, pack_check in cases:
            with self.subTest(name):
                ans = self.transaction(c, inner, pack)
                self.assertEqual((ans["status"], ans.get("code")), ("ERROR", code), ans)
                if pack_check:
                    entry = self.control("GET", "requests")["requests"][-1]
                    self.assertEqual(entry["checks"]["pack"], pack_check)
        # Plain JSON is not accepted for a registration.
        self.assertEqual(c.post_json(dict(self.registration(), op="newTransaction"), query=c.ws)["code"], 59)
        self.assertEqual(self.control("GET", "transactions")["transactions"], [])

    def test_a_held_registration_is_recorded_before_its_answer(self):
        """"hold": the transaction is there while the answer waits; after the
        release the answer comes, or with "then" the reply it names."""
        for then, answered in ((None, True), ({"action": "error", "code": 13}, False)):
            with self.subTest(then=then):
                self.control("POST", "reset")
                fault = {"op": "newTransaction", "action": "hold", "ms": 60000}
                if then:
                    fault["then"] = then
                self.control("POST", "fault", fault)
                c = self.erika()
                answers = []

                def register():
                    answers.append(self.transaction(c, self.registration()))
                waiting = threading.Thread(target=register)
                waiting.start()
                deadline = time.monotonic() + 30
                while not self.control("GET", "transactions")["transactions"] and time.monotonic() < deadline:
                    time.sleep(0.05)
                recorded = self.control("GET", "transactions")["transactions"]
                self.assertEqual([t["containerHash"] for t in recorded], [HASH])
                self.assertTrue(waiting.is_alive())
                self.assertEqual(answers, [])
                while waiting.is_alive() and time.monotonic() < deadline:
                    self.control("POST", "release")
                    waiting.join(0.1)
                self.assertFalse(waiting.is_alive())
                if answered:
                    self.assertEqual(answers[0]["tids"], recorded[0]["tids"])
                else:
                    self.assertEqual((answers[0]["status"], answers[0]["code"]), ("ERROR", 13))


if __name__ == "__main__":
    unittest.main()
