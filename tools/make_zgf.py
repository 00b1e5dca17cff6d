#!/usr/bin/python3
"""Writes secure message files (".zgf") for tests and benchmarks, laid out as
the composer writes them, from a JSON description; hostile variants come
from the same description (overridden lines, hand-made zip members, a cut
payload).

    make_zgf.py SPEC.json OUT.zgf

Prints a JSON object: the file's SHA-256 ("digest", upper-case hex) and the
payload offset.

SPEC members (all optional):
  key, iv         message key (64 hex) and IV (32 hex); random when missing
  cipher          cipher of the parts and names (default "cbc-aes-256")
  type, recipient, sender, senderAddress, senderInfo, subject, bodyFormat,
  bodyFilename, creationDate, certificate
                  header values (defaults as a small mail would have)
  body            body text (entry 1, UTF-8 with a byte-order mark); null for
                  no body entry
  attachments     list of objects:
                    name          the file name put into "Fcap_"
                    text | hex | file | repeat {"byte", "count"}
                                  the content
                    zip           zipped before encryption (flag Z)
                    encrypt       encrypted (flag A), default true
                    enforced      flag E
                    member        zip member in place of the content:
                                  {"kind": "file"|"symlink"|"dir"|"none"|"two",
                                   "name", "target", "badCrc": true for
                                   a CRC that does not match the data}
                    lines         header lines of the entry to override, by
                                  prefix ("Fcap_": "…"); null drops the line
  lines           header lines to override by key ({"FileCount": "9"}); null
                  drops the line; keys not in the header are appended before
                  "FileCount"
  extra           raw text appended to the header after the entry lines
  terminator      false: no 0xFF after the header
  cut             bytes cut off the end of the file
"""
import io
import json
import os
import stat
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "sealkit", "python"))
import sealkit_mirror as sk  # noqa: E402

BOM = b"\xef\xbb\xbf"

DEFAULTS = [
    ("Type", "zovamail"),
    ("Recipient", "bob@example.org"),
    ("Sender", "Ann Example"),
    ("SenderAddress", "ann@example.org"),
    ("SenderInfo", ""),
    ("Cipher", None),  # filled from cipher and iv
    ("Subject", "Test message"),
    ("BodyFormat", "HTML"),
    ("BodyFilename", "body.htm"),
    ("CreationDate", "2024/05/06 07:08:09"),
    ("Certificate", "1|||||||||||"),
]
SPEC_NAMES = {"Type": "type", "Recipient": "recipient", "Sender": "sender", "SenderAddress": "senderAddress",
              "SenderInfo": "senderInfo", "Subject": "subject", "BodyFormat": "bodyFormat",
              "BodyFilename": "bodyFilename", "CreationDate": "creationDate", "Certificate": "certificate"}


def content_of(a):
    if "text" in a:
        return a["text"].encode("utf-8")
    if "hex" in a:
        return bytes.fromhex(a["hex"])
    if "file" in a:
        with open(a["file"], "rb") as f:
            return f.read()
    if "repeat" in a:
        return bytes([a["repeat"].get("byte", 0)]) * int(a["repeat"]["count"])
    return b""


def zip_of_repeat(name, byte, count):
    buf = io.BytesIO()
    chunk = bytes([byte]) * (1 << 20)
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        with z.open(name, "w", force_zip64=True) as member:
            left = count
            while left > 0:
                member.write(chunk[:min(left, len(chunk))])
                left -= len(chunk)
    return buf.getvalue()


def zip_of(name, data, member=None):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        kind = (member or {}).get("kind", "file")
        mname = (member or {}).get("name", name)
        if kind in ("file", "two"):
            z.writestr(mname, data)
            if kind == "two":
                z.writestr("second-" + mname, b"second member")
        elif kind == "symlink":
            info = zipfile.ZipInfo(mname)
            info.create_system = 3
            info.external_attr = (stat.S_IFLNK | 0o777) << 16
            z.writestr(info, member.get("target", "/etc/passwd"))
        elif kind == "dir":
            info = zipfile.ZipInfo(mname.rstrip("/") + "/")
            info.create_system = 3
            info.external_attr = (stat.S_IFDIR | 0o755) << 16
            z.writestr(info, b"")
        elif kind != "none":
            raise ValueError("unknown member kind " + kind)
    data = buf.getvalue()
    if (member or {}).get("badCrc"):
        # The first member's CRC, in its local header and in the directory.
        out = bytearray(data)
        central = data.index(b"PK\x01\x02")
        for at in (14, central + 16):
            out[at] ^= 0x55
        data = bytes(out)
    return data


def build(spec):
    key = spec.get("key") or sk.random_hex(32)
    iv = spec.get("iv") if "iv" in spec else sk.random_hex(16)
    cipher = spec.get("cipher", "cbc-aes-256")

    entries = []  # (name, flags, size, encrypted bytes)
    if spec.get("body", "<html><body>Hello</body></html>") is not None:
        body = BOM + spec.get("body", "<html><body>Hello</body></html>").encode("utf-8")
        bname = spec.get("bodyFilename", "body.htm")
        entries.append(({"name": bname}, "A", len(body), sk.encrypt_raw(cipher, body, key, iv)))
    for a in spec.get("attachments", []):
        zipped = a.get("zip") or "member" in a
        if zipped and "repeat" in a and "member" not in a:
            # Streamed into the archive: a bomb never exists unpacked here.
            size = int(a["repeat"]["count"])
            plain = zip_of_repeat(a["name"], a["repeat"].get("byte", 0), size)
        else:
            data = content_of(a)
            size = len(data)
            plain = zip_of(a["name"], data, a.get("member")) if zipped else data
        flags = ""
        if a.get("enforced"):
            flags += "E"
        if zipped:
            flags += "Z"
        if a.get("encrypt", True):
            flags += "A"
            part = sk.encrypt_raw(cipher, plain, key, iv)
        else:
            part = plain
        entries.append((a, flags, size, part))

    lines = []
    for k, v in DEFAULTS:
        if k == "Cipher":
            v = cipher + "|" + iv
        else:
            v = spec.get(SPEC_NAMES[k], v)
        lines.append([k, v])
    overrides = dict(spec.get("lines", {}))
    lines.append(["FileCount", str(len(entries))])
    for pair in lines:
        if pair[0] in overrides:
            pair[1] = overrides.pop(pair[0])
    for k, v in overrides.items():
        lines.insert(len(lines) - 1, [k, v])

    offset = 0
    for n, (a, flags, size, part) in enumerate(entries, start=1):
        name = a["name"]
        ext = name.rsplit(".", 1)[1].lower() if "." in name else ""
        entry = [["Fcap_", sk.encrypt_string(cipher, name, key, iv)], ["Fext_", ext],
                 ["Fnam_", "part_%d.%s" % (n - 1, ext)], ["Flag_", flags], ["Offs_", str(offset)],
                 ["Lgth_", str(len(part))], ["Fsiz_", str(size)]]
        over = a.get("lines", {})
        for pair in entry:
            if pair[0] in over:
                pair[1] = over[pair[0]]
            if pair[1] is not None:
                lines.append([pair[0] + str(n), pair[1]])
        offset += len(part)

    header = "".join(f"{k}={v}\n" for k, v in lines if v is not None) + spec.get("extra", "")
    out = header.encode("utf-8")
    if spec.get("terminator", True):
        out += b"\xff"
    payload_offset = len(out)
    out += b"".join(e[3] for e in entries)
    cut = int(spec.get("cut", 0))
    if cut > 0:
        out = out[:-cut]
    return out, key, iv, payload_offset


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as f:
        spec = json.load(f)
    data, key, iv, payload_offset = build(spec)
    with open(argv[2], "wb") as f:
        f.write(data)
    print(json.dumps({"digest": sk.hash_hex("sha-256", data), "payloadOffset": payload_offset,
                      "key": key, "iv": iv}))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
