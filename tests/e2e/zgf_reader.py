#!/usr/bin/python3
"""A reader of secure message files (".zgf"), written from the file format
alone and sharing no code with the SDK or the crypto library's mirror.

  zgf_reader.py FILE KEY [--parts DIR]

Checks the file strictly against the format as the composer writes it and
prints a JSON description: the header lines in order, the payload size and
for every part its name (decrypted), extension, flags, offset, length,
source size, whether the plain data starts with a UTF-8 byte-order mark, and
the SHA-256 of its plain data (decrypted with KEY and unzipped where the
"Z" flag says so). With --parts every plain part is also written to DIR as
part_<N>. Any deviation is reported on stderr with exit status 1.
"""
import hashlib
import io
import json
import os
import re
import sys
import zipfile

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

TERMINATOR_LIMIT = 32768
MAIN_KEYS = ["Type", "Recipient", "Sender", "SenderAddress", "SenderInfo", "Cipher", "Subject", "BodyFormat",
             "BodyFilename", "CreationDate", "Certificate", "FileCount"]
ENTRY_KEYS = ["Fcap_", "Fext_", "Fnam_", "Flag_", "Offs_", "Lgth_", "Fsiz_"]
KINDS = {"zovamail", "zovachat", "zovabill", "zovapay"}
HEX = re.compile(r"^[0-9A-Fa-f]*$")
DATE = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}$")
FLAGS = re.compile(r"^E?Z?A$")
BOM = b"\xef\xbb\xbf"


class FormatError(Exception):
    pass


def check(condition, message):
    if not condition:
        raise FormatError(message)


def ascii_lower(text):
    return "".join(c.lower() if c.isascii() else c for c in text)


def decrypt(data, key_hex, iv_hex):
    """AES-256-CBC with PKCS#7 padding."""
    check(len(data) % 16 == 0, "ciphertext length is not a multiple of the block size")
    d = Cipher(algorithms.AES(bytes.fromhex(key_hex)), modes.CBC(bytes.fromhex(iv_hex))).decryptor()
    padded = d.update(data) + d.finalize()
    u = padding.PKCS7(128).unpadder()
    return u.update(padded) + u.finalize()


def header_lines(text):
    check(text.endswith("\n"), "the header does not end with a line feed")
    lines = []
    for raw in text[:-1].split("\n"):
        check("\r" not in raw, f"carriage return in header line {raw!r}")
        key, sep, value = raw.partition("=")
        check(sep == "=", f"header line without '=': {raw!r}")
        lines.append((key, value))
    return lines


def read(path, key_hex, parts_dir=None):
    with open(path, "rb") as f:
        data = f.read()
    end = data.find(b"\xff", 0, TERMINATOR_LIMIT)
    check(end >= 0, "no 0xFF header terminator within the first 32768 bytes")
    head = data[:end]
    check(not head.startswith(BOM), "the header starts with a byte-order mark")
    try:
        text = head.decode("utf-8")
    except UnicodeDecodeError:
        raise FormatError("the header is not UTF-8") from None
    lines = header_lines(text)
    keys = [k for k, _ in lines]
    check(keys[:len(MAIN_KEYS)] == MAIN_KEYS, f"header keys out of order: {keys[:len(MAIN_KEYS)]}")
    values = dict(lines[:len(MAIN_KEYS)])
    check(values["FileCount"].isdigit(), "FileCount is not a number")
    count = int(values["FileCount"])
    check(count >= 1, "no entries")
    expected = MAIN_KEYS + [k + str(n) for n in range(1, count + 1) for k in ENTRY_KEYS]
    check(keys == expected, "entry lines missing, extra or out of order")
    check(len(set(keys)) == len(keys), "a key occurs twice")

    check(values["Type"] in KINDS, f"unknown Type {values['Type']!r}")
    cipher, sep, iv = values["Cipher"].partition("|")
    check(cipher == "cbc-aes-256" and sep == "|" and len(iv) == 32 and HEX.match(iv), "Cipher value")
    body_kind = {"HTML": "body.htm", "ASCII": "body.asc"}
    check(values["BodyFormat"] in body_kind, "BodyFormat value")
    check(values["BodyFilename"] == body_kind[values["BodyFormat"]], "BodyFilename does not match BodyFormat")
    check(DATE.match(values["CreationDate"]), "CreationDate format")
    check(values["SenderInfo"] in ("", "non-commercial"), "SenderInfo value")
    recipients = values["Recipient"].split(";")
    check(all(r and " " not in r for r in recipients), "Recipient list has empty fields or blanks")
    check(len(set(recipients)) == len(recipients), "Recipient list repeats an address")

    payload = data[end + 1:]
    entries = dict(lines[len(MAIN_KEYS):])
    offset = 0
    parts = []
    for n in range(1, count + 1):
        e = {k: entries[k + str(n)] for k in ENTRY_KEYS}
        where = f"entry {n}: "
        ext = e["Fext_"]
        check(ext == ext.lower() and "." not in ext, where + "Fext_ not a lower-case extension")
        check(e["Fnam_"] == f"part_{n - 1}.{ext}", where + "Fnam_ value")
        check(FLAGS.match(e["Flag_"]), where + f"flags {e['Flag_']!r}")
        for k in ("Offs_", "Lgth_", "Fsiz_"):
            check(e[k].isdigit(), where + k + " is not a number")
        off, length, size = int(e["Offs_"]), int(e["Lgth_"]), int(e["Fsiz_"])
        check(off == offset, where + f"offset {off}, expected {offset}")
        check(off + length <= len(payload), where + "bytes beyond the end of the file")
        check(HEX.match(e["Fcap_"]) and e["Fcap_"], where + "Fcap_ is not hex")
        name = decrypt(bytes.fromhex(e["Fcap_"]), key_hex, iv).decode("utf-8")
        check(ascii_lower(name.rsplit(".", 1)[1]) == ext if "." in name else ext == "", where + "extension of the name")
        plain = decrypt(payload[off:off + length], key_hex, iv)
        if "Z" in e["Flag_"]:
            with zipfile.ZipFile(io.BytesIO(plain)) as z:
                members = z.infolist()
                check(len(members) == 1, where + "zip part with other than one member")
                check(members[0].filename == name, where + f"zip member {members[0].filename!r} is not {name!r}")
                plain = z.read(members[0])
        check(len(plain) == size, where + f"plain size {len(plain)}, Fsiz_ {size}")
        if n == 1:
            check(name == values["BodyFilename"], "entry 1 is not the body")
            check(plain.startswith(BOM), "the body has no byte-order mark")
        if parts_dir:
            with open(os.path.join(parts_dir, f"part_{n}"), "wb") as f:
                f.write(plain)
        parts.append({"n": n, "name": name, "ext": ext, "flags": e["Flag_"], "offset": off, "length": length,
                      "size": size, "bom": plain.startswith(BOM), "sha256": hashlib.sha256(plain).hexdigest()})
        offset += length
    check(offset == len(payload), f"payload has {len(payload) - offset} bytes after the last part")
    return {"header": [[k, v] for k, v in lines], "headerBytes": end, "payload": len(payload),
            "fileSha256": hashlib.sha256(data).hexdigest().upper(), "parts": parts}


def main():
    args = sys.argv[1:]
    parts_dir = None
    if "--parts" in args:
        i = args.index("--parts")
        parts_dir = args[i + 1]
        del args[i:i + 2]
    if len(args) != 2:
        sys.exit(__doc__)
    try:
        result = read(args[0], args[1], parts_dir)
    except (FormatError, ValueError, zipfile.BadZipFile, UnicodeDecodeError) as e:
        print(f"zgf_reader: {e}", file=sys.stderr)
        return 1
    json.dump(result, sys.stdout, ensure_ascii=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
