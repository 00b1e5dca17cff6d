#!/usr/bin/python3
"""SMTP server on loopback for mail tests (Debian's python3-aiosmtpd).

  smtp_server.py --ready FILE --store DIR [--certs DIR] [--user NAME:PASSWORD]...
                 --listen NAME=MODE[@ADDRESS:PORT] [--listen ...]...

MODE is one of
  plain      no STARTTLS offered
  starttls   STARTTLS offered with server.pem/.key from --certs (test CA)
  untrusted  STARTTLS offered with untrusted.pem/.key (a CA nobody trusts)
  refuse     like starttls, but every login is answered with 535
  reject     like plain, but a recipient whose local part is "refused" is
             answered with 550, and every message at the end of its data
             with 554 (nothing is stored)
  close      closes each connection at once, before any greeting

A listener takes an ephemeral port on 127.0.0.1 unless @ADDRESS:PORT names a
loopback address (127.x.y.z) and port, as tests inside a network namespace of
their own do (port 25 of 127.0.0.2, ...).

AUTH (PLAIN, LOGIN) is offered with and without TLS. Only the names and
passwords of --user pass; anything else is answered with 535. The ready file
maps every NAME to its port. DIR/auth-NAME.json counts the AUTH commands the
listener received: {"total": n, "without_tls": m}, whether they passed or not.

Each accepted message is stored in DIR as msg-N.eml (the data as received)
and msg-N.json (listener, connection number, mail_from, rcpt_tos, whether the
connection was under TLS, the login name). DIR/connections-NAME.json holds
the number of connections the listener has accepted.
"""
import argparse
import asyncio
import ipaddress
import json
import logging
import os
import signal
import ssl
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword, syntax

from loopback import HOST, exit_with_parent, write_ready


def write_atomic(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.rename(tmp, path)


class Store:
    def __init__(self, folder):
        self.folder = folder
        self.messages = 0
        self.connections = {}
        self.auths = {}

    def auth(self, listener, tls):
        counts = self.auths.setdefault(listener, {"total": 0, "without_tls": 0})
        counts["total"] += 1
        if not tls:
            counts["without_tls"] += 1
        write_atomic(os.path.join(self.folder, "auth-%s.json" % listener), json.dumps(counts).encode())

    def connection(self, listener):
        n = self.connections.get(listener, 0) + 1
        self.connections[listener] = n
        write_atomic(os.path.join(self.folder, "connections-%s.json" % listener),
                     json.dumps(n).encode())
        return n

    def message(self, meta, content):
        self.messages += 1
        base = os.path.join(self.folder, "msg-%d" % self.messages)
        write_atomic(base + ".eml", content)
        # The description last: a reader that sees it finds the content too.
        write_atomic(base + ".json", json.dumps(meta).encode())


REJECTED_RECIPIENT = "550 5.1.1 Recipient address rejected by the test server"
REJECTED_MESSAGE = "554 5.6.0 Message refused by the test server"


class Handler:
    def __init__(self, store, listener, reject=False):
        self.store = store
        self.listener = listener
        self.reject = reject

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.reject and address.split("@", 1)[0].lower() == "refused":
            return REJECTED_RECIPIENT
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.reject:
            return REJECTED_MESSAGE
        meta = {
            "listener": self.listener,
            "connection": getattr(server, "zf_connection", 0),
            "mail_from": envelope.mail_from,
            "rcpt_tos": list(envelope.rcpt_tos),
            "tls": session.ssl is not None,
            "login": getattr(server, "zf_login", None),
        }
        content = envelope.original_content
        if content is None:
            content = envelope.content
        if isinstance(content, str):
            content = content.encode("utf-8", "surrogateescape")
        self.store.message(meta, content)
        return "250 OK"


class Authenticator:
    def __init__(self, users, refuse=False):
        self.users = users
        self.refuse = refuse

    def __call__(self, server, session, envelope, mechanism, auth_data):
        if self.refuse or not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        login = auth_data.login.decode("utf-8", "replace")
        password = auth_data.password.decode("utf-8", "replace")
        if (login, password) not in self.users:
            return AuthResult(success=False, handled=False)
        server.zf_login = login
        return AuthResult(success=True)


class CountingSMTP(SMTP):
    def __init__(self, store, listener, **kwargs):
        super().__init__(**kwargs)
        self.zf_store = store
        self.zf_listener = listener

    def connection_made(self, transport):
        first = self.transport is None
        super().connection_made(transport)
        if first:
            self.zf_connection = self.zf_store.connection(self.zf_listener)

    @syntax("AUTH <mechanism>")
    async def smtp_AUTH(self, arg):
        # Counted before anything is checked: tests assert that some servers
        # never see a login attempt at all.
        self.zf_store.auth(self.zf_listener, self.session.ssl is not None)
        return await super().smtp_AUTH(arg)


class Closing(asyncio.Protocol):
    """Counts the connection and closes it before saying anything."""

    def __init__(self, store, listener):
        self.store = store
        self.listener = listener

    def connection_made(self, transport):
        self.store.connection(self.listener)
        transport.close()


def tls_context(certs, base):
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(os.path.join(certs, base + ".pem"), os.path.join(certs, base + ".key"))
    return ctx


def listen_address(spec):
    """(name, mode, host, port) of one --listen value."""
    name, rest = spec.split("=", 1)
    mode, host, port = rest, HOST, 0
    if "@" in rest:
        mode, where = rest.split("@", 1)
        host, port = where.rsplit(":", 1)
        port = int(port)
        if not ipaddress.ip_address(host).is_loopback:
            raise SystemExit("not a loopback address: " + host)
    return name, mode, host, port


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ready", required=True)
    parser.add_argument("--store", required=True)
    parser.add_argument("--certs")
    parser.add_argument("--user", action="append", default=[])
    parser.add_argument("--listen", action="append", default=[])
    args = parser.parse_args()

    exit_with_parent()
    # Refused handshakes and logins are what the tests provoke: no tracebacks.
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)
    warnings.filterwarnings("ignore", message=".*login_data")
    os.makedirs(args.store, exist_ok=True)
    store = Store(args.store)
    users = {tuple(u.split(":", 1)) for u in args.user}
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    ports = {}
    for spec in args.listen:
        name, mode, host, port = listen_address(spec)
        ctx = None
        if mode in ("starttls", "refuse"):
            ctx = tls_context(args.certs, "server")
        elif mode == "untrusted":
            ctx = tls_context(args.certs, "untrusted")
        elif mode not in ("plain", "reject", "close"):
            raise SystemExit("unknown mode " + mode)

        def factory(name=name, ctx=ctx, mode=mode):
            if mode == "close":
                return Closing(store, name)
            return CountingSMTP(store, name, handler=Handler(store, name, reject=(mode == "reject")),
                                hostname="localhost",
                                tls_context=ctx, require_starttls=False, auth_require_tls=False,
                                authenticator=Authenticator(users, refuse=(mode == "refuse")),
                                data_size_limit=None, timeout=120, loop=loop)

        server = loop.run_until_complete(loop.create_server(factory, host, port, reuse_address=True))
        ports[name] = server.sockets[0].getsockname()[1]
    loop.add_signal_handler(signal.SIGTERM, loop.stop)
    write_ready(args.ready, ports)
    loop.run_forever()


if __name__ == "__main__":
    main()
