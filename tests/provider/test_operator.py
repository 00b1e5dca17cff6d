#!/usr/bin/python3
"""Tests of the operator's services beside the test provider: the lookup
service on lookup1/2/3.localhost, the providers' "getConfiguration" and the
ads service on ads.localhost, including requests the SDK never sends.

  test_operator.py            (certificates and a provider of its own)
"""
import http.client
import json
import os
import ssl
import sys
import unittest
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import test_provider as tp  # noqa: E402
from test_provider import Client, sk  # noqa: E402
from zprov import ops_ads  # noqa: E402


class Operator(unittest.TestCase):
    setUpClass = classmethod(tp.OverHttps.setUpClass.__func__)
    tearDownClass = classmethod(tp.OverHttps.tearDownClass.__func__)
    control = tp.OverHttps.control
    setUp = tp.OverHttps.setUp
    tearDown = tp.OverHttps.tearDown

    def request(self, host, method, path, data=None):
        conn = tp.LoopbackConnection(host, self.ports["main"], context=ssl.create_default_context(cafile=self.ca),
                                     timeout=30)
        try:
            headers, body = {}, None
            if data is not None:
                boundary = uuid.uuid4().hex
                body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"data\"\r\n\r\n"
                        f"{json.dumps(data)}\r\n--{boundary}--\r\n").encode()
                headers["Content-Type"] = "multipart/form-data; boundary=" + boundary
            conn.request(method, path, body, headers)
            resp = conn.getresponse()
            return resp.status, resp.read()
        finally:
            conn.close()

    def lookup(self, data, host="lookup1.localhost"):
        status, body = self.request(host, "POST", "/", data)
        self.assertEqual(status, 200)
        return json.loads(body)

    def log(self):
        return self.control("GET", "requests")["requests"]

    def test_lookup_checks_the_salted_password_hash(self):
        salt = sk.random_hex(16)

        def ask(email, password):
            return self.lookup({"op": "lookupProvider", "emailHash": sk.sha256u(email), "passHashSalt": salt,
                                "passHashHash": sk.sha256u(salt + ":" + sk.sha1u(password))})

        self.assertEqual(ask("lena@example.localhost", "lena-secret"),
                         {"status": "OK", "providerUrl": f"https://localhost:{self.ports['main']}"})
        self.assertEqual(ask("second@example.localhost", "second-secret")["providerUrl"],
                         f"https://second.localhost:{self.ports['main']}")
        self.assertEqual(ask("lena@example.localhost", "lena-secret2"), {"status": "INVALID"})
        self.assertEqual(ask("LENA@example.localhost", "lena-secret"), {"status": "INVALID"})
        entries = self.log()
        self.assertEqual([e["checks"].get("password") for e in entries], [True, True, False, None])
        self.assertEqual({e["host"] for e in entries}, {"lookup1.localhost"})
        self.assertNotIn("lena-secret", json.dumps(entries))

    def test_reset_attempts_per_address_until_the_log_is_reset(self):
        def reset(email):
            return self.lookup({"op": "passwordReset", "emailHash": sk.sha256u(email)}, "lookup3.localhost")

        self.assertEqual([reset("lena@example.localhost")["status"] for _ in range(4)], ["OK", "OK", "OK", "NOACCESS"])
        self.assertEqual(reset("jürgen.ärger@example.localhost")["status"], "OK")
        self.assertEqual(reset("Lena@example.localhost"), {"status": "INVALID"})
        self.control("POST", "reset")
        self.assertEqual(reset("lena@example.localhost")["status"], "OK")

    def test_services_answer_on_their_own_hosts_only(self):
        # A lookup operation at a provider's address and the configuration at
        # a lookup host are unknown there.
        for op in ("lookupProvider", "passwordReset"):
            self.assertEqual(Client(self.ports["main"], self.ca).post_json({"op": op})["code"], 59)
        self.assertEqual(self.lookup({"op": "getConfiguration"}, "lookup2.localhost")["code"], 59)
        self.assertEqual(self.lookup({"op": "connect"}, "lookup2.localhost")["code"], 59)
        for host, method, path in (("lookup1.localhost", "GET", "/"), ("lookup1.localhost", "POST", "/zovafy2.php"),
                                   ("ads.localhost", "GET", "/zovafy2.php"), ("ads.localhost", "GET", "/img/")):
            with self.subTest(host=host, path=path):
                self.assertEqual(self.request(host, method, path)[0], 404)

    def test_configuration_carries_verifiable_provider_data(self):
        ans = Client(self.ports["main"], self.ca, "/v411").post_json({"op": "getConfiguration"})
        self.assertEqual(ans["status"], "OK")
        self.assertEqual(ans["providerName"], "zovafy test provider 4.1.1")
        self.assertEqual(ans["providerUrl"], f"https://localhost:{self.ports['main']}/v411")
        index, sig, key = ans["providerData"].split("|")
        self.assertEqual(index, "2")
        self.assertEqual(key, tp.read("provider.pub"))
        self.assertEqual(sk.rsa_verify(tp.read("provider_verify_2.pub"), key, sig), 0)

    def test_ads_answer_and_images(self):
        status, body = self.request("ads.localhost", "GET", "/ads.php?pid=2&pn=a%20b&lg=de")
        self.assertEqual(status, 200)
        ad = json.loads(body)
        self.assertEqual(ad["IMAGE_URL"], f"https://ads.localhost:{self.ports['main']}/img/ad1.png")
        status, image = self.request("ads.localhost", "GET", "/img/ad1.png")
        self.assertEqual((status, ad["IMAGE_HASH"]), (200, sk.hash_hex("sha-256", image)))
        self.assertTrue(image.startswith(b"\x89PNG\r\n\x1a\n"))
        self.assertTrue(ops_ads.IMAGES["banner.jpg"].startswith(b"\xff\xd8\xff"))
        self.assertEqual(self.request("ads.localhost", "GET", "/img/missing.png")[0], 404)

        self.control("POST", "fault", {"op": "ads", "action": "ad", "image": "AD3.PNG", "query": "?v=1",
                                       "links": None})
        ad = json.loads(self.request("ads.localhost", "GET", "/ads.php")[1])
        self.assertTrue(ad["IMAGE_URL"].endswith("/img/AD3.PNG?v=1"))
        self.assertEqual(ad["IMAGE_HASH"], sk.hash_hex("sha-256", ops_ads.IMAGES["AD3.PNG"]))
        self.assertNotIn("LINKS", ad)
        self.assertEqual([(e["op"], e.get("params"), e["answer"]) for e in self.log()],
                         [("ads", {"pid": "2", "pn": "a b", "lg": "de"}, {"status": None, "code": None}),
                          ("image", None, {"http": 200}), ("image", None, {"http": 404}),
                          ("ads", {}, {"status": None, "code": None})])


if __name__ == "__main__":
    unittest.main()
