#!/usr/bin/python3
"""Tests of the test provider's account operations with the wire-form client
of test_provider.py: the identity download under the unlock code, the mail
spool of "sendEmail" with its checks, and the phpAutoLogin exchange."""
import base64
import hashlib
import http.client
import json
import os
import ssl
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import test_provider  # noqa: E402
from test_provider import Client, OverHttps, sk  # noqa: E402
from zprov import ops_account  # noqa: E402


class Account(unittest.TestCase):
    # The provider process and the helpers of the exchange tests, not their tests.
    setUpClass = classmethod(OverHttps.setUpClass.__func__)
    tearDownClass = classmethod(OverHttps.tearDownClass.__func__)
    control = OverHttps.control
    setUp = OverHttps.setUp
    tearDown = OverHttps.tearDown
    client = OverHttps.client

    def logged_in(self, user="erika"):
        c = self.client()
        self.assertEqual(c.login(user, f"{user}-secret", self.users["alice"])["status"], "OK")
        return c

    def get(self, path):
        conn = test_provider.LoopbackConnection("localhost", self.ports["main"],
                                                context=ssl.create_default_context(cafile=self.ca))
        try:
            conn.request("GET", path)
            resp = conn.getresponse()
            return resp.status, resp.read().decode("utf-8")
        finally:
            conn.close()

    def test_identity_under_the_cleaned_unlock_code(self):
        c = self.logged_in()
        ans = c.post_json({"op": "requestIdentity"}, query=c.ws)
        self.assertEqual(ans["sig"], sk.sha256u(f"OK:{ans['iv']}:{ans['identityFile']}:{c.sk}"))
        key = sk.sha256u("K7QP2M9XTT4R81ZD")
        text = sk.decrypt_string("cbc-aes-256", ans["identityFile"], key, ans["iv"])
        with open(os.path.join(test_provider.KEYS, "user_7.zif"), encoding="utf-8", newline="") as f:
            self.assertEqual(text, f.read())
        self.assertEqual(ops_account.clean_unlock_code(" a-b/c\\d\r\n\te "), "abcde")
        # No identity held for alice.
        a = self.logged_in("alice")
        self.assertEqual(a.post_json({"op": "requestIdentity"}, query=a.ws)["code"], 30)

    def test_mail_spool_and_checks(self):
        c = self.logged_in()
        mime = "Subject: Grüße\r\n\r\n✓\r\n".encode("utf-8")
        sig = hashlib.sha256(mime).hexdigest().upper()

        def send(inner, mime_field=mime, env=None):
            env = env or c.envelope("sendEmail", inner)
            fields = {} if mime_field is None else {"mime": mime_field}
            return env, c.post_json(env, query=c.ws, fields=fields)

        env, ans = send({"from": "", "to": ["bob@example.localhost"], "mimeSig": sig})
        self.assertEqual(ans["status"], "OK")
        cases = [
            ({"from": "", "to": ["bob@example.localhost"], "mimeSig": sig}, env, 59),  # replayed envelope
            ({"from": "", "to": ["bob@example.localhost"], "mimeSig": sig.lower()}, None, 59),
            ({"from": "", "to": ["bob@example.localhost"], "mimeSig": "00"}, None, 59),
            ({"from": "alice@example.localhost", "to": ["bob@example.localhost"], "mimeSig": sig}, None, 17),
            ({"from": "", "to": [], "mimeSig": sig}, None, 72),
            ({"from": "", "to": ["bob@example.localhost;carol@example.localhost"], "mimeSig": sig}, None, 72),
            ({"from": "", "to": "bob@example.localhost", "mimeSig": sig}, None, 59),
            ({"to": ["bob@example.localhost"], "mimeSig": sig}, None, 59),
        ]
        for inner, replay, code in cases:
            with self.subTest(inner=inner, replay=replay is not None):
                self.assertEqual(send(inner, env=replay)[1].get("code"), code)
        self.assertEqual(send({"from": "", "to": ["b@x.de"], "mimeSig": sig}, mime_field=None)[1]["code"], 64)
        self.assertEqual(c.post_json({"op": "sendEmail", "from": "", "to": ["b@x.de"], "mimeSig": sig},
                                     query=c.ws, fields={"mime": mime})["code"], 59)  # not in an envelope
        mails = self.control("GET", "mails")["mails"]
        self.assertEqual(len(mails), 1)
        self.assertEqual(base64.b64decode(mails[0]["mime"]), mime)
        self.assertEqual((mails[0]["from"], mails[0]["to"], mails[0]["user"]),
                         ("", ["bob@example.localhost"], "erika"))
        self.control("POST", "reset")
        self.assertEqual(self.control("GET", "mails")["mails"], [])

    def test_php_auto_login(self):
        c = self.logged_in()
        status, first = self.get("/v411/phpAutoLogin.php?lg=de")
        ok, challenge, token = first.split("|")
        self.assertEqual((status, ok), (200, "OK"))
        self.assertTrue(11 <= len(challenge) <= 29)
        h = ops_account.sha1_lower

        def second(password, tok=token, user="erika"):
            p = h(h(password) + h(challenge))
            return self.get(f"/v411/phpAutoLogin.php?u={user}&p={p}&{tok}&lg=de")[1]

        self.assertEqual(second("wrong"), "ERROR|invalid login")
        self.assertEqual(second("erika-secret", tok="zt=unknown"), "ERROR|invalid login")
        self.assertEqual(self.get(f"/v411/phpInvite.php?{token}")[0], 404)
        self.assertEqual(second("erika-secret"), "OK")
        self.assertEqual(self.get(f"/v411/phpInvite.php?{token}"), (200, "portal page phpInvite.php for erika\n"))
        self.assertEqual(self.get(f"/phpInvite.php?{token}")[0], 404)  # another profile
        log = [e for e in self.control("GET", "requests")["requests"] if e["op"] == "phpAutoLogin"]
        self.assertEqual([e["step"] for e in log], [1, 2, 2, 2])
        self.assertEqual(log[1]["checks"]["p"], "wrong")
        self.assertNotIn(h("erika-secret"), json.dumps(log))
        del c


if __name__ == "__main__":
    unittest.main()
