"""The e-invoice validation "validatezovabill": the key of an e-invoice PDF
registered with protocol "B", looked up by its data-block digest, handed out
with the provider data and a provider signature over both.

Cues (fault "action" for this op): "sig_wrongkey" signs with another key,
"sig_flip" changes one digit of the signature, "data_bad" sends provider
data whose own signature does not verify, "hashkey_other" sends another key (the
document digest then does not match)."""
import os
import secrets

import sealkit_mirror as sk

from .envelope import is_hex
from .replies import error, ok

PROTOCOL = (59, "Internal Protocol Error")
UNKNOWN = (74, "No valid ZovaBill information.")


def provider_data(state, spoil):
    with open(os.path.join(state.keys_dir, "provider_data_2.txt"), encoding="utf-8") as f:
        data = f.read().strip()
    if spoil:
        index, key_sig, key = data.split("|", 2)
        key_sig = key_sig[:10] + ("0" if key_sig[10] != "0" else "1") + key_sig[11:]
        data = "|".join((index, key_sig, key))
    return data


def validate_zovabill(ctx):
    req, checks, tweak = ctx.request, ctx.entry["checks"], ctx.fault or {}
    action = tweak.get("action", "")
    digest = req.get("zovabillDigestHashcode")
    checks["members"] = list(req.keys()) == ["op", "zovabillDigestHashcode"]
    checks["digest"] = is_hex(digest, 64)
    if not checks["digest"]:
        return error(*PROTOCOL)
    with ctx.state.lock:
        record = ctx.state.transactions.get(digest.upper())
    if record is None or record["protocol"] != "B":
        checks["known"] = False
        return error(*UNKNOWN)
    checks["known"] = True
    data = provider_data(ctx.state, action == "data_bad")
    hash_key = record["containerKey"] if action != "hashkey_other" else secrets.token_hex(32).upper()
    name = ctx.profile.name
    key = ctx.profile.other_private_key if action == "sig_wrongkey" else ctx.profile.private_key
    sig = sk.rsa_sign(key, sk.sha256u(f"{data}:{hash_key}:{name}"))
    if action == "sig_flip":
        sig = sig[:10] + ("0" if sig[10] != "0" else "1") + sig[11:]
    ctx.entry["validated"] = digest.upper()
    return ok(providerData=data, hashKey=hash_key, providerName=name, sig=sig)
