"""The message operations: "requestEnforced" (the obligatory attachments,
served for download under <prefix>/enforced/<name>) and "newTransaction"
(a composed message registered with the clearing service)."""
import base64
import binascii
import hmac
import io
import json
import os
import re
import secrets
import time
import zipfile

import sealkit_mirror as sk

from . import envelope
from .envelope import CIPHER, is_hex
from .replies import error, ok

PROTOCOL = (59, "Internal Protocol Error")
BAD_PROTOCOL = (77, "Invalid parameter.")
PROTOCOLS = ("", "A", "B", "P", "C")
MAX_RECIPIENTS = 500
DOWNLOAD_PATH = re.compile(r"^(.*)/enforced/([^/]+)$")


def new_tids(state, count):
    """Transaction ids as a provider issues them: decimal numbers, unique
    among the registered transactions."""
    with state.lock:
        taken = {t for record in state.transactions.values() for t in record.get("tids", [])}
    tids = []
    while len(tids) < count:
        tid = str(1000000000 + secrets.randbelow(9000000000))
        if tid not in taken and tid not in tids:
            tids.append(tid)
    return tids


def clearing_pair(state, key_id):
    """The clearing service's key pair of this id ("6" or "7"), or None."""
    if key_id not in ("6", "7"):
        return None
    with open(os.path.join(state.keys_dir, f"clearing_{key_id}.pair"), encoding="utf-8") as f:
        return f.read().strip()


# --- obligatory attachments ----------------------------------------------

def set_enforced(state, arg):
    """Control: the obligatory attachments, a list of {"file", "content_b64"}
    with optional "hash" (announced instead of the content's own) and "url"."""
    docs = []
    for item in arg.get("files", []):
        if not isinstance(item, dict) or not isinstance(item.get("file"), str):
            raise ValueError("each file needs a name")
        data = base64.b64decode(item.get("content_b64", ""), validate=True)
        docs.append({"file": item["file"], "data": data,
                     "hash": item.get("hash", sk.hash_hex("sha-256", data)), "url": item.get("url")})
    with state.lock:
        state.enforced = docs
    return {"status": "OK", "files": len(docs)}


def request_enforced(ctx):
    state = ctx.state
    with state.lock:
        docs = list(state.enforced)
        base = state.base_url
    files = []
    for d in docs:
        url = d["url"] if d["url"] is not None else f"{base}{ctx.profile.prefix}/enforced/{d['file']}"
        files.append({"file": d["file"], "url": url, "hash": d["hash"]})
    ctx.entry["enforced"] = [f["file"] for f in files]
    return envelope.seal({"files": files}, ctx.session["sk"], ctx.fault)


def download(state, host, path):
    """(HTTP status, bytes) of an obligatory attachment at this path, or None
    when the path is not a download path. Every download is logged."""
    m = DOWNLOAD_PATH.match(path)
    if m is None or not state.serves_host(host):
        return None
    name = m.group(2)
    with state.lock:
        doc = next((d for d in state.enforced if d["file"] == name), None)
    state.record({"host": host, "path": path, "op": "download", "file": name,
                  "answer": {"http": 200 if doc else 404}})
    return (200, doc["data"]) if doc else (404, b"not found\n")


# --- registration ----------------------------------------------------------

def new_transaction(ctx):
    req, checks, session = ctx.request, ctx.entry["checks"], ctx.session
    if not ctx.envelope:
        checks["envelope"] = "required"
        return error(*PROTOCOL)
    types = {"recipientAddress": str, "subject": str, "keyAndHash": str, "commAddress": str,
             "clearingKeyId": str}
    checks["types"] = all(isinstance(req.get(k), t) for k, t in types.items()) and \
        isinstance(req.get("days"), int) and not isinstance(req.get("days"), bool)
    checks["optional"] = all(k not in req or (isinstance(req[k], str) and req[k]) for k in ("protocol", "token"))
    if not (checks["types"] and checks["optional"]) or req["days"] < 0:
        return error(*PROTOCOL)
    protocol = req.get("protocol", "")
    if protocol not in PROTOCOLS:
        checks["protocol"] = False
        return error(*BAD_PROTOCOL)

    pair = clearing_pair(ctx.state, req["clearingKeyId"])
    try:
        if pair is None:
            raise sk.SealkitError(77, "unknown clearing key")
        plain = sk.unwrap(req["keyAndHash"], pair)
    except sk.SealkitError:
        checks["keyAndHash"] = "cannot unwrap"
        return error(*PROTOCOL)
    if not is_hex(plain, 128):
        checks["keyAndHash"] = "not key and hash"
        return error(*PROTOCOL)
    checks["keyAndHash"] = "ok"
    container_key, container_hash = plain[:64].upper(), plain[64:].upper()

    recipients = [r.strip().lower() for r in req["recipientAddress"].split(";") if r.strip()]
    if not recipients or len(recipients) > MAX_RECIPIENTS:
        checks["recipients"] = len(recipients)
        return error(12, "Invalid number of recipients.")

    pack = None
    if "files" in req:
        pack, why = open_pack(req["files"], ctx.fields.get("file"), session["sk"])
        checks["pack"] = why
        if pack is None:
            return error(*PROTOCOL)
        ctx.entry["pack"] = pack

    key_id = session.get("keyId")
    ident = ctx.state.identities.get(key_id) if isinstance(key_id, int) and key_id > 1 else None
    tids = new_tids(ctx.state, len(recipients))
    record = {"containerHash": container_hash, "containerKey": container_key, "sender": session.get("user", ""),
              "identityHash": ident["IdentityHash"] if ident else "", "recipients": recipients,
              "protocol": protocol, "days": req["days"], "subject": req["subject"],
              "commAddress": req["commAddress"], "token": req.get("token", ""), "tids": tids,
              "files": pack["members"] if pack else [], "registered": time.time()}
    with ctx.state.lock:
        ctx.state.transactions[container_hash] = record
    ctx.entry["tids"] = tids
    return ok(tids=tids)


def open_pack(files, upload, session_key):
    """(summary, "ok") for an upload pack that decrypts under the session key
    and files.iv, carries the announced "sig" and holds exactly the members
    f1-<displayName> ... fN-<displayName>; (None, reason) otherwise."""
    if not isinstance(files, dict) or not is_hex(files.get("iv"), 32) or not isinstance(files.get("sig"), str):
        return None, "iv or sig"
    if upload is None:
        return None, "no file"
    try:
        zipped = sk.decrypt_raw(CIPHER, upload, session_key, files["iv"])
    except sk.SealkitError:
        return None, "decrypt"
    want_sig = sk.sha256u(sk.hash_hex("sha-256", zipped) + ":" + session_key)
    if not hmac.compare_digest(want_sig.encode(), files["sig"].encode("utf-8", "replace")):
        return None, "sig"
    entries = []
    for n in range(1, len(files)):
        e = files.get(f"f{n}")
        if e is None:
            break
        if not isinstance(e, dict) or not isinstance(e.get("displayName"), str) or \
                not isinstance(e.get("meta"), list) or not all(isinstance(m, str) for m in e["meta"]):
            return None, f"f{n}"
        entries.append(e)
    if len(entries) + 2 != len(files):
        return None, "members"
    try:
        with zipfile.ZipFile(io.BytesIO(zipped)) as z:
            names = z.namelist()
            contents = {name: z.read(name) for name in names}
    except (zipfile.BadZipFile, binascii.Error, ValueError):
        return None, "zip"
    expected = [f"f{n}-{e['displayName']}" for n, e in enumerate(entries, 1)]
    if sorted(names) != sorted(expected):
        return None, "names"
    members = [{"name": f"f{n}-{e['displayName']}", "displayName": e["displayName"], "meta": e["meta"],
                "sha256": sk.hash_hex("sha-256", contents[f"f{n}-{e['displayName']}"]),
                "size": len(contents[f"f{n}-{e['displayName']}"])}
               for n, e in enumerate(entries, 1)]
    return {"members": members}, "ok"


def transactions_view(state):
    with state.lock:
        return json.loads(json.dumps(list(state.transactions.values())))
