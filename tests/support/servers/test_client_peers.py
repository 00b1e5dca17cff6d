#!/usr/bin/python3
"""Tests of the loopback peers the client's tests use besides the provider:
the DNS responder (asked directly on its ephemeral port, with packets built
here) and the CONNECT proxy's record of targets and Proxy-Authorization.

  test_client_peers.py
"""
import base64
import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = sys.executable


def start(script, args, folder):
    """A server process and its ready file's content."""
    ready = os.path.join(folder, script + ".ready")
    proc = subprocess.Popen([PYTHON, os.path.join(HERE, script), "--ready", ready] + args)
    for _ in range(600):
        if os.path.exists(ready):
            with open(ready) as f:
                return proc, json.load(f)
        if proc.poll() is not None:
            raise RuntimeError(script + " ended before it was ready")
        time.sleep(0.05)
    proc.kill()
    raise RuntimeError(script + " did not get ready")


def query(name, qtype, ident=0x1234):
    labels = b"".join(bytes([len(p)]) + p.encode() for p in name.split("."))
    return struct.pack(">HHHHHH", ident, 0x0100, 1, 0, 0, 0) + labels + b"\0" + struct.pack(">HH", qtype, 1)


def read_name(msg, offset):
    labels = []
    while msg[offset]:
        if msg[offset] & 0xC0:
            pointer = struct.unpack(">H", msg[offset:offset + 2])[0] & 0x3FFF
            return ".".join(labels + [read_name(msg, pointer)[0]]), offset + 2
        labels.append(msg[offset + 1:offset + 1 + msg[offset]].decode())
        offset += 1 + msg[offset]
    return ".".join(labels), offset + 1


def parse(msg):
    """(rcode, [(name, type, data)]) of an answer; data decoded for MX, A, CNAME."""
    ident, flags, qd, an = struct.unpack(">HHHH", msg[:8])
    offset = 12
    for _ in range(qd):
        offset = read_name(msg, offset)[1] + 4
    out = []
    for _ in range(an):
        name, offset = read_name(msg, offset)
        rtype, _, _, length = struct.unpack(">HHIH", msg[offset:offset + 10])
        offset += 10
        rdata = msg[offset:offset + length]
        if rtype == 15:
            data = (struct.unpack(">H", rdata[:2])[0], read_name(msg, offset + 2)[0])
        elif rtype == 1:
            data = socket.inet_ntoa(rdata)
        elif rtype == 5:
            data = read_name(msg, offset)[0]
        else:
            data = rdata
        out.append((name, rtype, data))
        offset += length
    return flags & 0xF, out


class DnsResponder(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.zone = os.path.join(cls.tmp.name, "zone.json")
        cls.log = os.path.join(cls.tmp.name, "dns.jsonl")
        cls.write_zone({
            "example.localhost": {"MX": [[20, "mx-b.example.localhost"], [10, "mx-a.example.localhost"]]},
            "mx-a.example.localhost": {"A": ["127.0.0.1"]},
            "alias.example.localhost": {"CNAME": "mx-a.example.localhost"},
            "nomx.localhost": {"A": ["127.0.0.1"]},
            "slow.localhost": {"cue": "timeout"},
            "broken.localhost": {"cue": "servfail"},
        })
        cls.proc, ready = start("dns_responder.py", ["--zone", cls.zone, "--log", cls.log], cls.tmp.name)
        cls.port = ready["dns"]

    @classmethod
    def tearDownClass(cls):
        cls.proc.terminate()
        cls.proc.wait(10)
        cls.tmp.cleanup()

    @classmethod
    def write_zone(cls, zone):
        with open(cls.zone + ".tmp", "w") as f:
            json.dump(zone, f)
        os.replace(cls.zone + ".tmp", cls.zone)

    def ask(self, packet, timeout=5):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.settimeout(timeout)
        try:
            s.sendto(packet, ("127.0.0.1", self.port))
            return s.recv(4096)
        finally:
            s.close()

    def test_answers(self):
        cases = [
            # name, type, rcode, answers
            ("example.localhost", 15, 0, [("example.localhost", 15, (20, "mx-b.example.localhost")),
                                          ("example.localhost", 15, (10, "mx-a.example.localhost"))]),
            ("EXAMPLE.localhost", 15, 0, [("EXAMPLE.localhost", 15, (20, "mx-b.example.localhost")),
                                          ("EXAMPLE.localhost", 15, (10, "mx-a.example.localhost"))]),
            ("mx-a.example.localhost", 1, 0, [("mx-a.example.localhost", 1, "127.0.0.1")]),
            ("alias.example.localhost", 15, 0, [("alias.example.localhost", 5, "mx-a.example.localhost")]),
            ("nomx.localhost", 15, 0, []),
            ("none.localhost", 15, 3, []),
            ("broken.localhost", 15, 2, []),
        ]
        for name, qtype, rcode, answers in cases:
            with self.subTest(name=name, qtype=qtype):
                reply = self.ask(query(name, qtype, ident=0x4242))
                self.assertEqual(struct.unpack(">H", reply[:2])[0], 0x4242)
                self.assertEqual(parse(reply), (rcode, answers))

    def test_timeout_cue_and_log(self):
        with self.assertRaises(socket.timeout):
            self.ask(query("slow.localhost", 15), timeout=1)
        self.ask(query("nomx.localhost", 1))
        with open(self.log) as f:
            entries = [json.loads(line) for line in f]
        self.assertEqual(entries[-2:], [{"name": "slow.localhost", "type": "MX", "answer": "timeout"},
                                        {"name": "nomx.localhost", "type": "A", "answer": 1}])

    def test_zone_read_for_each_query_and_bad_packets(self):
        self.write_zone({"late.localhost": {"MX": [[5, "mx.late.localhost"]]}})
        self.assertEqual(parse(self.ask(query("late.localhost", 15)))[1],
                         [("late.localhost", 15, (5, "mx.late.localhost"))])
        self.write_zone({"late.localhost": {"cue": "servfail"}})
        self.assertEqual(parse(self.ask(query("late.localhost", 15)))[0], 2)
        # A question name running past the end gets FORMERR; the responder goes on.
        bad = query("x.localhost", 15)[:14]
        self.assertEqual(struct.unpack(">H", self.ask(bad)[2:4])[0] & 0xF, 1)
        self.assertEqual(parse(self.ask(query("none.localhost", 15)))[0], 3)


class ConnectProxy(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.procs = []
        # The target: a listener that answers "hello" to whoever connects.
        self.target = socket.socket()
        self.target.bind(("127.0.0.1", 0))
        self.target.listen(8)
        threading.Thread(target=self.greet, daemon=True).start()

    def greet(self):
        while True:
            try:
                conn, _ = self.target.accept()
            except OSError:
                return
            conn.sendall(b"hello")
            conn.close()

    def tearDown(self):
        for p in self.procs:
            p.terminate()
            p.wait(10)
        self.target.close()
        self.tmp.cleanup()

    def proxy(self, *credentials):
        log = os.path.join(self.tmp.name, f"proxy{len(self.procs)}.jsonl")
        args = ["--log", log]
        if credentials:
            args += ["--user", credentials[0], "--password", credentials[1]]
        proc, ready = start("connect_proxy.py", args, self.tmp.name)
        self.procs.append(proc)
        return ready["proxy"], log

    def connect(self, port, header=None):
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        target = f"localhost:{self.target.getsockname()[1]}"
        extra = f"Proxy-Authorization: {header}\r\n" if header else ""
        s.sendall(f"CONNECT {target} HTTP/1.1\r\nHost: {target}\r\n{extra}\r\n".encode())
        data = b""
        while not data.endswith(b"hello") and b" 407 " not in data:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
        s.close()
        return data

    def entries(self, log):
        with open(log) as f:
            return [json.loads(line) for line in f]

    def test_records_targets_and_the_header_as_sent(self):
        port, log = self.proxy("alice", "s3cr:et")
        good = "Basic " + base64.b64encode(b"alice:s3cr:et").decode()
        self.assertIn(b" 407 ", self.connect(port))
        self.assertTrue(self.connect(port, good).endswith(b"hello"))
        self.assertIn(b" 407 ", self.connect(port, "Basic " + base64.b64encode(b"alice:wrong").decode()))
        target = f"localhost:{self.target.getsockname()[1]}"
        self.assertEqual([(e["target"], e["authorization"], e["credentials"], e["status"]) for e in self.entries(log)],
                         [(target, None, None, 407), (target, good, "alice:s3cr:et", 200),
                          (target, "Basic YWxpY2U6d3Jvbmc=", "alice:wrong", 407)])

    def test_without_credentials_every_request_passes(self):
        port, log = self.proxy()
        self.assertTrue(self.connect(port).endswith(b"hello"))
        self.assertEqual([(e["authorization"], e["status"]) for e in self.entries(log)], [(None, 200)])


if __name__ == "__main__":
    unittest.main()
