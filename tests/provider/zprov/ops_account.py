"""Account operations: user data and metrics, the portal web session and the
older phpAutoLogin exchange (plain GETs), the identity download under the
user's unlock code, the signed authentication, and "sendEmail" with its mail
spool. What they keep (portal sessions, challenges, mails) belongs to the
current log generation, so a reset of the provider empties it."""
import base64
import binascii
import hashlib
import hmac
import os
import re
import secrets
import urllib.parse

import sealkit_mirror as sk

from . import envelope
from .envelope import CIPHER
from .replies import error, ok

# Unlock codes of the users whose identity file the provider holds.
UNLOCK_CODES = {"erika": "K7QP-2M9X-TT4R-81ZD", "org8": "Q3VN 77HA PL2W 0XC5"}

NO_IDENTITY = (30, "The identity file cannot be delivered. Please note that you need to be authenticated.")
BAD_CERTIFICATE = (200, "Invalid or not readable certificate.")
BAD_SENDER = (17, "Invalid e-mail address for communication and notifications.")
BAD_ADDRESS = (72, "One or more e-mail addresses are not valid.")
MISSING = (64, "Missing parameter.")
PROTOCOL = (59, "Internal Protocol Error")

ADDRESS = re.compile(r"^[^@\s;,]+@[^@\s;,]+\.[^@\s;,]+$")
MAX_SPOOL = 1000


def store(state):
    """This generation's account data of the provider."""
    with state.lock:
        s = getattr(state, "account_store", None)
        if s is None or s["generation"] != state.generation:
            s = {"generation": state.generation, "mails": [], "portal": {}, "challenges": {}, "accepted": set()}
            state.account_store = s
        return s


def clean_unlock_code(code):
    return "".join(c for c in code if c not in " -/\\\r\n\t")


def sha1_lower(text):
    return hashlib.sha1(text.encode("utf-8")).hexdigest()


def edited(body, tweak):
    """The answer body after a test's "inner" fault: "value" replaces it,
    "members" are set and "omit" removed."""
    if (tweak or {}).get("action") != "inner":
        return body
    if "value" in tweak:
        return tweak["value"]
    body.update(tweak.get("members", {}))
    for name in tweak.get("omit", []):
        body.pop(name, None)
    return body


def user_of(ctx):
    return ctx.state.users.get(ctx.session.get("user", ""), {})


def sealed(ctx, body):
    return envelope.seal(edited(body, ctx.fault), ctx.session["sk"], ctx.fault)


# --- provider API operations --------------------------------------------------

def get_user_data(ctx):
    user = user_of(ctx)
    return sealed(ctx, {"userName": user.get("username", ""), "realName": user.get("realName", ""),
                        "mainEmail": user.get("mail", ""), "accountType": user.get("memberInfo", ""),
                        "accountId": 9007199254740993, "credits": 12,
                        "limits": {"monthly": 100, "used": 3, "ratio": 0.25, "renew": None},
                        "aliases": [user.get("mail", "")], "verified": True})


def get_metrics(ctx):
    return sealed(ctx, {"sent": 3, "opened": 2, "period": "2026-12", "byType": {"zovamail": 3, "zovapay": 0}})


def get_web_session(ctx):
    sid = secrets.token_urlsafe(24)
    with ctx.state.lock:
        store(ctx.state)["portal"][sid] = {"user": ctx.session.get("user", ""), "prefix": ctx.profile.prefix,
                                           "host": ctx.profile.host}
    return sealed(ctx, {"sessionId": sid})


def request_identity(ctx):
    """The user's identity text encrypted under SHA-256 of the cleaned unlock
    code, with the answer's iv as IV; sig protects "identityFile"."""
    tweak = ctx.fault or {}
    action = tweak.get("action", "")
    user = user_of(ctx)
    code = UNLOCK_CODES.get(user.get("username"))
    if not user.get("identity") or code is None:
        return error(*NO_IDENTITY)
    with open(os.path.join(ctx.state.keys_dir, user["identity"]), encoding="utf-8", newline="") as f:
        text = f.read()
    if action == "identity_text":
        text = str(tweak.get("text", ""))
    iv = sk.random_hex(16)
    enc = sk.encrypt_string(CIPHER, text, sk.sha256u(clean_unlock_code(code)), iv)
    if action == "enc_garbage":
        enc = "NOT-HEX-" + enc[:16]
    answer = ok(iv=iv, identityFile=enc)
    answer["sig"] = envelope.answer_mac("OK", iv, enc, ctx.session["sk"])
    return envelope.tweak_mac(answer, action)


def b64_size(text, checks, name):
    """Decoded size of a Base64 member, recorded with its digest; None when not Base64."""
    if not isinstance(text, str):
        checks[name] = "not a string"
        return None
    try:
        data = base64.b64decode(text, validate=True)
    except (binascii.Error, ValueError):
        checks[name] = "not base64"
        return None
    checks[name] = {"size": len(data), "sha256": hashlib.sha256(data).hexdigest().upper()}
    return len(data)


def signed_authentication(ctx):
    if not ctx.envelope:
        return error(*PROTOCOL)
    req, checks = ctx.request, ctx.entry["checks"]
    checks["members"] = sorted(req)
    size = b64_size(req.get("signature"), checks, "signature")
    data = b64_size(req.get("signedFile"), checks, "signedFile")
    if size is None or data is None or not isinstance(req.get("signatureExt"), str):
        return error(*PROTOCOL)
    if size == 0:
        return error(*BAD_CERTIFICATE)
    return ok()


def send_email(ctx):
    """Takes the mail when the envelope is fresh, "mimeSig" is the SHA-256 of
    the received "mime" bytes, the sender is empty or the user's own address
    and every recipient is an address; the mail goes to the spool."""
    if not ctx.envelope:
        return error(*PROTOCOL)
    req, checks = ctx.request, ctx.entry["checks"]
    checks["members"] = sorted(req)
    frm, to, sig = req.get("from"), req.get("to"), req.get("mimeSig")
    if not isinstance(frm, str) or not isinstance(sig, str) or not isinstance(to, list) \
            or not all(isinstance(t, str) for t in to):
        checks["types"] = False
        return error(*PROTOCOL)
    mime = ctx.fields.get("mime")
    if mime is None:
        checks["mime"] = "missing"
        return error(*MISSING)
    digest = hashlib.sha256(mime).hexdigest().upper()
    checks["mimeSig"] = "valid" if hmac.compare_digest(digest, sig) else "wrong"
    if checks["mimeSig"] != "valid":
        return error(*PROTOCOL)
    seen = (ctx.data.get("iv"), ctx.data.get("sig"))
    user = user_of(ctx)
    with ctx.state.lock:
        spool = store(ctx.state)
        if seen in spool["accepted"]:
            checks["replay"] = True
            return error(*PROTOCOL)
        sender = frm.strip().lower()
        checks["sender"] = sender in ("", user.get("mail", "").lower())
        if not checks["sender"]:
            return error(*BAD_SENDER)
        checks["recipients"] = len(to) > 0 and all(ADDRESS.match(t) for t in to)
        if not checks["recipients"]:
            return error(*BAD_ADDRESS)
        spool["accepted"].add(seen)
        spool["mails"].append({"user": user.get("username", ""), "from": frm, "to": to, "size": len(mime),
                               "sha256": digest, "mime": base64.b64encode(mime).decode("ascii")})
        del spool["mails"][:-MAX_SPOOL]
    return ok()


def mails(state):
    with state.lock:
        return list(store(state)["mails"])


# --- plain GETs below a profile's prefix ------------------------------------

def profile_of(state, host, path):
    """(profile, page) for a GET below a profile's prefix, or (None, None)."""
    best = None
    for p in state.profiles:
        if p.host and p.host != host:
            continue
        if not p.host and host not in ("localhost", "127.0.0.1"):
            continue
        if path.startswith(p.prefix + "/") and (best is None or len(p.prefix) > len(best.prefix)):
            best = p
    if best is None:
        return None, None
    return best, path[len(best.prefix) + 1:]


def page(state, host, path, query):
    """(status, text) for phpAutoLogin.php and the portal pages, or None."""
    profile, name = profile_of(state, host, path)
    if profile is None or not name or name == "zovafy2.php":
        return None
    if name == "phpAutoLogin.php":
        return php_auto_login(state, profile, query)
    with state.lock:
        portal = store(state)["portal"]
        for part in query.split("&"):
            grant = portal.get(part)
            if grant and grant["prefix"] == profile.prefix and grant["host"] == profile.host:
                state.record({"host": host, "prefix": profile.prefix, "path": path, "op": "portal",
                              "page": name, "user": grant["user"], "answer": {"http": 200}})
                return 200, f"portal page {name} for {grant['user']}\n"
    return None


def query_parts(query):
    """(named parameters, other parts) of a query; names and values decoded."""
    named, other = {}, []
    for part in query.split("&") if query else []:
        key, sep, value = part.partition("=")
        if sep and key in ("u", "p", "lg"):
            named[key] = urllib.parse.unquote(value, encoding="utf-8", errors="replace")
        else:
            other.append(part)
    return named, other


def php_auto_login(state, profile, query):
    """Step 1 (no "u"): "OK|challenge|token". Step 2: "OK" when p is
    sha1(sha1(password) + sha1(challenge)) for the user and the token is one
    this provider handed out; the token then opens the portal pages."""
    fault = state.take_fault(profile, "phpAutoLogin") or {}
    action = fault.get("action", "")
    named, other = query_parts(query)
    entry = {"host": profile.host or "localhost", "prefix": profile.prefix, "path": "phpAutoLogin.php",
             "op": "phpAutoLogin", "lg": named.get("lg"), "checks": {}}
    if action:
        entry["fault"] = action
    spool = store(state)
    if "u" not in named:
        entry["step"] = 1
        challenge = str(fault.get("challenge", secrets.token_hex(10)))
        token = str(fault.get("token", "zt=" + secrets.token_hex(12)))
        body = f"OK|{challenge}|{token}"
        if action == "raw":
            body = str(fault.get("body", ""))
            fields = body.split("|")
            if len(fields) >= 3:
                challenge, token = fields[1], fields[2].strip(" ")
        with state.lock:
            spool["challenges"][token] = {"challenge": challenge, "prefix": profile.prefix}
    else:
        entry["step"] = 2
        user = state.users.get(named["u"])
        entry["user"] = named["u"]
        token = other[0] if len(other) == 1 else None
        entry["token"] = token
        with state.lock:
            known = spool["challenges"].get(token) if token else None
        checks = entry["checks"]
        checks["user"] = user is not None
        checks["token"] = known is not None and known["prefix"] == profile.prefix
        if user is not None and known is not None:
            want = sha1_lower(sha1_lower(user["password"]) + sha1_lower(known["challenge"]))
            checks["p"] = "valid" if hmac.compare_digest(want, named.get("p", "")) else "wrong"
        ok_all = checks["user"] and checks["token"] and checks.get("p") == "valid"
        body = "OK" if ok_all else "ERROR|invalid login"
        if action == "raw":
            body = str(fault.get("body", ""))
        if ok_all and body == "OK":
            with state.lock:
                spool["portal"][token] = {"user": named["u"], "prefix": profile.prefix, "host": profile.host}
    entry["answer"] = {"http": 200, "body": body if entry["step"] == 2 else body.split("|")[0]}
    state.record(entry)
    return 200, body
