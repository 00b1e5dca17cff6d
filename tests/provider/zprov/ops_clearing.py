"""The clearing service's release of a message key: "requestKey".

The requester is the logged-in account of the web session whose key made the
envelope's MAC. The file is found by its SHA-256, which the requester wrapped
for the clearing key together with the identity hash of the sender named in
the file. The key is released only when that identity hash is the one the
sender registered with, the protocol is the registered one, the transaction
has not expired, and one of the requester's own addresses is a registered
recipient; the recipient list the file carries ("recipientsHash") is never
trusted. The message key goes back wrapped to the requester's fresh public
key, inside an encrypted and MAC-protected answer."""
import time

import sealkit_mirror as sk

from . import envelope
from .envelope import is_hex
from .ops_messages import clearing_pair, new_tids
from .replies import error

PROTOCOL = (59, "Internal Protocol Error")
UNAVAILABLE = (20, "Sorry, but this transaction can not be opened.")
BAD_SENDER = (23, "The clearing service will not deliver this message key because of invalid sender information.")
NOT_RECIPIENT = (25, "Sorry, but this transaction can not be opened, because you are not the desired recipient.")
DAY = 86400


def own_addresses(state, username):
    """The requester's addresses, lower-cased: the main one and any aliases."""
    user = state.users.get(username) or {}
    found = [user.get("mail", "")] + list(user.get("aliases", []))
    return {a.strip().lower() for a in found if isinstance(a, str) and a.strip()}


def expired(record, now):
    if record.get("expired"):
        return True
    days = record.get("days", 0)
    return isinstance(days, int) and days > 0 and now > record.get("registered", now) + days * DAY


def request_key(ctx):
    req, checks, session = ctx.request, ctx.entry["checks"], ctx.session
    if not ctx.envelope:
        checks["envelope"] = "required"
        return error(*PROTOCOL)
    types = {"cKeyAndHash": str, "clearingKeyId": str, "protocol": str, "recipientsHash": list}
    checks["types"] = all(isinstance(req.get(k), t) for k, t in types.items()) and \
        all(isinstance(h, str) for h in req["recipientsHash"])
    if not checks["types"]:
        return error(*PROTOCOL)
    ctx.entry["recipientsHash"] = req["recipientsHash"]

    pair = clearing_pair(ctx.state, req["clearingKeyId"])
    try:
        if pair is None:
            raise sk.SealkitError(77, "unknown clearing key")
        plain = sk.unwrap(req["cKeyAndHash"], pair)
        requester_key = sk.sender_of(req["cKeyAndHash"])
    except sk.SealkitError:
        checks["cKeyAndHash"] = "cannot unwrap"
        return error(*PROTOCOL)
    if not (is_hex(plain, 64) or is_hex(plain, 128)):
        checks["cKeyAndHash"] = "not digest and identity hash"
        return error(*PROTOCOL)
    checks["cKeyAndHash"] = "ok"
    digest, identity_hash = plain[:64].upper(), plain[64:].upper()

    with ctx.state.lock:
        record = ctx.state.transactions.get(digest)
        record = dict(record) if record is not None else None
    if record is None:
        checks["transaction"] = "unknown file"
        return error(*UNAVAILABLE)
    if expired(record, time.time()):
        checks["transaction"] = "expired"
        return error(*UNAVAILABLE)
    checks["transaction"] = "ok"
    if identity_hash != record["identityHash"].upper():
        checks["sender"] = "identity hash differs"
        return error(*BAD_SENDER)
    checks["sender"] = "ok"
    if req["protocol"] != record["protocol"]:
        checks["protocol"] = "differs"
        return error(*UNAVAILABLE)
    mine = own_addresses(ctx.state, session.get("user", ""))
    index = next((i for i, r in enumerate(record["recipients"]) if r in mine), None)
    if index is None:
        checks["recipient"] = "not a recipient"
        return error(*NOT_RECIPIENT)
    checks["recipient"] = "ok"

    message_key = sk.wrap(record["containerKey"], pair, requester_key)
    tids = record.get("tids", [])
    tid = tids[index] if index < len(tids) else (tids[0] if tids else "")
    with ctx.state.lock:
        live = ctx.state.transactions.get(digest)
        if live is not None:
            live.setdefault("released", []).append({"user": session.get("user", ""), "t": time.time(), "tid": tid})
    ctx.entry["released"] = tid
    return envelope.seal({"messageKey": message_key, "tid": tid}, session["sk"], ctx.fault)


def set_transaction(state, arg):
    """Control: changes a registered transaction ({"containerHash", "expired":
    true}) or registers one for a file made by hand ({"containerHash",
    "containerKey", "sender", "recipients", "protocol", "days"}; the sender's
    identity hash is that of the sender's identity, "" without one)."""
    digest = arg.get("containerHash", "")
    if not is_hex(digest, 64):
        raise ValueError("containerHash must be 64 hex digits")
    digest = digest.upper()
    with state.lock:
        record = state.transactions.get(digest)
        if record is None:
            if not is_hex(arg.get("containerKey", ""), 64):
                raise ValueError("no such transaction, and no containerKey to register one")
            sender = arg.get("sender", "")
            ident = next((i for i in state.identities.values() if i.get("owner") == sender), None)
            record = {"containerHash": digest, "containerKey": arg["containerKey"].upper(), "sender": sender,
                      "identityHash": ident["IdentityHash"] if ident else "",
                      "recipients": [r.strip().lower() for r in arg.get("recipients", [])],
                      "protocol": arg.get("protocol", ""), "days": int(arg.get("days", 0)),
                      "registered": time.time()}
            record["tids"] = new_tids(state, len(record["recipients"]))
            state.transactions[digest] = record
        if "expired" in arg:
            record["expired"] = bool(arg["expired"])
        return {"status": "OK", "tids": record["tids"]}
