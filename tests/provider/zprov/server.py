"""HTTPS on 127.0.0.1: HTTP/1.1 with keep-alive, request bodies by length or
chunked, multipart forms, and dispatch by host name and path."""
import json
import socket
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, HTTPServer

from . import control, dispatch, ops_messages

HOST = "127.0.0.1"
MAX_BODY = 256 << 20
IDLE_CONNECTION_SECONDS = 120


def log(*args):
    print("provider:", *args, file=sys.stderr, flush=True)


class Server(socketserver.ThreadingMixIn, HTTPServer):
    daemon_threads = True
    allow_reuse_address = False

    def __init__(self, state, tls_context, name):
        super().__init__((HOST, 0), Handler)
        self.state = state
        self.tls = tls_context
        self.name = name

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread, so a stalled
        # client cannot hold up the listener.
        try:
            request.settimeout(30)
            request = self.tls.wrap_socket(request, server_side=True)
            request.settimeout(IDLE_CONNECTION_SECONDS)
        except (ssl.SSLError, OSError) as e:
            log(f"[{self.name}] TLS handshake failed: {e}")
            return
        self.RequestHandlerClass(request, client_address, self)


def tls_context(cert, key):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    ctx.set_alpn_protocols(["http/1.1"])
    return ctx


def parse_multipart(body, content_type):
    """{name: bytes} of a multipart/form-data body; parts need no file name
    or content type. None when the body is not multipart."""
    if not content_type.lower().startswith("multipart/form-data"):
        return None
    boundary = None
    for piece in content_type.split(";")[1:]:
        key, _, value = piece.strip().partition("=")
        if key.lower() == "boundary":
            boundary = value.strip('"')
    if not boundary:
        return None
    delimiter = b"\r\n--" + boundary.encode("latin-1")
    fields = {}
    for chunk in (b"\r\n" + body).split(delimiter)[1:]:
        if chunk.startswith(b"--"):
            break
        head, sep, data = chunk[2:].partition(b"\r\n\r\n")
        if not sep:
            continue
        name = None
        for line in head.split(b"\r\n"):
            key, _, value = line.decode("latin-1").partition(":")
            if key.strip().lower() != "content-disposition":
                continue
            for param in value.split(";")[1:]:
                pk, _, pv = param.strip().partition("=")
                if pk.lower() == "name":
                    name = pv.strip('"')
        if name is not None and name not in fields:
            fields[name] = data
    return fields


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "zovafy-test-provider"

    def log_message(self, fmt, *args):
        pass  # one line per request below; never bodies or query strings

    def read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            parts, total = [], 0
            while True:
                line = self.rfile.readline(1024)
                size = int(line.split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline(1024) not in (b"\r\n", b"\n", b""):
                        pass
                    return b"".join(parts)
                total += size
                if total > MAX_BODY:
                    raise ValueError("body too large")
                parts.append(self.rfile.read(size))
                self.rfile.readline(16)
        length = int(self.headers.get("Content-Length", "0") or 0)
        if length < 0 or length > MAX_BODY:
            raise ValueError("bad length")
        return self.rfile.read(length)

    def host(self):
        host = self.headers.get("Host", "")
        if host.startswith("["):
            return host.split("]")[0] + "]"
        return host.rsplit(":", 1)[0].lower() if ":" in host else host.lower()

    def do_GET(self):
        self.serve("GET")

    def do_POST(self):
        self.serve("POST")

    def serve(self, method):
        state = self.server.state
        state.touch()
        try:
            body = self.read_body()
        except (ValueError, OSError):
            self.send_json(400, {"status": "ERROR", "code": 59, "desc": "bad request body"}, close=True)
            return
        # The path as sent: the request handler folds a leading "//" into "/",
        # and tests check what the client made of a trailing "/".
        target = self.requestline.split(" ")[1] if self.requestline.count(" ") >= 2 else self.path
        path, _, query = target.partition("?")
        url = urllib.parse.SplitResult("", "", path, query, "")
        host = self.host()
        from . import services  # the operator's lookup and ads hosts
        reply = services.handle(state, method, host, url.path, url.query, body,
                                self.headers.get("Content-Type", ""), self.server.server_address[1])
        if reply is not None:
            self.send_reply(reply)
            return
        if url.path.startswith("/__test/") and host in ("localhost", "127.0.0.1"):
            status, answer = control.handle(state, method, url.path, url.query, body)
            self.send_json(status, answer)
            if url.path == "/__test/shutdown":
                threading.Thread(target=self.server.shutdown_all, daemon=True).start()
            return
        if method == "GET":
            served = ops_messages.download(state, host, url.path)
            if served is not None:
                self.send_bytes(*served)
                return
        from . import ops_legacy  # sdk.php, connCheck.html, PAC scripts
        page = ops_legacy.serve(state, method, host, url.path, url.query)
        if page is not None:
            self.send_reply(page)
            return
        profile = state.profile_for(host, url.path) if state.serves_host(host) else None
        if profile is None:
            from . import ops_account
            page = ops_account.page(state, host, url.path, url.query) if method == "GET" else None
            if page is not None:
                self.send_text(*page)
                return
            state.record({"host": host, "path": url.path, "op": None, "answer": {"http": 404}})
            self.send_text(404, "not found\n")
            return
        fields = parse_multipart(body, self.headers.get("Content-Type", ""))
        # The address the provider was reached at, as a configuration names it.
        base_url = f"https://{host}:{self.server.server_address[1]}{profile.prefix}"
        reply = dispatch.handle(state, profile, url.query, fields or {}, base_url=base_url)
        log(f"[{self.server.name}] {profile.host or 'localhost'}{profile.prefix} op={reply.entry.get('op')}"
            f" answer={reply.entry.get('answer')}")
        try:
            self.send_reply(reply)
        except OSError:
            self.close_connection = True  # the client gave up (a stalled answer)

    def send_reply(self, reply):
        if reply.writer is not None:
            reply.writer(self)
            return
        if reply.transport == "close":
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        payload = reply.payload()
        if reply.transport == "truncate":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(payload) + 1000))
            self.end_headers()
            self.wfile.write(payload)
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        self.send_response(reply.status)
        self.send_header("Content-Type", "application/json" if reply.raw is None else
                         reply.content_type or "text/html")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    def send_json(self, status, answer, close=False):
        payload = json.dumps(answer, ensure_ascii=False).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(payload)))
        if close:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(payload)

    def send_bytes(self, status, data):
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def send_text(self, status, text):
        payload = text.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)


class Listeners:
    """All listening servers of one provider process; they share one state."""

    def __init__(self):
        self.servers = []
        self.refused = None
        self.done = threading.Event()

    def add(self, server):
        server.shutdown_all = self.shutdown
        self.servers.append(server)
        threading.Thread(target=server.serve_forever, daemon=True).start()

    def refused_port(self):
        """A port bound but not listening: connections to it are refused."""
        self.refused = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.refused.bind((HOST, 0))
        return self.refused.getsockname()[1]

    def shutdown(self):
        for s in self.servers:
            s.shutdown()
        self.done.set()

    def wait(self, state, idle_seconds):
        while not self.done.wait(1.0):
            if idle_seconds > 0 and time.monotonic() - state.last_activity > idle_seconds:
                log(f"idle for {idle_seconds} s, stopping")
                self.shutdown()
