"""The operator's update feed on update.localhost:

  GET /update.json[?x=..]       the feed (op "updateFeed")
  GET /update.json.sig[?x=..]   its detached signature (op "updateSig"):
                                upper-case hex of RSA PKCS#1 v1.5 with SHA-256
                                over the exact bytes of update.json, made with
                                update_feed.key of the key set
  GET /packages/<name>          a package (op "package")

Each entry carries "sha256", the upper-case hex SHA-256 of its package, and
an https "url". The feed and the packages can be replaced through the
control interface (set_feed); faults: see README.md ("Update feed")."""
import base64
import hashlib
import json
import os

import sealkit_mirror as sk

from . import pages
from .dispatch import Reply

UPDATE_HOST = "update.localhost"
PRODUCT = "zovamail"
DEFAULT_NAME = "zovafy"
DEFAULT_VERSION = "9.9.9-1"
DEFAULT_REQUIRES = "2.17"
PACKAGE_SIZE = 200 << 10
MAX_PACKAGE = 64 << 20
NOT_FOUND = "<html><body>404 not found</body></html>\n"


def made_package(name, size=PACKAGE_SIZE):
    """Bytes that stand in for a package: a marker line, then bytes drawn
    from the name (the same name always gives the same bytes)."""
    head = b"zovafy test package " + name.encode("utf-8") + b"\n"
    return head + hashlib.shake_256(name.encode("utf-8")).digest(max(size - len(head), 0))


DEFAULT_PACKAGES = {
    "linux deb": f"zovafy-client_{DEFAULT_VERSION}_amd64.deb",
    "linux rpm": f"zovafy-client-{DEFAULT_VERSION}.x86_64.rpm",
}


def sha256_upper(data):
    return hashlib.sha256(data).hexdigest().upper()


def defaults():
    return {"name": DEFAULT_NAME, "raw": None,
            "entries": {platform: [{"version": DEFAULT_VERSION, "requires": DEFAULT_REQUIRES, "package": name,
                                    "link": ""}]
                        for platform, name in DEFAULT_PACKAGES.items()},
            "packages": {name: made_package(name) for name in DEFAULT_PACKAGES.values()}}


def store(state):
    return pages.generation_store(state, "update", defaults)


def set_feed(state, arg):
    """POST /__test/update: {"name"?, "entries"?: {platform: [entry...]},
    "packages"?: {file: {"content_b64"} | {"size"}}, "raw"?: text}. Given
    parts replace the current ones until the next reset."""
    if not isinstance(arg, dict):
        raise ValueError("an object is expected")
    packages = {}
    for name, spec in (arg.get("packages") or {}).items():
        if not name or "/" in name or not isinstance(spec, dict):
            raise ValueError("bad package " + repr(name))
        if "content_b64" in spec:
            data = base64.b64decode(spec["content_b64"], validate=True)
        else:
            data = made_package(name, int(spec.get("size", PACKAGE_SIZE)))
        if len(data) > MAX_PACKAGE:
            raise ValueError("package too large")
        packages[name] = data
    entries = arg.get("entries")
    if entries is not None and (not isinstance(entries, dict) or
                                not all(isinstance(v, list) for v in entries.values())):
        raise ValueError("entries: {platform: [entry, ...]}")
    with state.lock:
        s = store(state)
        s["packages"].update(packages)
        if "name" in arg:
            s["name"] = str(arg["name"])
        if entries is not None:
            s["entries"] = entries
        if "raw" in arg:
            s["raw"] = None if arg["raw"] is None else str(arg["raw"])
    return {"status": "OK"}


def expand(value, port):
    return value.replace("{PORT}", str(port)) if isinstance(value, str) else value


def entry_out(spec, packages, port):
    """One feed entry: "package" gives url and sha256 unless they are given;
    members set to null are left out; "{PORT}" becomes the port."""
    out = {}
    name = spec.get("package")
    if isinstance(name, str):
        out["url"] = f"https://{UPDATE_HOST}:{port}/packages/{name}"
        if name in packages:
            out["sha256"] = sha256_upper(packages[name])
    for key, value in spec.items():
        if key != "package":
            out[key] = expand(value, port)
    return {k: v for k, v in out.items() if v is not None}


def feed_text(state, port):
    with state.lock:
        s = store(state)
        if s["raw"] is not None:
            return expand(s["raw"], port)
        platforms = {p: {"64": [entry_out(e, s["packages"], port) for e in entries if isinstance(e, dict)]}
                     for p, entries in s["entries"].items()}
        return json.dumps({PRODUCT: dict({"name": s["name"]}, **platforms)}, ensure_ascii=False, indent=2) + "\n"


def key_text(state, name):
    path = os.path.join(state.keys_dir, name)
    try:
        with open(path, encoding="utf-8") as f:
            return f.read().strip()
    except OSError:
        return None


def signature(state, data, fault):
    """The signature text for data, as the fault asks (None: no key)."""
    action = (fault or {}).get("action")
    key = key_text(state, "provider_other.key" if action == "wrongkey" else "update_feed.key")
    if key is None:
        return None
    sig = sk.rsa_sign(key, data.hex())
    if action == "flip":
        sig = sig[:-1] + ("0" if sig[-1] != "0" else "1")
    return sig


def serve(state, method, host, path, query, port):
    """The reply to one request on the update host."""
    generation = state.begin()
    op = {"/update.json": "updateFeed", "/update.json.sig": "updateSig"}.get(path)
    if path.startswith("/packages/"):
        op = "package"
    entry = {"host": host, "path": path, "op": op, "query": query}
    if method != "GET" or op is None:
        return pages.finish(state, entry, Reply(raw=NOT_FOUND, status=404), generation)
    fault = state.take_fault(pages.Host(host), op)
    if fault is not None:
        entry["fault"] = fault["action"]
    action = (fault or {}).get("action")
    if op == "package" and action in ("truncate", "stall"):
        return serve_package(state, entry, generation, path, fault)
    early = pages.early_text_fault(fault)
    if early is not None:
        return pages.finish(state, entry, early, generation)
    pages.wait_if_stalled(fault)
    if op == "updateFeed":
        text = feed_text(state, port)
        if action == "tamper":
            # Not the text the signature is made over.
            text = text.replace(DEFAULT_VERSION, "9.9.9-2") if DEFAULT_VERSION in text else text + " "
        reply = Reply(raw=text, content_type="application/json")
        return pages.finish(state, entry, pages.late_status(fault, reply), generation)
    if op == "updateSig":
        sig = None if action == "missing" else signature(state, feed_text(state, port).encode("utf-8"), fault)
        if sig is None:
            entry["checks"] = {"signature": "missing" if action == "missing" else "no update_feed.key"}
            return pages.finish(state, entry, Reply(raw=NOT_FOUND, status=404), generation)
        reply = Reply(raw=sig, content_type="text/plain")
        return pages.finish(state, entry, pages.late_status(fault, reply), generation)
    return serve_package(state, entry, generation, path, fault)


def serve_package(state, entry, generation, path, fault):
    """A package; "truncate" sends half of it under the whole length and
    closes, "stall" sends a part and waits ("ms") before it closes, "corrupt"
    changes one byte in the middle."""
    action = (fault or {}).get("action")
    name = path[len("/packages/"):]
    entry["file"] = name
    with state.lock:
        data = store(state)["packages"].get(name)
    if data is None:
        return pages.finish(state, entry, Reply(raw=NOT_FOUND, status=404), generation)
    kind = "application/octet-stream"
    if action == "truncate":
        return pages.finish(state, entry, Reply(raw=data[:len(data) // 2], transport="truncate"), generation)
    if action == "stall":
        entry["answer"] = {"transport": "stall"}
        state.record(entry, generation)
        return Reply(writer=pages.stalled_body(data, fault.get("ms", 60000), kind))
    if action == "corrupt":
        middle = len(data) // 2
        data = data[:middle] + bytes([data[middle] ^ 0xFF]) + data[middle + 1:]
    reply = Reply(raw=data, content_type=kind)
    return pages.finish(state, entry, pages.late_status(fault, reply), generation)
