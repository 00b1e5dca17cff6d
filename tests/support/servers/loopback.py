"""Shared pieces of the loopback test servers: 127.0.0.1 only, ephemeral
ports announced in a ready file, and an exit when the starting process ends."""
import json
import os
import sys
import threading
import time

HOST = "127.0.0.1"


def write_ready(path, ports):
    """Writes the ports as JSON under a temporary name, then renames it, so a
    reader never sees half a file."""
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        json.dump(ports, f)
    os.rename(tmp, path)


def exit_with_parent():
    """Stops the whole process when the test that started it is gone."""
    parent = os.getppid()

    def watch():
        while True:
            time.sleep(0.3)
            if os.getppid() != parent:
                os._exit(0)

    threading.Thread(target=watch, daemon=True).start()


def log(*args):
    print(*args, file=sys.stderr, flush=True)
