"""The operator's provider lookup service on lookup1/2/3.localhost
("lookupProvider", "passwordReset", posted as the form field "data" to "/")
and a provider's "getConfiguration". The lookup requests go through the
dispatch table like the provider's own, with a stand-in profile per lookup
host, so faults, the request log and the answer edits apply to them too."""
import base64
import hmac
import json
import os
import struct
import threading
import zlib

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
              supportContact="+49 30 1234567", ruleServerId=3, messageBodyPlain=CONFIG_PLAIN,
              messageBodyHtml=CONFIG_HTML, providerLogo=CONFIG_LOGO)


# The message template and logo the client installs from the configuration
# (Base64 of UTF-8 text, Base64 of a PNG file): what a provider writes around
# a secure message file, and its wordmark.
TEMPLATE_HTML = (
    '<html><head><meta http-equiv="content-type" content="text/html; charset=UTF-8"></head>\n'
    '<body style="font-family: Arial, Helvetica, sans-serif;">\n'
    '<p>Hello,</p>\n'
    '<p>you have received a secure message. It is attached to this e-mail as a zovafy file (.zgf);'
    ' only its recipients can open it.</p>\n'
    '<p>Open the attached file with the zovafy client. If you do not have it yet, your provider'
    ' <a href="https://www.example.localhost/">zovafy test provider</a> tells you how to get it.</p>\n'
    '<p>Kind regards<br>zovafy test provider</p>\n'
    '</body></html>\n')
TEMPLATE_PLAIN = (
    "Hello,\n\n"
    "you have received a secure message. It is attached to this e-mail as a zovafy file (.zgf);"
    " only its recipients can open it.\n\n"
    "Open the attached file with the zovafy client. If you do not have it yet, your provider"
    " zovafy test provider (https://www.example.localhost/) tells you how to get it.\n\n"
    "Kind regards\nzovafy test provider\n")
CONFIG_HTML = base64.b64encode(TEMPLATE_HTML.encode("utf-8")).decode("ascii")
CONFIG_PLAIN = base64.b64encode(TEMPLATE_PLAIN.encode("utf-8")).decode("ascii")

# A 5 x 7 pixel font for the wordmark's letters, one row after the other.
_GLYPHS = {
    "Z": "11111 00001 00010 00100 01000 10000 11111",
    "O": "01110 10001 10001 10001 10001 10001 01110",
    "V": "10001 10001 10001 10001 10001 01010 00100",
    "A": "01110 10001 10001 11111 10001 10001 10001",
    "F": "11111 10000 10000 11110 10000 10000 10000",
    "Y": "10001 10001 01010 00100 00100 00100 00100",
    "T": "11111 00100 00100 00100 00100 00100 00100",
    "E": "11111 10000 10000 11110 10000 10000 11111",
    "S": "01111 10000 10000 01110 00001 00001 11110",
    "P": "11110 10001 10001 11110 10000 10000 10000",
    "R": "11110 10001 10001 11110 10100 10010 10001",
    "I": "01110 00100 00100 00100 00100 00100 01110",
    "D": "11110 10001 10001 10001 10001 10001 11110",
    " ": " ".join(["00000"] * 7),
}


def logo_png():
    """The provider's wordmark, 150 x 48 with transparency: a blue badge
    with a white envelope, then "ZOVAFY" in blue over "TEST PROVIDER" in
    grey."""
    width, height = 150, 48
    px = [[(0, 0, 0, 0)] * width for _ in range(height)]
    blue, grey, white = (24, 116, 205, 255), (110, 110, 120, 255), (255, 255, 255, 255)

    def fill(x0, y0, x1, y1, colour):
        for y in range(max(0, y0), min(height, y1)):
            for x in range(max(0, x0), min(width, x1)):
                px[y][x] = colour

    # Badge with rounded corners.
    for y in range(4, 44):
        for x in range(2, 42):
            dx = max(0, 8 - (x - 2), (x - 2) - 31)
            dy = max(0, 8 - (y - 4), (y - 4) - 31)
            if dx * dx + dy * dy <= 64:
                px[y][x] = blue
    # Envelope: outline and the flap's two diagonals.
    fill(10, 14, 34, 16, white)
    fill(10, 32, 34, 34, white)
    fill(10, 14, 12, 34, white)
    fill(32, 14, 34, 34, white)
    for i in range(12):
        fill(11 + i, 15 + i, 13 + i, 17 + i, white)
        fill(31 - i, 15 + i, 33 - i, 17 + i, white)

    def text(x, y, word, colour, scale):
        for ch in word:
            for row, bits in enumerate(_GLYPHS[ch].split()):
                for col, bit in enumerate(bits):
                    if bit == "1":
                        fill(x + col * scale, y + row * scale, x + (col + 1) * scale, y + (row + 1) * scale, colour)
            x += 6 * scale

    text(48, 6, "ZOVAFY", blue, 3)
    text(48, 32, "TEST PROVIDER", grey, 1)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\x00" + b"".join(bytes(p) for p in row) for row in px)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


CONFIG_LOGO = base64.b64encode(logo_png()).decode("ascii")
