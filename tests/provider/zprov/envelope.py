"""The encrypted envelope of the request path: checking a request's envelope
and building protected answers, both under the session key."""
import hmac
import json

import sealkit_mirror as sk

CIPHER = "cbc-aes-256"
ENVELOPE_MEMBERS = {"op", "iv", "encData", "sig"}


class EnvelopeError(Exception):
    """A request envelope the provider refuses; .check names the failed check."""

    def __init__(self, check):
        super().__init__(check)
        self.check = check


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def is_hex(text, digits):
    return isinstance(text, str) and len(text) == digits and all(c in "0123456789abcdefABCDEF" for c in text)


def request_mac(op, iv, enc_data, session_key):
    return sk.sha256u(f"{op}:{iv}:{enc_data}:{session_key}")


def answer_mac(status, iv, value, session_key):
    return sk.sha256u(f"{status}:{iv}:{value}:{session_key}")


def open_request(data, session_key):
    """The inner JSON object of an envelope, after checking its members and MAC."""
    if set(data) != ENVELOPE_MEMBERS:
        raise EnvelopeError("members")
    if not all(isinstance(data[m], str) for m in ENVELOPE_MEMBERS):
        raise EnvelopeError("member types")
    if not is_hex(data["iv"], 32):
        raise EnvelopeError("iv")
    want = request_mac(data["op"], data["iv"], data["encData"], session_key)
    if not hmac.compare_digest(want.encode(), data["sig"].encode("utf-8", "replace")):
        raise EnvelopeError("mac")
    try:
        plain = sk.decrypt_string(CIPHER, data["encData"], session_key, data["iv"])
    except sk.SealkitError:
        raise EnvelopeError("decrypt") from None
    try:
        inner = json.loads(plain)
    except ValueError:
        raise EnvelopeError("inner json") from None
    if not isinstance(inner, dict):
        raise EnvelopeError("inner json")
    return inner


def seal(inner, session_key, tweak=None):
    """An OK answer whose body is the inner value encrypted and MAC-protected."""
    tweak = tweak or {}
    action = tweak.get("action", "")
    iv = sk.random_hex(16)
    text = "this is not JSON {" if action == "enc_notjson" else compact(inner)
    key = sk.random_hex(32) if action == "enc_wrongkey" else session_key
    enc = sk.encrypt_string(CIPHER, text, key, iv)
    if action == "enc_garbage":
        enc = "NOT-HEX-" + enc[:16]
    answer = {"status": "OK", "iv": iv, "encData": enc, "sig": answer_mac("OK", iv, enc, session_key)}
    return tweak_mac(answer, action)


def protect_member(members, name, session_key, tweak=None):
    """An OK answer with plain members whose member `name` is MAC-protected."""
    iv = sk.random_hex(16)
    answer = dict(members, status="OK", iv=iv)
    answer["sig"] = answer_mac("OK", iv, str(answer.get(name, "")), session_key)
    return tweak_mac(answer, (tweak or {}).get("action", ""))


def tweak_mac(answer, action):
    sig = answer["sig"]
    if action == "mac_flip":
        answer["sig"] = sig[:-1] + ("0" if sig[-1] != "0" else "1")
    elif action == "mac_lower":
        answer["sig"] = sig.lower()
    return answer
