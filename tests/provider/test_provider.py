#!/usr/bin/python3
"""Tests of the test provider: its crypto against the mirror of the crypto
library, and whole exchanges over HTTPS with a client written from the wire
forms (the SDK's side of connect, login and the envelope).

  test_provider.py            (certificates and a provider of its own)
"""
import http.client
import json
import os
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
KEYS = os.path.join(ROOT, "tests", "keys")
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "sealkit", "python"))

import sealkit_mirror as sk  # noqa: E402
from zprov import dh, envelope, identity  # noqa: E402
from zprov.ops_session import version_below  # noqa: E402
from zprov.server import parse_multipart  # noqa: E402


def read(name):
    with open(os.path.join(KEYS, name), encoding="utf-8") as f:
        return f.read().strip()


class LoopbackConnection(http.client.HTTPSConnection):
    """HTTPS to 127.0.0.1 under any host name (as libcurl does for *.localhost)."""

    def connect(self):
        import socket
        sock = socket.create_connection(("127.0.0.1", self.port), self.timeout)
        self.sock = self._context.wrap_socket(sock, server_hostname=self.host)


class Client:
    """The SDK's side of the wire, written from the request forms."""
    open_clients = []

    def __init__(self, port, ca, prefix="", host="localhost"):
        Client.open_clients.append(self)
        self.port, self.prefix, self.host = port, prefix, host
        self.ctx = ssl.create_default_context(cafile=ca)
        self.conn = None
        self.ws = ""
        self.sk = ""

    def post(self, data, query=None, fields=None):
        if self.conn is None:
            self.conn = LoopbackConnection(self.host, self.port, context=self.ctx, timeout=30)
        boundary = uuid.uuid4().hex
        parts = []
        for name, value in dict(fields or {}, data=data).items():
            value = value.encode() if isinstance(value, str) else value
            parts.append(b"--" + boundary.encode() + b"\r\nContent-Disposition: form-data; name=\"" +
                         name.encode() + b"\"\r\n\r\n" + value + b"\r\n")
        body = b"".join(parts) + b"--" + boundary.encode() + b"--\r\n"
        path = self.prefix + "/zovafy2.php" + ("?" + query if query else "")
        self.conn.request("POST", path, body, {"Content-Type": "multipart/form-data; boundary=" + boundary})
        resp = self.conn.getresponse()
        return resp.status, resp.read()

    def close(self):
        if self.conn is not None:
            self.conn.close()
            self.conn = None

    def post_json(self, data, query=None, fields=None):
        status, body = self.post(envelope.compact(data), query, fields)
        return json.loads(body)

    def connect(self, salt=None):
        self.salt = salt or sk.random_hex(32)
        ans = self.post_json({"op": "connect", "salt": self.salt, "appVersion": "3.12.1-3462.x86_64",
                              "appName": "sdk", "deviceName": "host", "deviceHash": sk.random_hex(20),
                              "os": "linux", "cipherList": [1], "protoVersion": 1})
        return ans

    def login(self, user, password, ident, provider_version="4.1.2", connect_answer=None):
        ans = connect_answer or self.connect()
        assert ans["status"] == "OK", ans
        x = ans["remainder"]
        digest = sk.sha256u(f"{ans['chosenCipher']}:1:{self.salt}:{x}")
        sk.rsa_verify(read("provider.pub"), digest, ans["providerSig"])
        self.ws = ans["webSessionId"]
        secret = int(sk.random_hex(192), 16)
        y = sk.remainder_from_gem(dh.G_HEX + "h", format(secret, "X") + "h", dh.P_HEX + "h")[:-1]
        k = sk.remainder_from_gem(x + "h", format(secret, "X") + "h", dh.P_HEX + "h")[:-1]
        self.sk = sk.sha256u(k)
        if version_below(provider_version, "4.1.2"):
            password = sk.sha1u(password)
        key_id = identity.number(ident["UserID"])
        data = {"username": user, "password": password, "NtUsername": "u", "NtHostname": "h", "keyId": key_id}
        if key_id > 1:
            data["identityHash"] = ident["IdentityHash"]
        iv = sk.random_hex(16)
        enc = sk.encrypt_string("cbc-aes-256", envelope.compact(data), self.sk, iv)
        sig = sk.rsa_sign(ident["PrivateKey"], sk.sha256u(f"{iv}:{enc}:{x}:{y}"))
        return self.post_json({"op": "login", "remainder": y, "iv": iv, "encData": enc, "clientSig": sig},
                              query=self.ws)

    def envelope(self, op, inner):
        iv = sk.random_hex(16)
        enc = sk.encrypt_string("cbc-aes-256", envelope.compact(inner), self.sk, iv)
        return {"op": op, "iv": iv, "encData": enc, "sig": sk.sha256u(f"{op}:{iv}:{enc}:{self.sk}")}

    def open_answer(self, ans):
        want = sk.sha256u(f"{ans['status']}:{ans['iv']}:{ans['encData']}:{self.sk}")
        assert want == ans["sig"], "answer MAC"
        return json.loads(sk.decrypt_string("cbc-aes-256", ans["encData"], self.sk, ans["iv"]))


class GroupAndForms(unittest.TestCase):
    def test_group(self):
        self.assertEqual(len(dh.P_HEX), 512)
        self.assertEqual(len(dh.G_HEX), 512)
        self.assertEqual(pow(dh.G, dh.Q, dh.P), 1)
        self.assertTrue(dh.in_group(dh.public_value(dh.new_secret())))
        for bad in (0, 1, dh.P - 1, dh.P, dh.P + 1, 2):
            self.assertFalse(dh.in_group(bad), bad)

    def test_values_match_the_modular_power_of_the_library(self):
        secret = dh.new_secret()
        mirror = sk.remainder_from_gem(dh.G_HEX + "h", format(secret, "X") + "h", dh.P_HEX + "h")
        self.assertEqual(dh.text(dh.public_value(secret)), mirror[:-1])
        # Whole bytes: a value below 2^8 is two digits.
        self.assertEqual(dh.text(9), "09")

    def test_identity_hash_of_the_key_set(self):
        user = identity.load(os.path.join(KEYS, "user_7.zif"))
        f = user
        self.assertEqual(f["IdentityHash"], sk.sha256u(f["PublicKey"] + f["KeyDate"] + f["OwnerName"] +
                                                        f["OwnerOrganisation"] + f["OwnerType"] +
                                                        f["AuthLevel"] + f["VATNumber"]))
        self.assertEqual(identity.load(os.path.join(KEYS, "default_identity.zif"))["AuthLevel"], "0")
        self.assertEqual(identity.parse("UserID=7\nAuthLevel=\n")["AuthLevel"], "5")

    def test_versions(self):
        for a, below in (("4.1.1", True), ("", True), ("4.1.2", False), ("4.2", False), ("v4.1.2", False),
                         ("4.0.9", True), ("4.1", True), ("4.1.2-1", False)):
            self.assertEqual(version_below(a, "4.1.2"), below, a)

    def test_envelope_round_trip_and_refusals(self):
        key = sk.random_hex(32)
        c = Client(0, None)
        c.sk = key
        env = c.envelope("echo", {"a": "ä"})
        self.assertEqual(envelope.open_request(env, key), {"a": "ä"})
        cases = {
            "members": dict(env, extra="1"),
            "iv": dict(env, iv=env["iv"][:-2]),
            "mac": dict(env, sig=env["sig"][:-1] + ("0" if env["sig"][-1] != "0" else "1")),
        }
        for check, bad in cases.items():
            with self.assertRaises(envelope.EnvelopeError) as cm:
                envelope.open_request(bad, key)
            self.assertEqual(cm.exception.check, check)
        wrong = c.envelope("echo", {"a": 1})
        with self.assertRaises(envelope.EnvelopeError) as cm:
            envelope.open_request(wrong, sk.random_hex(32))
        self.assertEqual(cm.exception.check, "mac")

    def test_sealed_answer(self):
        key = sk.random_hex(32)
        ans = envelope.seal({"x": 1}, key)
        self.assertEqual(ans["sig"], sk.sha256u(f"OK:{ans['iv']}:{ans['encData']}:{key}"))
        self.assertEqual(json.loads(sk.decrypt_string("cbc-aes-256", ans["encData"], key, ans["iv"])), {"x": 1})
        self.assertNotEqual(envelope.seal({"x": 1}, key, {"action": "mac_flip"})["sig"],
                            sk.sha256u("x"))

    def test_multipart_without_file_names(self):
        body = (b"--b\r\nContent-Disposition: form-data; name=\"data\"\r\n\r\n{}\r\n"
                b"--b\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\n\x00\r\n\xff\r\n--b--\r\n")
        self.assertEqual(parse_multipart(body, "multipart/form-data; boundary=b"),
                         {"data": b"{}", "file": b"\x00\r\n\xff"})
        self.assertIsNone(parse_multipart(body, "application/json"))


class OverHttps(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        certs = os.path.join(cls.tmp.name, "certs")
        subprocess.run([sys.executable, os.path.join(ROOT, "tools", "gen_test_certs.py"), certs], check=True)
        cls.ca = os.path.join(certs, "ca.pem")
        ready = os.path.join(cls.tmp.name, "ready.json")
        cls.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "provider.py"), "--ready", ready,
                                     "--certs", certs, "--keys", KEYS, "--idle", "120",
                                     "--tls", "untrusted=untrusted"])
        for _ in range(300):
            if os.path.exists(ready):
                break
            time.sleep(0.05)
        with open(ready) as f:
            cls.ports = json.load(f)["ports"]
        cls.users = {"alice": identity.load(os.path.join(KEYS, "default_identity.zif")),
                     "erika": identity.load(os.path.join(KEYS, "user_7.zif"))}

    @classmethod
    def tearDownClass(cls):
        cls.proc.terminate()
        cls.proc.wait(10)
        cls.tmp.cleanup()

    def control(self, method, path, arg=None):
        conn = http.client.HTTPSConnection("localhost", self.ports["main"],
                                           context=ssl.create_default_context(cafile=self.ca))
        try:
            conn.request(method, "/__test/" + path, json.dumps(arg) if arg is not None else None)
            return json.loads(conn.getresponse().read())
        finally:
            conn.close()

    def setUp(self):
        self.control("POST", "reset")

    def tearDown(self):
        while Client.open_clients:
            Client.open_clients.pop().close()

    def client(self, prefix=""):
        return Client(self.ports["main"], self.ca, prefix)

    def test_logins(self):
        for user, password, prefix, version in (("alice", "alice-secret", "", "4.1.2"),
                                                ("erika", "erika-secret", "", "4.1.2"),
                                                ("erika", "erika-secret", "/v411", "4.1.1"),
                                                ("alice", "alice-secret", "/v0", "")):
            with self.subTest(user=user, prefix=prefix):
                c = self.client(prefix)
                ans = c.login(user, password, self.users[user], version)
                self.assertEqual(ans["status"], "OK", ans)
                self.assertNotIn("sig", ans)
                inner = json.loads(sk.decrypt_string("cbc-aes-256", ans["encData"], c.sk, ans["iv"]))
                self.assertEqual(inner["username"], user)
                self.assertIsInstance(inner["providerId"], int)
                entry = self.control("GET", "requests")["requests"][-1]
                self.assertEqual(entry["checks"]["clientSig"], "valid")
                self.assertEqual(entry["checks"]["identityHash"], "absent" if user == "alice" else "valid")
                self.assertEqual(entry["inner"]["passwordForm"], "plain" if version == "4.1.2" else "sha1")
                for secret in (password, sk.sha1u(password), c.sk):
                    self.assertNotIn(secret, json.dumps(self.control("GET", "requests")))

    def test_refused_logins(self):
        cases = (("alice", "wrong", "alice", 10), ("mismatch", "mismatch-secret", "mismatch", 11),
                 ("olduser", "old-secret", "alice", 18), ("alice", "alice-secret", "erika", 11))
        idents = dict(self.users, mismatch=identity.load(os.path.join(KEYS, "user_mismatch.zif")))
        for user, password, ident, code in cases:
            with self.subTest(user=user, ident=ident):
                ans = self.client().login(user, password, idents[ident])
                self.assertEqual((ans["status"], ans["code"]), ("ERROR", code))

    def test_envelope_and_session_life(self):
        c = self.client()
        self.assertEqual(c.login("erika", "erika-secret", self.users["erika"])["status"], "OK")
        ans = c.post_json(c.envelope("echo", {"answer": "encrypted", "n": 1}), query=c.ws,
                          fields={"mime": "MIME-Version: 1.0"})
        body = c.open_answer(ans)
        self.assertEqual((body["echo"]["n"], body["envelope"], body["fields"]), (1, True, ["data", "mime"]))
        self.control("POST", "fault", {"op": "echo", "action": "ratelimit", "times": 2})
        env = c.envelope("echo", {})
        codes = [c.post_json(env, query=c.ws).get("code") for _ in range(3)]
        self.assertEqual(codes, [15, 15, None])
        self.assertEqual(c.post_json({"op": "echo"}, query="nope")["code"], 1)
        c.post_json({"op": "disconnect"}, query=c.ws)
        self.assertEqual(c.post_json(env, query=c.ws)["code"], 1)

    def test_connect_faults(self):
        c = self.client()
        self.control("POST", "fault", [{"op": "connect", "action": "sig_wrongkey"},
                                       {"op": "connect", "action": "remainder", "value": "p-1"},
                                       {"op": "connect", "action": "error", "code": 59, "desc": "d"}])
        ans = c.connect()
        with self.assertRaises(sk.SealkitError):
            sk.rsa_verify(read("provider.pub"), sk.sha256u(f"1:1:{c.salt}:{ans['remainder']}"), ans["providerSig"])
        ans = c.connect()
        self.assertEqual(int(ans["remainder"], 16), dh.P - 1)
        sk.rsa_verify(read("provider.pub"), sk.sha256u(f"1:1:{c.salt}:{ans['remainder']}"), ans["providerSig"])
        self.assertEqual(c.connect(), {"status": "ERROR", "code": 59, "desc": "d"})
        self.assertEqual(c.connect()["status"], "OK")

    def test_transport_faults(self):
        self.control("POST", "fault", [{"action": "empty"}, {"action": "notjson"}, {"action": "close"}])
        c = self.client()
        self.assertEqual(c.post("{}"), (200, b""))
        self.assertTrue(c.post("{}")[1].startswith(b"<html>"))
        with self.assertRaises((http.client.HTTPException, OSError)):
            c.post("{}")

    def test_a_stall_ends_when_released(self):
        self.control("POST", "fault", {"op": "connect", "action": "stall", "ms": 60000})
        answers = []
        waiting = threading.Thread(target=lambda: answers.append(self.client().connect()))
        waiting.start()
        # Released until it answers (the request may not have arrived at the
        # first release), well before its 60 s.
        deadline = time.monotonic() + 30
        while waiting.is_alive() and time.monotonic() < deadline:
            self.control("POST", "release")
            waiting.join(0.1)
        self.assertFalse(waiting.is_alive())
        self.assertEqual(answers[0]["status"], "OK")
        self.assertEqual(self.control("GET", "requests")["requests"][0]["fault"], "stall")

    def test_untrusted_listener_and_refused_port(self):
        with self.assertRaises(ssl.SSLError):
            Client(self.ports["untrusted"], self.ca).connect()
        with self.assertRaises(ConnectionRefusedError):
            Client(self.ports["refused"], self.ca).connect()

    def test_unknown_paths_and_hosts(self):
        c = self.client("/nowhere")
        self.assertEqual(c.post("{}")[0], 404)
        c = Client(self.ports["main"], self.ca, "", host="second.localhost")
        ans = c.connect()
        self.assertEqual(ans["status"], "OK")
        self.assertEqual(self.control("GET", "sessions")["sessions"][-1]["host"], "second.localhost")


if __name__ == "__main__":
    unittest.main()
