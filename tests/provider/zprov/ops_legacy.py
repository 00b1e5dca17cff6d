"""Plain GET pages of a provider that the client fetches besides the
request protocol, below each profile's prefix on its host:

  sdk.php?f=connect | login | gettransactionstatearray | logout
                     the older plain query interface (ops "sdk.php:<f>")
  connCheck.html     the compose window's connectivity check (op "connCheck")

and the PAC scripts on localhost: GET /pac/<name> (op "pac")."""
import hashlib
import hmac
import json
import re
import secrets
import time
import urllib.parse

from . import pages
from .dispatch import Reply
from .ops_account import profile_of
from .ops_clearing import expired

NOT_FOUND = "<html><body>404 not found</body></html>\n"
CONN_CHECK = "<html><body>zovafy connection check: OK</body></html>\n"
SDK_FUNCTIONS = ("connect", "login", "gettransactionstatearray", "logout")
# States the provider knows for the transaction-information mode besides
# the user's own registered transactions; other ids are "unknown".
STATES = {"12": "opened", "34": "sent", "56": "expired"}
IDS = re.compile(r"^[0-9]+(,[0-9]+)*$")

PAC_TYPE = "application/x-ns-proxy-autoconfig"
PAC_SCRIPTS = {
    "direct.pac": 'function FindProxyForURL(url, host) { return "DIRECT"; }\n',
    "socks.pac": 'function FindProxyForURL(url, host) { return "SOCKS 127.0.0.1:1080"; }\n',
    "lowercase.pac": 'function FindProxyForURL(url, host) { return "proxy 127.0.0.1:3128; DIRECT"; }\n',
    "syntax.pac": 'function FindProxyForURL(url, host) { return "DIRECT" \n',
    "throws.pac": 'function FindProxyForURL(url, host) { throw new Error("no rule"); }\n',
}
PROXY_TARGET = re.compile(r"^(127\.0\.0\.1|localhost):[0-9]{1,5}$")


def sha1_lower(text):
    return hashlib.sha1(text.encode("utf-8")).hexdigest()


def proof(password, challenge):
    return sha1_lower(sha1_lower(password) + sha1_lower(challenge))


def sdk_store(state):
    return pages.generation_store(state, "sdk.php", lambda: {"sessions": {}})


def pac_store(state):
    return pages.generation_store(state, "pac", lambda: {"scripts": {}})


def set_pac(state, arg):
    """POST /__test/pac: {"name": "x.pac", "script": text} serves that
    script (until the next reset); a null script removes it."""
    name = arg.get("name") if isinstance(arg, dict) else None
    if not isinstance(name, str) or not name or "/" in name:
        raise ValueError("a PAC script needs a name without /")
    with state.lock:
        scripts = pac_store(state)["scripts"]
        if arg.get("script") is None:
            scripts.pop(name, None)
        else:
            scripts[name] = str(arg["script"])
    return {"status": "OK"}


def serve(state, method, host, path, query):
    """A Reply for sdk.php, connCheck.html or a PAC script, None for other paths."""
    if method != "GET":
        return None
    if path.startswith("/pac/") and host in ("localhost", "127.0.0.1"):
        return serve_pac(state, host, path, query)
    profile, name = profile_of(state, host, path)
    if profile is None:
        return None
    if name == "connCheck.html":
        return conn_check(state, profile, host, path)
    if name == "sdk.php":
        return sdk_php(state, profile, host, path, query)
    return None


def conn_check(state, profile, host, path):
    generation = state.begin()
    entry = {"host": host, "prefix": profile.prefix, "path": path, "op": "connCheck"}
    fault = state.take_fault(profile, "connCheck")
    if fault is not None:
        entry["fault"] = fault["action"]
    reply = pages.early_text_fault(fault)
    if reply is None:
        pages.wait_if_stalled(fault)
        reply = pages.late_status(fault, Reply(raw=CONN_CHECK))
    return pages.finish(state, entry, reply, generation)


def redacted_query(query):
    """The query as sent, with the login proof left out."""
    return "&".join("p=*" if part.startswith("p=") else part for part in query.split("&")) if query else ""


def sdk_php(state, profile, host, path, query):
    generation = state.begin()
    params = urllib.parse.parse_qsl(query, keep_blank_values=True)
    named = {}
    for key, value in params:
        named.setdefault(key, value)
    f = named.get("f", "")
    op = "sdk.php:" + f if f in SDK_FUNCTIONS else "sdk.php"
    entry = {"host": host, "prefix": profile.prefix, "path": path, "op": op, "f": f,
             "query": redacted_query(query),
             "params": [[k, "*" if k == "p" else v] for k, v in params], "checks": {}}
    fault = state.take_fault(profile, op)
    if fault is not None:
        entry["fault"] = fault["action"]
    reply = pages.early_text_fault(fault)
    if reply is None:
        pages.wait_if_stalled(fault)
        text = sdk_answer(state, profile, f, named, entry, fault)
        reply = pages.late_status(fault, Reply(raw=text, content_type="text/plain"))
    return pages.finish(state, entry, reply, generation, body_in_log=True)


def own_transaction_state(state, user, tid):
    """The state of a transaction id the user registered: "expired", "opened"
    once its recipient received the key, else "sent"; None for other ids."""
    now = time.time()
    with state.lock:
        for record in state.transactions.values():
            if record.get("sender") == user and tid in record.get("tids", []):
                if expired(record, now):
                    return "expired"
                opened = any(r.get("tid") == tid for r in record.get("released", []))
                return "opened" if opened else "sent"
    return None


def sdk_answer(state, profile, f, named, entry, fault):
    """The answer text of one sdk.php request."""
    checks = entry["checks"]
    sessions = sdk_store(state)["sessions"]
    if f == "connect":
        challenge = secrets.token_hex(10)
        if fault is not None and fault["action"] == "challenge":
            challenge = str(fault.get("challenge", challenge))
        sid = secrets.token_hex(16)
        with state.lock:
            sessions[sid] = {"challenge": challenge, "user": None, "prefix": profile.prefix,
                             "host": profile.host}
        return f"OK|{challenge}|sid={sid}"
    if f not in SDK_FUNCTIONS:
        return "ERROR:59"
    with state.lock:
        session = sessions.get(named.get("sid", ""))
        if session is not None and (session["prefix"], session["host"]) != (profile.prefix, profile.host):
            session = None
    checks["session"] = session is not None
    if session is None:
        return "ERROR:1"
    if f == "login":
        user = state.users.get(named.get("n", ""))
        entry["user"] = named.get("n", "")
        checks["user"] = user is not None
        if user is not None:
            valid = hmac.compare_digest(proof(user["password"], session["challenge"]), named.get("p", ""))
            checks["p"] = "valid" if valid else "wrong"
        if user is None or checks.get("p") != "valid":
            return "ERROR:10"
        with state.lock:
            session["user"] = user["username"]
        return "OK"
    if f == "logout":
        with state.lock:
            sessions.pop(named.get("sid", ""), None)
        return "OK"
    # gettransactionstatearray
    if session["user"] is None:
        return "ERROR:1"
    t = named.get("t", "")
    entry["ids"] = t.split(",") if t else []
    checks["ids"] = bool(IDS.match(t))
    if not t:
        return "ERROR:64"
    if not checks["ids"]:
        return "ERROR:59"
    states = [STATES.get(i) or own_transaction_state(state, session["user"], i) or "unknown" for i in t.split(",")]
    return json.dumps([{"id": i, "state": s} for i, s in zip(t.split(","), states)], separators=(",", ":"))


def serve_pac(state, host, path, query):
    """A PAC script: one set through the control interface, or a built-in
    one; "proxy.pac?to=HOST:PORT" names that proxy (then DIRECT)."""
    generation = state.begin()
    name = path[len("/pac/"):]
    entry = {"host": host, "path": path, "op": "pac", "file": name, "query": query}
    fault = state.take_fault(pages.Host(host), "pac")
    if fault is not None:
        entry["fault"] = fault["action"]
    reply = pages.early_text_fault(fault)
    if reply is not None:
        return pages.finish(state, entry, reply, generation)
    with state.lock:
        script = pac_store(state)["scripts"].get(name)
    if script is None and name == "proxy.pac":
        to = dict(urllib.parse.parse_qsl(query)).get("to", "")
        if PROXY_TARGET.match(to):
            script = 'function FindProxyForURL(url, host) { return "PROXY %s; DIRECT"; }\n' % to
    if script is None:
        script = PAC_SCRIPTS.get(name)
    if script is None:
        return pages.finish(state, entry, Reply(raw=NOT_FOUND, status=404), generation)
    pages.wait_if_stalled(fault)
    reply = pages.late_status(fault, Reply(raw=script, content_type=PAC_TYPE))
    return pages.finish(state, entry, reply, generation)
