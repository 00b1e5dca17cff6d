"""The operator's provider lookup service on lookup1/2/3.localhost
("lookupProvider", "passwordReset", posted as the form field "data" to "/")
and a provider's "getConfiguration". The lookup requests go through the
dispatch table like the provider's own, with a stand-in profile per lookup
host, so faults, the request log and the answer edits apply to them too."""
import base64
import hmac
import json
import os
import threading

import sealkit_mirror as sk

from . import ops_ads
from .replies import error, ok

LOOKUP_HOSTS = ("lookup1.localhost", "lookup2.localhost", "lookup3.localhost")
LOOKUP_OPS = ("lookupProvider", "passwordReset")
RESET_ATTEMPTS = 3  # resets granted per address until the log is reset

# The accounts the lookup service knows, by the address it registered (the
# lookup compares the hash of the address as typed, the reset the hash of
# the lower-case address). "provider" names where "providerUrl" points:
# "main" https://localhost:<port>, "second" https://second.localhost:<port>,
# "http" the main provider over plain http, "" an empty providerUrl. The
# status members give fixed answers instead of the normal ones.
ACCOUNTS = [
    {"email": "lena@example.localhost", "password": "lena-secret", "provider": "main"},
    {"email": "jürgen.ärger@example.localhost", "password": "pässwort-€", "provider": "main"},
    {"email": "forty@example.localhost", "password": "this password has forty characters: yes!", "provider": "main"},
    {"email": "second@example.localhost", "password": "second-secret", "provider": "second"},
    {"email": "nourl@example.localhost", "password": "nourl-secret", "provider": ""},
    {"email": "plainhttp@example.localhost", "password": "plainhttp-secret", "provider": "http"},
    {"email": "nosupport@example.localhost", "password": "nosupport-secret", "status": "NOSUPPORT",
     "reset": "NOSUPPORT"},
    {"email": "broken@example.localhost", "password": "broken-secret", "status": "ERROR", "reset": "ERROR"},
    {"email": "nostatus@example.localhost", "password": "nostatus-secret", "status": "", "reset": ""},
    {"email": "odd@example.localhost", "password": "odd-secret", "status": "MAYBE", "reset": "MAYBE"},
]

_lock = threading.Lock()
_resets = {"generation": None, "counts": {}}


class LookupHost:
    """Stands in for a profile in the dispatcher: faults and log entries
    carry its host name."""

    def __init__(self, host, port):
        self.host = host
        self.prefix = ""
        self.port = port


def serve(state, method, host, path, query, fields, port):
    """The reply to one request on a lookup host (a dispatch.Reply)."""
    from . import dispatch
    if method != "POST" or path != "/":
        state.record({"host": host, "path": path, "op": None, "answer": {"http": 404}})
        return dispatch.Reply(raw="not found\n", status=404)
    try:
        op = json.loads(fields.get("data", b"").decode("utf-8")).get("op")
    except (UnicodeDecodeError, ValueError, AttributeError):
        op = None
    if isinstance(op, str) and op not in LOOKUP_OPS:
        # The providers' operations are not spoken here.
        entry = {"host": host, "prefix": "", "query": query, "op": op, "checks": {}, "generation": state.begin()}
        return dispatch.finish(state, entry, dispatch.Reply(error(59, "Unknown operation.")))
    return dispatch.handle(state, LookupHost(host, port), query, fields)


def account_by_hash(email_hash, normalise):
    for a in ACCOUNTS:
        address = a["email"].strip().lower() if normalise else a["email"]
        if hmac.compare_digest(sk.sha256u(address), str(email_hash).upper()):
            return a
    return None


def provider_url(account, port):
    where = account.get("provider", "main")
    return {"main": f"https://localhost:{port}", "second": f"https://second.localhost:{port}",
            "http": f"http://localhost:{port}", "": ""}[where]


def lookup_provider(ctx):
    if not isinstance(ctx.profile, LookupHost):
        return error(59, "Unknown operation.")
    data, checks = ctx.data, ctx.entry["checks"]
    account = account_by_hash(data.get("emailHash", ""), normalise=False)
    checks["account"] = account["email"] if account else None
    salt, given = str(data.get("passHashSalt", "")), str(data.get("passHashHash", ""))
    checks["salt"] = len(salt) == 32 and all(c in "0123456789ABCDEFabcdef" for c in salt)
    if account is None:
        return {"status": "INVALID"}
    want = sk.sha256u(salt + ":" + sk.sha1u(account["password"]))
    checks["password"] = hmac.compare_digest(want, given)
    if not checks["password"]:
        return {"status": "INVALID"}
    if "status" in account:
        return {"status": account["status"]} if account["status"] else {}
    return ok(providerUrl=provider_url(account, ctx.profile.port))


def password_reset(ctx):
    if not isinstance(ctx.profile, LookupHost):
        return error(59, "Unknown operation.")
    account = account_by_hash(ctx.data.get("emailHash", ""), normalise=True)
    ctx.entry["checks"]["account"] = account["email"] if account else None
    if account is None:
        return {"status": "INVALID"}
    if "reset" in account:
        return {"status": account["reset"]} if account["reset"] else {}
    with _lock:
        if _resets["generation"] != ctx.state.generation:
            _resets["generation"], _resets["counts"] = ctx.state.generation, {}
        count = _resets["counts"].get(account["email"], 0) + 1
        _resets["counts"][account["email"]] = count
    ctx.entry["checks"]["attempt"] = count
    return ok() if count <= RESET_ATTEMPTS else {"status": "NOACCESS"}


def get_configuration(ctx):
    """The provider's configuration: its signed provider data and the texts
    the client installs."""
    profile = ctx.profile
    with open(os.path.join(ctx.state.keys_dir, "provider_data_2.txt"), encoding="utf-8") as f:
        provider_data = f.read().strip()
    named = {"providerUrl": ctx.base_url} if ctx.base_url else {}
    return ok(**named, providerName=profile.name, providerData=provider_data, confChkSum=profile.conf_chk_sum,
              providerHomepage="https://www.example.localhost/", supportEmail="support@example.localhost",
              supportContact="+49 30 1234567", ruleServerId=3, messageBodyPlain="SGFsbG8gV2VsdA==",
              messageBodyHtml=CONFIG_HTML, providerLogo=CONFIG_LOGO)


# The message template and logo the client installs from the configuration
# (Base64 of UTF-8 text, Base64 of a PNG file).
CONFIG_HTML = base64.b64encode("<html><body><p>Hallo Welt</p></body></html>".encode("utf-8")).decode("ascii")
CONFIG_LOGO = base64.b64encode(ops_ads.png((20, 80, 200))).decode("ascii")

