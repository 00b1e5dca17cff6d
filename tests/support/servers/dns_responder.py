#!/usr/bin/python3
"""A small DNS responder over UDP on 127.0.0.1 for MX, A and CNAME queries.

  dns_responder.py --ready FILE --zone FILE [--port N] [--log FILE]

The zone file (JSON) is read again for every query, so a test may rewrite it
between cases. It maps lower-case names to their records and cues:

  {"example.localhost": {"MX": [[20, "mx-b.example.localhost"],
                                [10, "mx-a.example.localhost"]]},
   "mx-a.example.localhost": {"A": ["127.0.0.1"]},
   "alias.example.localhost": {"CNAME": "mx-a.example.localhost"},
   "slow.example.localhost": {"cue": "timeout"},
   "broken.example.localhost": {"cue": "servfail"}}

A name that is not in the zone gets NXDOMAIN; a name without records of the
asked type gets an empty answer (NOERROR). Cues: "timeout" never answers,
"servfail" answers SERVFAIL. A CNAME is answered for every type (the target's
records are not added). Records are answered in the order of the file.

--port 0 (the default) takes an ephemeral port. Through libresolv-wrapper the
responder must listen on port 53, which the wrapper always uses: tests do
that inside a private network namespace (see private_network.h), so no port
of the machine is taken. The ready file names the port as "dns". Each query
adds one JSON line to the log: name, type (a number, or its name when known)
and what was answered.
"""
import argparse
import json
import socket
import struct

from loopback import HOST, exit_with_parent, write_ready

TYPES = {1: "A", 5: "CNAME", 15: "MX", 16: "TXT", 28: "AAAA"}
CODES = {name: number for number, name in TYPES.items()}
NOERROR, SERVFAIL, NXDOMAIN, FORMERR = 0, 2, 3, 1
TTL = 60


class Malformed(Exception):
    pass


def read_name(packet, offset):
    """(name as sent, offset after it) of an uncompressed question name."""
    labels = []
    while True:
        if offset >= len(packet):
            raise Malformed("name past the end")
        length = packet[offset]
        offset += 1
        if length == 0:
            return ".".join(labels), offset
        if length > 63 or offset + length > len(packet):
            raise Malformed("bad label")
        labels.append(packet[offset:offset + length].decode("ascii", "replace"))
        offset += length


def encode_name(name):
    out = b""
    for label in name.rstrip(".").split("."):
        if label:
            raw = label.encode("ascii")
            if len(raw) > 63:
                raise ValueError("label too long: " + label)
            out += bytes([len(raw)]) + raw
    return out + b"\0"


def record(name, rtype, rdata):
    return encode_name(name) + struct.pack(">HHIH", rtype, 1, TTL, len(rdata)) + rdata


def answers(name, rtype, entry):
    """The answer records for one name and type from its zone entry."""
    out = []
    if "CNAME" in entry:
        return [record(name, CODES["CNAME"], encode_name(entry["CNAME"]))]
    if rtype == CODES["MX"]:
        for preference, exchange in entry.get("MX", []):
            out.append(record(name, rtype, struct.pack(">H", int(preference)) + encode_name(exchange)))
    elif rtype == CODES["A"]:
        for address in entry.get("A", []):
            out.append(record(name, rtype, socket.inet_aton(address)))
    return out


def respond(packet, zone):
    """(reply bytes or None, log entry) for one query packet."""
    if len(packet) < 12:
        return None, {"answer": "ignored: short packet"}
    ident, flags, qdcount = struct.unpack(">HHH", packet[:6])
    try:
        if qdcount != 1 or flags & 0x8000:
            raise Malformed("not one question")
        name, offset = read_name(packet, 12)
        if offset + 4 > len(packet):
            raise Malformed("question past the end")
        rtype, rclass = struct.unpack(">HH", packet[offset:offset + 4])
    except Malformed as e:
        head = struct.pack(">HHHHHH", ident, 0x8000 | FORMERR, 0, 0, 0, 0)
        return head, {"answer": f"formerr: {e}"}
    question = packet[12:offset + 4]
    entry = {"name": name, "type": TYPES.get(rtype, rtype)}
    info = zone.get(name.lower())
    rcode, records = NOERROR, []
    if isinstance(info, dict) and info.get("cue") == "timeout":
        entry["answer"] = "timeout"
        return None, entry
    if isinstance(info, dict) and info.get("cue") == "servfail":
        rcode = SERVFAIL
        entry["answer"] = "servfail"
    elif not isinstance(info, dict) or rclass != 1:
        rcode = NXDOMAIN
        entry["answer"] = "nxdomain"
    else:
        records = answers(name, rtype, info)
        entry["answer"] = len(records)
    # Answer bit, the query's recursion-desired bit, recursion available.
    out_flags = 0x8000 | (flags & 0x0100) | 0x0080 | rcode
    head = struct.pack(">HHHHHH", ident, out_flags, 1, len(records), 0, 0)
    return head + question + b"".join(records), entry


def load_zone(path):
    try:
        with open(path, encoding="utf-8") as f:
            zone = json.load(f)
    except (OSError, ValueError):
        return {}
    return {str(k).lower().rstrip("."): v for k, v in zone.items()} if isinstance(zone, dict) else {}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ready", required=True)
    ap.add_argument("--zone", required=True)
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--log")
    args = ap.parse_args()
    exit_with_parent()
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((HOST, args.port))
    write_ready(args.ready, {"dns": sock.getsockname()[1]})
    while True:
        packet, peer = sock.recvfrom(4096)
        reply, entry = respond(packet, load_zone(args.zone))
        # Logged before the answer leaves, so a caller that got it finds the line.
        if args.log:
            with open(args.log, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")
        if reply is not None:
            sock.sendto(reply, peer)


if __name__ == "__main__":
    main()
