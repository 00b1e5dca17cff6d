#!/usr/bin/python3
"""Parses a MIME message with Python's email package under the strict policy
(any defect is an error) and prints what the tests compare, as JSON:

  mime_inspect.py FILE

  error          the parser's complaint, or null
  line_ends_ok   every line ends with CR LF (no bare CR or LF)
  max_line       the longest line in bytes, without its line end
  headers        {name: [decoded value, ...]}
  words_decoded  {name: [value, ...]}: each header unfolded and its encoded
                 words decoded as RFC 2047 says, the blanks between two
                 encoded words left out also in a display name (where the
                 strict parser keeps them)
  date_epoch     the Date header in seconds since the epoch, or null
  raw_subject    the Subject line as written (unfolded)
  content_type, boundary, preamble
  parts          the leaf parts in order: content_type, charset, cte,
                 filename, name, size, disposition, max_line, line_lengths
                 (distinct lengths of its encoded lines), data (the decoded
                 bytes in Base64), text (decoded text of text parts)
"""
import base64
import email
import json
import re
import sys
from email import policy
from email.header import decode_header, make_header


def line_lengths(raw):
    lines = raw.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return [len(line.rstrip("\r")) for line in lines]


def describe(part):
    raw = part.get_payload(decode=False)
    lengths = line_lengths(raw) if isinstance(raw, str) else []
    disposition = part.get("Content-Disposition")
    content_type = part.get("Content-Type")
    out = {
        "content_type": part.get_content_type(),
        "charset": part.get_content_charset(),
        "cte": part.get("Content-Transfer-Encoding"),
        "filename": part.get_filename(),
        "name": content_type.params.get("name") if content_type is not None else None,
        "size": disposition.params.get("size") if disposition is not None else None,
        "disposition": part.get_content_disposition(),
        "max_line": max(lengths) if lengths else 0,
        "line_lengths": sorted(set(lengths)),
        "data": base64.b64encode(part.get_payload(decode=True) or b"").decode(),
        "text": None,
    }
    if part.get_content_maintype() == "text":
        out["text"] = part.get_content()
    return out


def main():
    data = open(sys.argv[1], "rb").read()
    result = {"error": None}
    lines = data.split(b"\r\n")
    result["line_ends_ok"] = all(b"\r" not in l and b"\n" not in l for l in lines)
    result["max_line"] = max(len(l) for l in lines)
    try:
        msg = email.message_from_bytes(data, policy=policy.strict)
        raw = email.message_from_bytes(data, policy=policy.compat32)
        result["headers"] = {}
        for name in msg.keys():
            result["headers"].setdefault(name, [str(v) for v in msg.get_all(name)])
        result["raw_subject"] = (raw["Subject"] or "").replace("\r\n", "")
        result["words_decoded"] = {}
        for name, value in raw.items():
            unfolded = re.sub(r"\r?\n(?=[ \t])", "", value)
            result["words_decoded"].setdefault(name, []).append(str(make_header(decode_header(unfolded))))
        date = msg["Date"]
        result["date_epoch"] = int(date.datetime.timestamp()) if date is not None else None
        result["content_type"] = msg.get_content_type()
        result["boundary"] = msg.get_boundary()
        result["preamble"] = msg.preamble
        result["parts"] = [describe(p) for p in msg.walk() if not p.is_multipart()]
        result["structure"] = [p.get_content_type() for p in msg.walk()]
    except Exception as e:  # noqa: BLE001 - every complaint is the answer
        result["error"] = "%s: %s" % (type(e).__name__, e)
    json.dump(result, sys.stdout)


if __name__ == "__main__":
    main()
