#!/usr/bin/python3
"""The test provider: a zovafy provider on 127.0.0.1 over HTTPS, for tests.

  provider.py --ready FILE --certs DIR --keys DIR [--config FILE]
              [--tls NAME=CERTBASE]... [--idle SECONDS]

Listens with DIR/server.pem and DIR/server.key on an ephemeral port; each
--tls NAME=CERTBASE adds a listener with CERTBASE.pem/.key from the same
folder (same state, other certificate). When every listener is up it writes
the ready file (JSON): {"pid": ..., "ports": {"main": ..., NAME: ...,
"refused": ...}}; "refused" is a port on which connections are refused. The
keys folder holds the provider keys, the default identity and the user
identities; the config names the profiles and users (default_config.json
beside this file). See README.md for the control interface.
"""
import argparse
import json
import os
import signal
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "sealkit", "python"))

from zprov import server  # noqa: E402
from zprov.state import State  # noqa: E402


def write_ready(path, content):
    """Written under a temporary name and renamed, so a reader never sees half a file."""
    tmp = path + ".tmp"
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        json.dump(content, f)
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--ready", required=True)
    ap.add_argument("--certs", required=True)
    ap.add_argument("--keys", required=True)
    ap.add_argument("--config", default=os.path.join(HERE, "default_config.json"))
    ap.add_argument("--tls", action="append", default=[], metavar="NAME=CERTBASE")
    ap.add_argument("--idle", type=float, default=900, help="stop after this many idle seconds (0: never)")
    ap.add_argument("--max-body", type=int, default=server.MAX_BODY >> 20, metavar="MB",
                    help="largest request body taken")
    args = ap.parse_args()
    server.MAX_BODY = args.max_body << 20

    with open(args.config, encoding="utf-8") as f:
        config = json.load(f)
    state = State(config, args.keys)
    listeners = server.Listeners()
    ports = {}
    for name, base in [("main", "server")] + [t.split("=", 1) for t in args.tls]:
        ctx = server.tls_context(os.path.join(args.certs, base + ".pem"), os.path.join(args.certs, base + ".key"))
        srv = server.Server(state, ctx, name)
        ports[name] = srv.server_address[1]
        listeners.add(srv)
    ports["refused"] = listeners.refused_port()
    state.base_url = f"https://localhost:{ports['main']}"
    signal.signal(signal.SIGTERM, lambda *_: listeners.shutdown())
    write_ready(args.ready, {"pid": os.getpid(), "ports": ports})
    server.log(f"listening on 127.0.0.1 {ports}")
    listeners.wait(state, args.idle)
    return 0


if __name__ == "__main__":
    sys.exit(main())
