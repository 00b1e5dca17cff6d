#!/usr/bin/python3
"""HTTPS server that appends every request to a log and answers
{"status":"OK"}: for tests that check what was sent, and what was not.

  recording.py --ready FILE --certs DIR --log FILE

The ready file names the port as "recording". Each log line is JSON: method,
path (with the query) and the multipart fields as text.
"""
import argparse
import base64
import json
import os
import socketserver
import ssl
import threading
from http.server import BaseHTTPRequestHandler, HTTPServer

from https_echo import parse_multipart
from loopback import HOST, exit_with_parent, write_ready

MAX_BODY = 16 << 20


class Server(socketserver.ThreadingMixIn, HTTPServer):
    daemon_threads = True

    def __init__(self, tls, log_path):
        super().__init__((HOST, 0), Handler)
        self.tls = tls
        self.log_path = log_path
        self.lock = threading.Lock()

    def finish_request(self, request, client_address):
        try:
            request = self.tls.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        self.RequestHandlerClass(request, client_address, self)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(min(length, MAX_BODY))
        ctype = self.headers.get("Content-Type", "")
        fields = {}
        if ctype.startswith("multipart/"):
            for part in parse_multipart(body, ctype) or []:
                data = base64.b64decode(part.get("data_b64", ""))
                fields[part["name"]] = data.decode("utf-8", "replace")
        entry = {"method": self.command, "path": self.path, "fields": fields}
        with self.server.lock:
            with open(self.server.log_path, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")
        answer = b'{"status":"OK"}'
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    do_GET = do_POST = handle_any


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ready", required=True)
    ap.add_argument("--certs", required=True)
    ap.add_argument("--log", required=True)
    args = ap.parse_args()
    exit_with_parent()
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(args.certs, "server.pem"), os.path.join(args.certs, "server.key"))
    server = Server(ctx, args.log)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    write_ready(args.ready, {"recording": server.server_address[1]})
    threading.Event().wait()


if __name__ == "__main__":
    main()
