"""The session operations: "connect" (key agreement signed with the provider
key), "login" (encrypted credentials signed with the user's identity) and
"disconnect"."""
import hmac
import json

import sealkit_mirror as sk

from . import dh
from .envelope import CIPHER, compact, is_hex
from .replies import error, ok

INVALID_SESSION = (1, "Invalid session. Please check your internet connection.")
OUTDATED = (4, "Outdated zovafy software!")
BAD_LOGIN = (10, "Invalid login or password.")
BAD_IDENTITY = (11, "Invalid identity-file.")
OLD_PASSWORD = (18, "Invalid login with old password.")
PROTOCOL = (59, "Internal Protocol Error")


def version_fields(text):
    text = text.replace("V", "").replace("v", "").replace("-", ".").replace("_", ".")
    return [number(f) for f in text.split(".")]


def number(text):
    text = text.strip()
    digits = ""
    for c in text:
        if not c.isdigit():
            break
        digits += c
    return int(digits) if digits else 0


def version_below(a, b):
    """CompareVersions(a, b) == -1 for the provider's own version."""
    fa, fb = version_fields(a), version_fields(b)
    for i in range(max(len(fa), len(fb))):
        x = fa[i] if i < len(fa) else 0
        y = fb[i] if i < len(fb) else 0
        if x != y:
            return x < y
    return False


def is_int(value, want):
    return isinstance(value, int) and not isinstance(value, bool) and value == want


def remainder_text(value):
    """A remainder override: "p-1", "p", "p+1" or a literal text."""
    symbolic = {"p-1": dh.P - 1, "p": dh.P, "p+1": dh.P + 1}
    if value in symbolic:
        return dh.text(symbolic[value])
    return str(value)


def connect(ctx):
    data, checks, tweak = ctx.data, ctx.entry["checks"], ctx.fault or {}
    action = tweak.get("action", "")
    salt = data.get("salt")
    checks["salt"] = is_hex(salt, 64)
    checks["deviceHash"] = is_hex(data.get("deviceHash"), 40)
    cipher_list = data.get("cipherList")
    checks["cipherList"] = isinstance(cipher_list, list) and any(is_int(c, 1) for c in cipher_list)
    checks["protoVersion"] = is_int(data.get("protoVersion"), 1)
    checks["os"] = data.get("os") == "linux"
    if not checks["salt"]:
        return error(*PROTOCOL)
    if not (checks["cipherList"] and checks["protoVersion"]):
        return error(*OUTDATED)

    secret = dh.new_secret()
    x = dh.text(dh.public_value(secret))
    if action == "remainder":
        x = remainder_text(tweak.get("value", ""))
    cipher = ctx.profile.chosen_cipher
    if action == "chosen_cipher":
        cipher = tweak.get("value")
    signed_salt = salt if action != "sig_othersalt" else sk.random_hex(32)
    digest = sk.sha256u(f"{cipher}:1:{signed_salt}:{x}")
    key = ctx.profile.other_private_key if action == "sig_wrongkey" else ctx.profile.private_key
    sig = sk.rsa_sign(key, digest)
    if action == "sig_flip":
        sig = sig[:10] + ("0" if sig[10] != "0" else "1") + sig[11:]

    session = ctx.state.new_session(ctx.profile, secret=secret, x=x, salt=salt, user="",
                                    appName=data.get("appName"), appVersion=data.get("appVersion"))
    ws = session["ws"]
    if action == "ws":
        with ctx.state.lock:
            del ctx.state.sessions[ws]
            ws = str(tweak.get("value", ""))
            session["ws"] = ws
            ctx.state.sessions[ws] = session
    ctx.entry["ws"] = ws
    return ok(remainder=x, chosenCipher=cipher, providerSig=sig, providerVersion=ctx.profile.version,
              webSessionId=ws)


def login_record(login, expected_sha1, password_plain):
    """What the request log keeps of the login data: the password only as its form."""
    kept = {k: v for k, v in login.items() if k != "password"}
    given = login.get("password")
    if not isinstance(given, str):
        form = "missing"
    elif password_plain is not None and hmac.compare_digest(given.encode(), password_plain.encode()):
        form = "plain"
    elif expected_sha1 is not None and hmac.compare_digest(given.encode(), expected_sha1.encode()):
        form = "sha1"
    else:
        form = "other"
    kept["passwordForm"] = form
    kept["members"] = sorted(login)
    return kept


def login(ctx):
    data, checks, session, tweak = ctx.data, ctx.entry["checks"], ctx.session, ctx.fault or {}
    session["state"] = "failed"  # unless everything below holds
    y_text, iv, enc = data.get("remainder"), data.get("iv"), data.get("encData")
    client_sig = data.get("clientSig")
    y = dh.parse_hex(y_text)
    checks["y_in_group"] = y is not None and dh.in_group(y)
    if not checks["y_in_group"] or not isinstance(enc, str) or not is_hex(iv, 32) \
            or not isinstance(client_sig, str):
        return error(*PROTOCOL)
    key = dh.session_key(pow(y, session["secret"], dh.P))
    try:
        login_data = json.loads(sk.decrypt_string(CIPHER, enc, key, iv))
        if not isinstance(login_data, dict):
            raise ValueError("not an object")
    except (sk.SealkitError, ValueError):
        checks["decrypted"] = False
        return error(*PROTOCOL)
    checks["decrypted"] = True

    user = ctx.state.users.get(login_data.get("username"))
    password = user["password"] if user else None
    ctx.entry["inner"] = login_record(login_data, sk.sha1u(password) if password is not None else None,
                                      password)

    key_id = login_data.get("keyId")
    if not isinstance(key_id, int) or isinstance(key_id, bool):
        checks["keyId"] = "not a number"
        return error(*BAD_IDENTITY)
    if key_id <= 1:
        registered = ctx.state.default_identity
    else:
        registered = ctx.state.identities.get(key_id)
    if registered is None:
        checks["clientSig"] = "unknown key"
        return error(*BAD_IDENTITY)
    digest = sk.sha256u(f"{iv}:{enc}:{session['x']}:{y_text}")
    try:
        sk.rsa_verify(registered["PublicKey"], digest, client_sig)
        checks["clientSig"] = "valid"
    except sk.SealkitError:
        checks["clientSig"] = "invalid"
        return error(*BAD_IDENTITY)
    given_hash = login_data.get("identityHash")
    if key_id <= 1:
        checks["identityHash"] = "absent" if given_hash is None else "unexpected"
    elif given_hash is None:
        checks["identityHash"] = "missing"
    else:
        checks["identityHash"] = "valid" if given_hash == registered["IdentityHash"] else "wrong"
    if checks["identityHash"] not in ("absent", "valid"):
        return error(*BAD_IDENTITY)

    form = ctx.entry["inner"]["passwordForm"]
    wants_sha1 = version_below(ctx.profile.version, "4.1.2")
    checks["password"] = form
    if user is None or form != ("sha1" if wants_sha1 else "plain"):
        old = user.get("oldPassword") if user else None
        given = login_data.get("password")
        if old is not None and given in (old, sk.sha1u(old)):
            checks["password"] = "old"
            return error(*OLD_PASSWORD)
        return error(*BAD_LOGIN)
    if key_id > 1 and user.get("userId") != key_id:
        checks["identityOwner"] = False
        return error(*BAD_IDENTITY)

    session.update(sk=key, user=user["username"], keyId=key_id, state="loggedin")
    inner = {"providerName": ctx.profile.name, "providerId": ctx.profile.id,
             "userRealName": user.get("realName", ""), "userMainEmail": user.get("mail", ""),
             "username": user.get("answerUsername", user["username"]),
             "memberInfo": user.get("memberInfo", ""), "confChkSum": ctx.profile.conf_chk_sum}
    if tweak.get("action") == "inner":
        inner.update(tweak.get("members", {}))
        for name in tweak.get("omit", []):
            inner.pop(name, None)
    action = tweak.get("action", "")
    answer_iv = sk.random_hex(16)
    text = "<html>not JSON</html>" if action == "enc_notjson" else compact(inner)
    answer_key = sk.random_hex(32) if action == "enc_wrongkey" else key
    return ok(iv=answer_iv, encData=sk.encrypt_string(CIPHER, text, answer_key, answer_iv))


def disconnect(ctx):
    ctx.session["state"] = "ended"
    return ok()
