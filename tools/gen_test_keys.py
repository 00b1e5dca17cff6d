#!/usr/bin/python3
"""Writes the test key set into a folder (by default tests/keys/). Every key
is new on each run; the file names are fixed. The private halves are for the
tests and the local test provider only: never build a release from this set.

  TEST-KEYS-NOT-FOR-RELEASE      marker: the build warns when it embeds this set
  provider_verify_N.pub          N = 1..4: provider verification keys (1 = the
  provider_verify_N.key            development key); public/private key text
  provider.pub, provider.key     the test provider's own key
  provider_other.pub/.key        a second provider key, for signature faults
  provider_data_N.txt            N = 1..4: "N|signature|provider key", the
                                   provider key signed with verification key N
  provider_data_other.txt        provider_other signed with verification key 2
  default_identity.zif           the identity the SDK falls back on (UserID 1)
  user_7.zif, user_8.zif         user identities (person, organisation)
  user_mismatch.zif              UserID 9 whose private key does not belong to
                                   its public key
  clearing_N.pub, clearing_N.pair  N = 6, 7: clearing-service Curve25519 keys
  update_feed.pub, update_feed.key  the key that signs the client's update
                                   feed (RSA 3072)

Key texts are those of libsealkit.so: RSA public keys as upper-case hex of
SubjectPublicKeyInfo DER, private keys as upper-case hex of PKCS#8 DER,
signatures PKCS#1 v1.5 with SHA-256 over the bytes of the hex message;
Curve25519 public keys as 52 characters of lower-case base32, a key pair as
the private then the public key text.

With --tls, the certificates of tools/gen_test_certs.py go into FOLDER/tls/.
With --only GROUP, only that group is written and every other file stays as
it is (groups: update_feed), so a key added later does not replace the set.

Usage: gen_test_keys.py [--tls] [--only GROUP] [FOLDER]
"""
import os
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "sealkit" / "python"))

import sealkit_mirror as sk  # noqa: E402
from cryptography.hazmat.primitives.asymmetric import rsa  # noqa: E402

MARKER = "TEST-KEYS-NOT-FOR-RELEASE"
IDENTITY_KEYS = ("UserID", "PrivateKey", "PublicKey", "KeyLength", "KeyType", "KeyDate", "ProviderID",
                 "ProviderName", "OwnerType", "OwnerName", "OwnerOrganisation", "AuthLevel", "VATNumber")


def write(folder, name, text, private=False):
    path = folder / name
    tmp = folder / f".{name}.tmp"
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600 if private else 0o644)
    with os.fdopen(fd, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    os.replace(tmp, path)


def rsa_pair(bits):
    key = rsa.generate_private_key(public_exponent=65537, key_size=bits)
    return sk.private_key_hex(key), sk.public_key_hex(key)


def identity_text(fields, order):
    return "".join(f"{k}={fields[k]}\n" for k in order)


def write_update_feed_key(folder):
    private, public = rsa_pair(3072)
    write(folder, "update_feed.key", private + "\n", private=True)
    write(folder, "update_feed.pub", public + "\n")


GROUPS = {"update_feed": write_update_feed_key}


def main():
    args = sys.argv[1:]
    tls = "--tls" in args
    args = [a for a in args if a != "--tls"]
    only = None
    if "--only" in args:
        at = args.index("--only")
        if at + 1 >= len(args) or args[at + 1] not in GROUPS:
            sys.exit(__doc__)
        only = args[at + 1]
        del args[at:at + 2]
    if len(args) > 1 or any(a.startswith("-") for a in args):
        sys.exit(__doc__)
    folder = pathlib.Path(args[0]) if args else ROOT / "tests" / "keys"
    folder.mkdir(parents=True, exist_ok=True)
    write(folder, MARKER, "Test keys: their private halves are public in this repository.\n")
    if only is not None:
        GROUPS[only](folder)
        return 0

    verify = {}
    for n in range(1, 5):
        verify[n] = rsa_pair(2048)
        write(folder, f"provider_verify_{n}.key", verify[n][0] + "\n", private=True)
        write(folder, f"provider_verify_{n}.pub", verify[n][1] + "\n")

    providers = {}
    for name in ("provider", "provider_other"):
        providers[name] = rsa_pair(2048)
        write(folder, f"{name}.key", providers[name][0] + "\n", private=True)
        write(folder, f"{name}.pub", providers[name][1] + "\n")

    provider_pub = providers["provider"][1]
    for n in range(1, 5):
        signature = sk.rsa_sign(verify[n][0], provider_pub)
        write(folder, f"provider_data_{n}.txt", f"{n}|{signature}|{provider_pub}\n")
    other_pub = providers["provider_other"][1]
    write(folder, "provider_data_other.txt", f"2|{sk.rsa_sign(verify[2][0], other_pub)}|{other_pub}\n")

    # The default identity: twelve lines, no VATNumber.
    private, public = rsa_pair(1024)
    default = {
        "UserID": "1", "PrivateKey": private, "PublicKey": public, "KeyLength": "1024", "KeyType": "RSA",
        "KeyDate": "2016/03/02 09:04:34", "ProviderID": "1", "ProviderName": "zovafy test provider",
        "OwnerName": "zovafy default identity", "OwnerOrganisation": "zovafy test keys",
        "OwnerType": "organisation", "AuthLevel": "0",
    }
    write(folder, "default_identity.zif",
          identity_text(default, ("UserID", "PrivateKey", "PublicKey", "KeyLength", "KeyType", "KeyDate",
                                  "ProviderID", "ProviderName", "OwnerName", "OwnerOrganisation", "OwnerType",
                                  "AuthLevel")),
          private=True)

    users = [
        ("user_7.zif", "7", "person", "Erika Muster", "", "3", "DE111111111"),
        ("user_8.zif", "8", "organisation", "Billing Office", "Muster Trading Ltd", "5", "DE222222222"),
    ]
    for name, uid, owner_type, owner, organisation, level, vat in users:
        private, public = rsa_pair(2048)
        fields = {
            "UserID": uid, "PrivateKey": private, "PublicKey": public, "KeyLength": "2048", "KeyType": "RSA",
            "KeyDate": "2024/05/06 07:08:09", "ProviderID": "2", "ProviderName": "zovafy test provider",
            "OwnerType": owner_type, "OwnerName": owner, "OwnerOrganisation": organisation,
            "AuthLevel": level, "VATNumber": vat,
        }
        write(folder, name, identity_text(fields, IDENTITY_KEYS), private=True)

    private, _ = rsa_pair(2048)
    _, public = rsa_pair(2048)
    mismatch = {
        "UserID": "9", "PrivateKey": private, "PublicKey": public, "KeyLength": "2048", "KeyType": "RSA",
        "KeyDate": "2024/05/06 07:08:09", "ProviderID": "2", "ProviderName": "zovafy test provider",
        "OwnerType": "person", "OwnerName": "Mismatched Key", "OwnerOrganisation": "", "AuthLevel": "3",
        "VATNumber": "",
    }
    write(folder, "user_mismatch.zif", identity_text(mismatch, IDENTITY_KEYS), private=True)

    for n in (6, 7):
        pair = sk.new_key_pair()
        write(folder, f"clearing_{n}.pair", pair + "\n", private=True)
        write(folder, f"clearing_{n}.pub", sk.public_of(pair) + "\n")

    write_update_feed_key(folder)

    if tls:
        subprocess.run([sys.executable, str(ROOT / "tools" / "gen_test_certs.py"), str(folder / "tls")],
                       check=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
