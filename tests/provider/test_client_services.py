#!/usr/bin/python3
"""Tests of what the test provider serves the client besides the request
protocol: the provider list, the signed update feed and its packages,
sdk.php, connCheck.html, PAC scripts and the configuration's template and
logo, with their fault cues and log entries.

  test_client_services.py     (certificates and a provider of its own)
"""
import base64
import hashlib
import http.client
import json
import os
import socket
import ssl
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import test_provider as tp  # noqa: E402
from test_provider import Client  # noqa: E402
from cryptography.exceptions import InvalidSignature  # noqa: E402
from cryptography.hazmat.primitives import hashes, serialization  # noqa: E402
from cryptography.hazmat.primitives.asymmetric import padding  # noqa: E402

PNG = b"\x89PNG\r\n\x1a\n"


def sha1(text):
    return hashlib.sha1(text.encode("utf-8")).hexdigest()


def verifies(public_hex_name, data, sig_text):
    """True when sig_text (hex) is an RSA PKCS#1 v1.5 SHA-256 signature of
    data under the key file's public key (SubjectPublicKeyInfo DER as hex)."""
    key = serialization.load_der_public_key(bytes.fromhex(tp.read(public_hex_name)))
    try:
        key.verify(bytes.fromhex(sig_text.strip()), data, padding.PKCS1v15(), hashes.SHA256())
        return True
    except (InvalidSignature, ValueError):
        return False


class ClientServices(unittest.TestCase):
    setUpClass = classmethod(tp.OverHttps.setUpClass.__func__)
    tearDownClass = classmethod(tp.OverHttps.tearDownClass.__func__)
    control = tp.OverHttps.control
    setUp = tp.OverHttps.setUp
    tearDown = tp.OverHttps.tearDown

    def get(self, host, path, timeout=30):
        """(status, headers, body) of one GET over HTTPS to 127.0.0.1 under host."""
        conn = tp.LoopbackConnection(host, self.ports["main"], context=ssl.create_default_context(cafile=self.ca),
                                     timeout=timeout)
        try:
            conn.request("GET", path)
            resp = conn.getresponse()
            return resp.status, resp.headers, resp.read()
        finally:
            conn.close()

    def log(self, op=None):
        return [e for e in self.control("GET", "requests")["requests"] if op is None or e.get("op") == op]

    def fault(self, *faults):
        self.control("POST", "fault", list(faults))

    # --- provider list ---------------------------------------------------------

    def test_provider_list_names_providers_and_their_logos(self):
        status, headers, body = self.get("providers.localhost", "/providerlist.json")
        self.assertEqual((status, headers["Content-Type"]), (200, "application/json"))
        listed = json.loads(body)
        port = self.ports["main"]
        self.assertEqual({name: p["url"] for name, p in listed.items()},
                         {"zovafy test provider": f"https://localhost:{port}",
                          "Second test provider": f"https://second.localhost:{port}",
                          "old test provider": f"https://localhost:{port}/v411",
                          "Plain http provider": f"http://localhost:{port}",
                          "no url provider": ""})
        for name, p in listed.items():
            self.assertEqual(list(p), ["url", "logo", "logoname", "type", "compatibility", "country"], name)
            self.assertTrue(p["logo"].startswith(f"https://providers.localhost:{port}/logos/"), name)
        logo = listed["zovafy test provider"]["logo"].split(f":{port}", 1)[1]
        status, headers, image = self.get("providers.localhost", logo)
        self.assertEqual((status, headers["Content-Type"], image[:8]), (200, "image/png", PNG))
        self.assertFalse(self.get("providers.localhost", "/logos/broken.png")[2].startswith(PNG))
        self.assertEqual(self.get("providers.localhost", "/logos/none.png")[0], 404)
        # Only on the operator's host.
        self.assertEqual(self.get("localhost", "/providerlist.json")[0], 404)
        self.assertEqual([(e["op"], e["answer"]["http"]) for e in self.log()],
                         [("providerList", 200), ("logo", 200), ("logo", 200), ("logo", 404), (None, 404)])

    def test_provider_list_cues(self):
        self.fault({"op": "providerList", "action": "notjson"}, {"op": "providerList", "action": "empty"},
                   {"op": "providerList", "action": "omit", "members": ["old test provider"]},
                   {"op": "providerList", "action": "set", "members": {"new": {"url": "https://new.localhost"}}},
                   {"op": "providerList", "action": "http_status", "status": 503})
        self.assertTrue(self.get("providers.localhost", "/providerlist.json")[2].startswith(b"<html>"))
        self.assertEqual(self.get("providers.localhost", "/providerlist.json")[2], b"")
        self.assertNotIn("old test provider", json.loads(self.get("providers.localhost", "/providerlist.json")[2]))
        self.assertEqual(json.loads(self.get("providers.localhost", "/providerlist.json")[2])["new"],
                         {"url": "https://new.localhost"})
        self.assertEqual(self.get("providers.localhost", "/providerlist.json")[0], 503)
        self.assertEqual([e.get("fault") for e in self.log("providerList")],
                         ["notjson", "empty", "omit", "set", "http_status"])

    # --- update feed -----------------------------------------------------------

    def feed(self, query="?x=Ab3dE6gH9k"):
        status, _, body = self.get("update.localhost", "/update.json" + query)
        self.assertEqual(status, 200)
        return body

    def signature(self, query="?x=Ab3dE6gH9k"):
        return self.get("update.localhost", "/update.json.sig" + query)

    def test_feed_is_signed_and_names_packages_by_hash(self):
        body = self.feed()
        status, _, sig = self.signature()
        self.assertEqual(status, 200)
        self.assertTrue(verifies("update_feed.pub", body, sig.decode("ascii")))
        self.assertFalse(verifies("update_feed.pub", body + b" ", sig.decode("ascii")))
        feed = json.loads(body)["zovamail"]
        self.assertEqual(feed["name"], "zovafy")
        port = self.ports["main"]
        for platform, ext in (("linux deb", ".deb"), ("linux rpm", ".rpm")):
            [entry] = feed[platform]["64"]
            self.assertEqual(set(entry), {"version", "requires", "url", "link", "sha256"})
            self.assertTrue(entry["url"].startswith(f"https://update.localhost:{port}/packages/"), entry)
            self.assertTrue(entry["url"].endswith(ext))
            status, _, package = self.get("update.localhost", entry["url"].split(f":{port}", 1)[1])
            self.assertEqual(status, 200)
            self.assertEqual(hashlib.sha256(package).hexdigest().upper(), entry["sha256"])
        self.assertEqual([(e["op"], e["query"]) for e in self.log()][:2],
                         [("updateFeed", "x=Ab3dE6gH9k"), ("updateSig", "x=Ab3dE6gH9k")])

    def test_signature_cues(self):
        body = self.feed()
        self.fault({"op": "updateSig", "action": "missing"}, {"op": "updateSig", "action": "wrongkey"},
                   {"op": "updateSig", "action": "flip"}, {"op": "updateSig", "action": "empty"})
        self.assertEqual(self.signature()[0], 404)
        wrong = self.signature()[2].decode()
        self.assertFalse(verifies("update_feed.pub", body, wrong))
        self.assertTrue(verifies("provider_other.pub", body, wrong))
        self.assertFalse(verifies("update_feed.pub", body, self.signature()[2].decode()))
        self.assertEqual(self.signature()[2], b"")
        # A feed changed after signing.
        self.fault({"op": "updateFeed", "action": "tamper"})
        tampered = self.feed()
        self.assertNotEqual(tampered, body)
        self.assertFalse(verifies("update_feed.pub", tampered, self.signature()[2].decode()))

    def test_package_cues(self):
        entry = json.loads(self.feed())["zovamail"]["linux deb"]["64"][0]
        path = entry["url"].split(f":{self.ports['main']}", 1)[1]
        good = self.get("update.localhost", path)[2]
        self.fault({"op": "package", "action": "corrupt"}, {"op": "package", "action": "http_status", "status": 404},
                   {"op": "package", "action": "truncate"}, {"op": "package", "action": "stall", "ms": 60000})
        status, _, corrupt = self.get("update.localhost", path)
        self.assertEqual((status, len(corrupt)), (200, len(good)))
        self.assertNotEqual(hashlib.sha256(corrupt).hexdigest().upper(), entry["sha256"])
        self.assertEqual(self.get("update.localhost", path)[:3:2], (404, good))
        with self.assertRaises(http.client.IncompleteRead):
            self.get("update.localhost", path)
        # A download that stops moving: the headers and a part come, the
        # rest never does.
        with self.assertRaises((socket.timeout, TimeoutError)):
            self.get("update.localhost", path, timeout=2)
        self.assertEqual(self.get("update.localhost", "/packages/none.deb")[0], 404)
        self.assertEqual([e["answer"].get("http", e["answer"].get("transport")) for e in self.log("package")],
                         [200, 200, 404, "truncate", "stall", 404])

    def test_feed_set_through_the_control_interface(self):
        self.control("POST", "update", {
            "name": "zovafy client",
            "packages": {"small.deb": {"size": 1000}, "given.deb": {"content_b64": base64.b64encode(b"pkg").decode()}},
            "entries": {"linux deb": [
                {"version": "9.0", "requires": "9.99", "package": "small.deb", "link": ""},
                {"version": "9.1", "requires": "2.17", "link": "https://www.localhost/update"},
                {"version": "9.2", "requires": "2.17", "url": "http://update.localhost:{PORT}/packages/given.deb",
                 "sha256": None},
                {"version": "9.3", "package": "given.deb", "requires": None, "link": None},
                {"version": "9.4", "package": "nowhere.deb", "requires": "2.17"}]}})
        body = self.feed()
        self.assertTrue(verifies("update_feed.pub", body, self.signature()[2].decode()))
        feed = json.loads(body)["zovamail"]
        self.assertEqual(feed["name"], "zovafy client")
        self.assertNotIn("linux rpm", feed)
        port = self.ports["main"]
        e = feed["linux deb"]["64"]
        self.assertEqual(e[0]["sha256"], hashlib.sha256(self.get("update.localhost", "/packages/small.deb")[2])
                         .hexdigest().upper())
        self.assertEqual(e[1], {"version": "9.1", "requires": "2.17", "link": "https://www.localhost/update"})
        self.assertEqual(e[2], {"version": "9.2", "requires": "2.17",
                                "url": f"http://update.localhost:{port}/packages/given.deb"})
        self.assertEqual(e[3], {"url": f"https://update.localhost:{port}/packages/given.deb", "version": "9.3",
                                "sha256": hashlib.sha256(b"pkg").hexdigest().upper()})
        self.assertNotIn("sha256", e[4])

        # A raw text is served (and signed) as it is; a reset brings the
        # default feed back.
        for raw in ("", "not json", '{"zovamail": {}}'):
            self.control("POST", "update", {"raw": raw})
            self.assertEqual(self.feed(), raw.encode())
            self.assertTrue(verifies("update_feed.pub", raw.encode(), self.signature()[2].decode()))
        self.control("POST", "reset")
        self.assertEqual(json.loads(self.feed())["zovamail"]["name"], "zovafy")
        self.assertEqual(self.control("POST", "update", {"entries": {"linux deb": {}}})["status"], "ERROR")

    # --- sdk.php ---------------------------------------------------------------

    def sdk(self, query, prefix=""):
        status, _, body = self.get("localhost", f"{prefix}/sdk.php?{query}")
        self.assertEqual(status, 200)
        return body.decode("utf-8")

    def sdk_login(self, user="alice", password="alice-secret", prefix=""):
        ok, challenge, param = self.sdk("f=connect", prefix).split("|")
        self.assertEqual(ok, "OK")
        p = sha1(sha1(password) + sha1(challenge))
        return self.sdk(f"f=login&n={user}&p={p}&{param}", prefix), param, p

    def test_sdk_php_exchange(self):
        answer, param, proof = self.sdk_login()
        self.assertEqual(answer, "OK")
        states = self.sdk(f"f=gettransactionstatearray&t=12,34,56,7&{param}")
        self.assertEqual(json.loads(states), [{"id": "12", "state": "opened"}, {"id": "34", "state": "sent"},
                                              {"id": "56", "state": "expired"}, {"id": "7", "state": "unknown"}])
        self.assertEqual(self.sdk(f"f=logout&{param}"), "OK")
        self.assertEqual(self.sdk(f"f=gettransactionstatearray&t=12&{param}"), "ERROR:1")
        log = self.log()
        self.assertEqual([e["op"] for e in log], ["sdk.php:connect", "sdk.php:login", "sdk.php:gettransactionstatearray",
                                                  "sdk.php:logout", "sdk.php:gettransactionstatearray"])
        self.assertEqual(log[1]["checks"], {"session": True, "user": True, "p": "valid"})
        self.assertEqual(log[2]["ids"], ["12", "34", "56", "7"])
        self.assertEqual(log[2]["answer"]["body"], states)
        self.assertNotIn(proof, json.dumps(log))
        self.assertNotIn("alice-secret", json.dumps(log))

    def test_sdk_php_refusals_and_what_arrives(self):
        # A wrong password, an unknown user, a user name as the client sent it
        # (encoded or cut at "&"), ids that are not digits joined by commas,
        # a session of another prefix.
        self.assertEqual(self.sdk_login(password="wrong")[0], "ERROR:10")
        self.assertEqual(self.sdk_login(user="a%26b%23c")[0], "ERROR:10")
        self.assertEqual(self.sdk_login(user="a&b")[0], "ERROR:10")
        users = [(e.get("user"), e["checks"].get("p")) for e in self.log("sdk.php:login")]
        self.assertEqual(users, [("alice", "wrong"), ("a&b#c", None), ("a", None)])
        _, param, _ = self.sdk_login()
        for t, answer in (("12;34", "ERROR:59"), ("12,,34", "ERROR:59"), ("", "ERROR:64"), ("1%2C2", '[{"id":"1",')):
            self.assertTrue(self.sdk(f"f=gettransactionstatearray&t={t}&{param}").startswith(answer), t)
        self.assertEqual(self.sdk(f"f=gettransactionstatearray&t=12&{param}", "/v411"), "ERROR:1")
        self.assertEqual(self.sdk(f"f=nothing&{param}"), "ERROR:59")

    def test_sdk_php_cues(self):
        self.fault({"op": "sdk.php:connect", "action": "empty"},
                   {"op": "sdk.php:connect", "action": "challenge", "challenge": "c0ffee"},
                   {"op": "sdk.php:login", "action": "error", "code": 59},
                   {"op": "sdk.php:gettransactionstatearray", "action": "raw", "body": "ERROR:"})
        self.assertEqual(self.sdk("f=connect"), "")
        ok, challenge, param = self.sdk("f=connect").split("|")
        self.assertEqual(challenge, "c0ffee")
        p = sha1(sha1("alice-secret") + sha1("c0ffee"))
        self.assertEqual(self.sdk(f"f=login&n=alice&p={p}&{param}"), "ERROR:59")
        self.assertEqual(self.sdk(f"f=login&n=alice&p={p}&{param}"), "OK")
        self.assertEqual(self.sdk(f"f=gettransactionstatearray&t=1&{param}"), "ERROR:")

    # --- connCheck.html --------------------------------------------------------

    def test_connection_check_at_each_provider(self):
        for host, path, prefix in (("localhost", "/connCheck.html", ""), ("127.0.0.1", "/v411/connCheck.html", "/v411"),
                                   ("second.localhost", "/connCheck.html", "")):
            status, _, body = self.get(host, path)
            self.assertEqual(status, 200, path)
            self.assertTrue(body, path)
        # A doubled "/" is not the page; the log shows the path as sent.
        self.assertEqual(self.get("localhost", "//connCheck.html")[0], 404)
        self.fault({"op": "connCheck", "action": "empty"})
        self.assertEqual(self.get("localhost", "/connCheck.html")[::2], (200, b""))
        self.assertEqual([(e["op"], e["host"], e.get("prefix"), e["path"]) for e in self.log()],
                         [("connCheck", "localhost", "", "/connCheck.html"),
                          ("connCheck", "127.0.0.1", "/v411", "/v411/connCheck.html"),
                          ("connCheck", "second.localhost", "", "/connCheck.html"),
                          (None, "localhost", None, "//connCheck.html"),
                          ("connCheck", "localhost", "", "/connCheck.html")])

    # --- PAC scripts ------------------------------------------------------------

    def test_pac_scripts(self):
        status, headers, body = self.get("localhost", "/pac/proxy.pac?to=127.0.0.1:3128")
        self.assertEqual((status, headers["Content-Type"]), (200, "application/x-ns-proxy-autoconfig"))
        self.assertIn(b'"PROXY 127.0.0.1:3128; DIRECT"', body)
        self.assertIn(b'"DIRECT"', self.get("127.0.0.1", "/pac/direct.pac")[2])
        self.assertEqual(self.get("localhost", "/pac/proxy.pac?to=evil.example:1")[0], 404)
        self.assertEqual(self.get("localhost", "/pac/none.pac")[0], 404)
        script = 'function FindProxyForURL(url, host) { return "PROXY localhost:9"; }'
        self.control("POST", "pac", {"name": "mine.pac", "script": script})
        self.assertEqual(self.get("localhost", "/pac/mine.pac")[2].decode(), script)
        self.assertEqual([e["file"] for e in self.log("pac")],
                         ["proxy.pac", "direct.pac", "proxy.pac", "none.pac", "mine.pac"])
        self.control("POST", "reset")
        self.assertEqual(self.get("localhost", "/pac/mine.pac")[0], 404)

    # --- configuration -----------------------------------------------------------

    def test_configuration_carries_template_and_logo(self):
        ans = Client(self.ports["main"], self.ca).post_json({"op": "getConfiguration"})
        self.assertEqual(ans["providerUrl"], f"https://localhost:{self.ports['main']}")
        self.assertTrue(base64.b64decode(ans["providerLogo"]).startswith(PNG))
        self.assertEqual(ans["providerName"], "zovafy test provider")
        self.assertTrue(ans["providerHomepage"].startswith("https://"))
        html = base64.b64decode(ans["messageBodyHtml"]).decode("utf-8")
        self.assertIn("<html>", html)
        self.assertIn("you have received a secure message", html)
        plain = base64.b64decode(ans["messageBodyPlain"]).decode("utf-8")
        self.assertIn("you have received a secure message", plain)
        self.assertNotIn("<", plain)


if __name__ == "__main__":
    unittest.main()
