"""The control interface for tests, under /__test/ on localhost only:

  GET  /__test/requests[?since=N]  the request log (entries after seq N)
  GET  /__test/sessions            the web sessions (id, profile, state, user)
  GET  /__test/info                the profiles and user names
  GET  /__test/mails               the mail spool of "sendEmail" (MIME bytes in Base64)
  POST /__test/reset               empties the log, the faults and (unless
                                   {"keep_sessions": true}) the web sessions
  POST /__test/fault               queues one fault object or a list of them
  POST /__test/session             a logged-in web session with a given key
  POST /__test/shutdown            stops the provider
  POST /__test/enforced            the obligatory attachments ({"files": [...]})
  GET  /__test/transactions        the registered transactions
  POST /__test/transaction         expires a transaction, or registers one for
                                   a file made by hand
  POST /__test/update              the update feed's entries and packages
  POST /__test/pac                 a PAC script served under /pac/<name>
"""
import json
import urllib.parse

import sealkit_mirror as sk

from . import ops_clearing, ops_messages


def handle(state, method, path, query, body):
    """(HTTP status, JSON answer) of one control request."""
    try:
        arg = json.loads(body.decode("utf-8")) if body.strip() else {}
    except (UnicodeDecodeError, ValueError):
        return 400, {"status": "ERROR", "desc": "body is not JSON"}
    params = urllib.parse.parse_qs(query)
    try:
        if path == "/__test/requests" and method == "GET":
            since = int(params.get("since", ["0"])[0])
            return 200, {"status": "OK", "requests": state.log_view(since)}
        if path == "/__test/sessions" and method == "GET":
            return 200, {"status": "OK", "sessions": state.sessions_view()}
        if path == "/__test/transactions" and method == "GET":
            return 200, {"status": "OK", "transactions": ops_messages.transactions_view(state)}
        if path == "/__test/info" and method == "GET":
            return 200, {"status": "OK", "profiles": [p.describe() for p in state.profiles],
                         "users": sorted(state.users)}
        if path == "/__test/mails" and method == "GET":
            from . import ops_account
            return 200, {"status": "OK", "mails": ops_account.mails(state)}
        if method != "POST":
            return 404, {"status": "ERROR", "desc": "unknown control request"}
        if path == "/__test/reset":
            state.reset(keep_sessions=bool(arg.get("keep_sessions")))
            return 200, {"status": "OK"}
        if path == "/__test/fault":
            queued = state.add_faults(arg if isinstance(arg, list) else [arg])
            return 200, {"status": "OK", "queued": queued}
        if path == "/__test/release":
            state.release_stalls()
            return 200, {"status": "OK"}
        if path == "/__test/enforced":
            return 200, ops_messages.set_enforced(state, arg)
        if path == "/__test/transaction":
            return 200, ops_clearing.set_transaction(state, arg)
        if path == "/__test/session":
            return 200, seed_session(state, arg)
        if path == "/__test/update":
            from . import ops_update
            return 200, ops_update.set_feed(state, arg)
        if path == "/__test/pac":
            from . import ops_legacy
            return 200, ops_legacy.set_pac(state, arg)
        if path == "/__test/shutdown":
            return 200, {"status": "OK"}
    except (ValueError, TypeError, KeyError) as e:
        return 400, {"status": "ERROR", "desc": str(e)}
    return 404, {"status": "ERROR", "desc": "unknown control request"}


def seed_session(state, arg):
    """A logged-in web session for tests of the request path that need no login."""
    prefix, host = arg.get("prefix", ""), arg.get("host", "")
    profile = next((p for p in state.profiles if p.prefix == prefix and p.host == host), None)
    if profile is None:
        raise ValueError("no such profile")
    key = arg.get("sk") or sk.random_hex(32)
    sk.hex_decode(key, "sk")
    session = state.new_session(profile, sk=key, user=arg.get("user", ""), keyId=None)
    session["state"] = "loggedin"
    return {"status": "OK", "ws": session["ws"], "sk": key}
