#!/usr/bin/python3
"""HTTPS (and plain HTTP) echo server for transport tests.

  https_echo.py --ready FILE --certs DIR [--tls NAME=CERTBASE]... [--plain NAME]...

Each --tls NAME=CERTBASE listens with CERTBASE.pem/.key from DIR; each --plain
NAME listens without TLS. The ready file maps every NAME to its port.

Paths:
  /echo...        JSON: method, path, headers, body (size, sha256, base64 when
                  small), multipart parts, the connection number and the TLS
                  handshakes the listener has completed
  /status/CODE    that status with the body "status CODE body"
  /bytes/N        N bytes, byte i being (i * 7 + 3) mod 256
  /utf8           a UTF-8 text body with a zero byte inside
"""
import argparse
import base64
import hashlib
import json
import os
import socketserver
import ssl
import threading
from http.server import BaseHTTPRequestHandler, HTTPServer

from loopback import HOST, exit_with_parent, write_ready

SMALL = 1 << 20
MAX_BODY = 512 << 20


class Server(socketserver.ThreadingMixIn, HTTPServer):
    daemon_threads = True
    allow_reuse_address = False

    def __init__(self, tls_context):
        super().__init__((HOST, 0), Handler)
        self.tls = tls_context
        self.lock = threading.Lock()
        self.connections = 0
        self.handshakes = 0

    def next_connection(self):
        with self.lock:
            self.connections += 1
            return self.connections

    def finish_request(self, request, client_address):
        # The handshake runs in the connection's own thread, so a client that
        # stalls cannot block the listener.
        if self.tls is not None:
            try:
                request.settimeout(30)
                request = self.tls.wrap_socket(request, server_side=True)
                request.settimeout(None)
            except (ssl.SSLError, OSError):
                return
            with self.lock:
                self.handshakes += 1
        self.RequestHandlerClass(request, client_address, self)


def parse_multipart(body, content_type):
    boundary = None
    for piece in content_type.split(";"):
        piece = piece.strip()
        if piece.lower().startswith("boundary="):
            boundary = piece[9:].strip('"')
    if not boundary:
        return None
    delimiter = b"\r\n--" + boundary.encode()
    chunks = (b"\r\n" + body).split(delimiter)
    parts = []
    for chunk in chunks[1:]:
        if chunk.startswith(b"--"):
            break
        head, _, data = chunk[2:].partition(b"\r\n\r\n")
        headers = {}
        for line in head.split(b"\r\n"):
            k, _, v = line.decode("latin-1").partition(":")
            headers[k.strip().lower()] = v.strip()
        disposition = headers.get("content-disposition", "")
        fields = {}
        for item in disposition.split(";")[1:]:
            k, _, v = item.strip().partition("=")
            fields[k] = v.strip('"')
        part = {
            "name": fields.get("name"),
            "filename": fields.get("filename"),
            "content_type": headers.get("content-type"),
            "size": len(data),
            "sha256": hashlib.sha256(data).hexdigest(),
        }
        if len(data) <= SMALL:
            part["data_b64"] = base64.b64encode(data).decode()
        parts.append(part)
    return parts


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        self.connection_number = self.server.next_connection()

    def log_message(self, fmt, *args):
        pass

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            out = bytearray()
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip(), 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return bytes(out)
                out += self.rfile.read(size)
                self.rfile.readline()
                if len(out) > MAX_BODY:
                    raise ValueError("body too large")
        length = int(self.headers.get("Content-Length", "0"))
        if length > MAX_BODY:
            raise ValueError("body too large")
        return self.rfile.read(length)

    def reply(self, code, body, content_type="application/octet-stream"):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        body = self.read_body()
        path = self.path
        if path.startswith("/status/"):
            code = int(path[len("/status/"):])
            self.reply(code, ("status %d body" % code).encode(), "text/plain")
        elif path.startswith("/bytes/"):
            n = int(path[len("/bytes/"):])
            pattern = bytes((i * 7 + 3) % 256 for i in range(256 * 7))
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(n))
            self.end_headers()
            sent = 0
            block = pattern * 40
            while sent < n:
                # (i * 7 + 3) mod 256 repeats every 256 bytes.
                piece = block[sent % 256:][: min(n - sent, 65536)]
                self.wfile.write(piece)
                sent += len(piece)
        elif path == "/utf8":
            self.reply(200, "grüße, 世界\0end".encode("utf-8"), "text/plain; charset=utf-8")
        else:
            with self.server.lock:
                handshakes = self.server.handshakes
            ctype = self.headers.get("Content-Type", "")
            info = {
                "method": self.command,
                "path": path,
                "connection": self.connection_number,
                "handshakes": handshakes,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body_size": len(body),
                "body_sha256": hashlib.sha256(body).hexdigest(),
                "parts": parse_multipart(body, ctype) if ctype.startswith("multipart/") else None,
            }
            if len(body) <= SMALL:
                info["body_b64"] = base64.b64encode(body).decode()
            self.reply(200, json.dumps(info).encode(), "application/json")

    do_GET = do_POST = do_PUT = handle_any


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ready", required=True)
    ap.add_argument("--certs", default="")
    ap.add_argument("--tls", action="append", default=[])
    ap.add_argument("--plain", action="append", default=[])
    args = ap.parse_args()
    exit_with_parent()
    servers = {}
    for spec in args.tls:
        name, _, base = spec.partition("=")
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(os.path.join(args.certs, base + ".pem"), os.path.join(args.certs, base + ".key"))
        servers[name] = Server(ctx)
    for name in args.plain:
        servers[name] = Server(None)
    for server in servers.values():
        threading.Thread(target=server.serve_forever, daemon=True).start()
    write_ready(args.ready, {name: s.server_address[1] for name, s in servers.items()})
    threading.Event().wait()


if __name__ == "__main__":
    main()
