#!/usr/bin/python3
"""HTTP proxy with Basic authentication that records what passed.

  connect_proxy.py --ready FILE --log FILE [--user USER --password PASSWORD]

Takes CONNECT (a tunnel) and absolute-form requests (plain HTTP, forwarded
with "Connection: close"). With --user and --password, a request without
the right Proxy-Authorization gets 407 asking for Basic; without them every
request passes. Targets must be 127.0.0.1, localhost or *.localhost and are
always reached at 127.0.0.1. Each request adds one JSON line to the log:
method, target, the Proxy-Authorization header as sent ("authorization",
null when absent), the decoded Basic credentials ("user:password" or null)
and the status the proxy gave. The log is written before the proxy answers.
"""
import argparse
import base64
import json
import select
import socket
import threading
from urllib.parse import urlsplit

from loopback import HOST, exit_with_parent, write_ready

log_lock = threading.Lock()


def record(path, entry):
    with log_lock:
        with open(path, "a") as f:
            f.write(json.dumps(entry) + "\n")


def read_head(conn, buf):
    while b"\r\n\r\n" not in buf:
        chunk = conn.recv(65536)
        if not chunk:
            return None, b""
        buf += chunk
        if len(buf) > 1 << 20:
            return None, b""
    head, _, rest = buf.partition(b"\r\n\r\n")
    return head.decode("latin-1"), rest


def allowed(host):
    host = host.lower()
    return host in ("127.0.0.1", "localhost") or host.endswith(".localhost")


def pipe(a, b):
    socks = [a, b]
    try:
        while True:
            ready, _, _ = select.select(socks, [], [], 300)
            if not ready:
                return
            for s in ready:
                data = s.recv(65536)
                if not data:
                    return
                (b if s is a else a).sendall(data)
    except OSError:
        return


def serve(conn, args):
    expected = None if args.user is None else "%s:%s" % (args.user, args.password)
    buf = b""
    try:
        while True:
            head, buf = read_head(conn, buf)
            if head is None:
                return
            lines = head.split("\r\n")
            method, target, _ = (lines[0].split(" ", 2) + ["", ""])[:3]
            headers = []
            for line in lines[1:]:
                k, _, v = line.partition(":")
                headers.append((k.strip(), v.strip()))
            credentials = authorization = None
            for k, v in headers:
                if k.lower() == "proxy-authorization":
                    authorization = v
                if k.lower() == "proxy-authorization" and v.lower().startswith("basic "):
                    try:
                        credentials = base64.b64decode(v[6:].strip()).decode("utf-8", "replace")
                    except ValueError:
                        credentials = "<bad base64>"
            length = 0
            for k, v in headers:
                if k.lower() == "content-length":
                    length = int(v)
            while len(buf) < length:
                chunk = conn.recv(65536)
                if not chunk:
                    return
                buf += chunk
            body, buf = buf[:length], buf[length:]
            entry = {"method": method, "target": target, "authorization": authorization,
                     "credentials": credentials}
            if expected is not None and credentials != expected:
                entry["status"] = 407
                record(args.log, entry)
                conn.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                             b"Proxy-Authenticate: Basic realm=\"test\"\r\nContent-Length: 0\r\n\r\n")
                continue
            if method == "CONNECT":
                host, _, port = target.rpartition(":")
            else:
                parts = urlsplit(target)
                host, port = parts.hostname or "", parts.port or 80
            if not allowed(host):
                entry["status"] = 403
                record(args.log, entry)
                conn.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
                return
            try:
                upstream = socket.create_connection((HOST, int(port)))
            except OSError:
                entry["status"] = 502
                record(args.log, entry)
                conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                return
            entry["status"] = 200
            record(args.log, entry)
            if method == "CONNECT":
                conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                if buf:
                    upstream.sendall(buf)
                pipe(conn, upstream)
                return
            parts = urlsplit(target)
            path = parts.path or "/"
            if parts.query:
                path += "?" + parts.query
            out = ["%s %s HTTP/1.1" % (method, path)]
            for k, v in headers:
                if k.lower() not in ("proxy-authorization", "proxy-connection", "connection"):
                    out.append("%s: %s" % (k, v))
            out.append("Connection: close")
            upstream.sendall(("\r\n".join(out) + "\r\n\r\n").encode("latin-1") + body)
            while True:
                data = upstream.recv(65536)
                if not data:
                    break
                conn.sendall(data)
            return
    except (OSError, ValueError):
        return
    finally:
        conn.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ready", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--user")
    ap.add_argument("--password")
    args = ap.parse_args()
    if (args.user is None) != (args.password is None):
        ap.error("--user and --password go together")
    exit_with_parent()
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind((HOST, 0))
    s.listen(64)
    write_ready(args.ready, {"proxy": s.getsockname()[1]})
    while True:
        conn, _ = s.accept()
        threading.Thread(target=serve, args=(conn, args), daemon=True).start()


if __name__ == "__main__":
    main()
