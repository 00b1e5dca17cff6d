"""Identity texts (key=value lines) and the identity hash sent at login."""
import sealkit_mirror as sk

KEYS = ("UserID", "PrivateKey", "PublicKey", "KeyLength", "KeyType", "KeyDate", "ProviderID",
        "ProviderName", "OwnerType", "OwnerName", "OwnerOrganisation", "AuthLevel", "VATNumber")


def number(text):
    """Leading decimal digits (after blanks and a sign) as a number, else 0."""
    text = text.strip()
    sign = 1
    if text[:1] in "+-" and text:
        sign = -1 if text[0] == "-" else 1
        text = text[1:]
    digits = ""
    for c in text:
        if not c.isdigit():
            break
        digits += c
    return sign * int(digits) if digits else 0


def parse(text):
    """The fields of a plain identity text with the derived rules applied:
    an empty AuthLevel reads 5, a UserID below 2 forces AuthLevel 0."""
    fields = {k: "" for k in KEYS}
    seen = set()
    for line in text.split("\n"):
        line = line.rstrip("\r")
        key, sep, value = line.partition("=")
        if sep and key in fields and key not in seen:
            seen.add(key)
            fields[key] = value.strip()
    if fields["AuthLevel"] == "":
        fields["AuthLevel"] = "5"
    if number(fields["UserID"]) < 2:
        fields["AuthLevel"] = "0"
    fields["IdentityHash"] = identity_hash(fields)
    return fields


def identity_hash(f):
    return sk.sha256u(f["PublicKey"] + f["KeyDate"] + f["OwnerName"] + f["OwnerOrganisation"] +
                      f["OwnerType"] + f["AuthLevel"] + f["VATNumber"])


def load(path):
    with open(path, encoding="utf-8", newline="") as f:
        return parse(f.read())
