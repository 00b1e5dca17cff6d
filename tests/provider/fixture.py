#!/usr/bin/python3
"""Starts and stops the test provider for a CTest fixture.

  fixture.py start DIR --keys KEYS [provider options...]
  fixture.py stop DIR

start: writes fresh certificates into DIR/certs (tools/gen_test_certs.py),
starts provider.py in a session of its own with its output in
DIR/provider.log, waits for DIR/ready.json and checks that it names the
started process. stop: ends exactly that process (by the id in the ready
file, after checking its command line), first with SIGTERM, then SIGKILL.
"""
import json
import os
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
START_SECONDS = 60


def ready_path(folder):
    return os.path.join(folder, "ready.json")


def our_provider(pid, folder):
    """True when pid is a provider started for this folder (ids get reused)."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            args = f.read().split(b"\0")
    except OSError:
        return False
    return any(a.endswith(b"provider.py") for a in args) and ready_path(folder).encode() in args


def stop(folder):
    try:
        with open(ready_path(folder)) as f:
            pid = int(json.load(f)["pid"])
    except (OSError, ValueError, KeyError):
        return 0
    if our_provider(pid, folder):
        os.kill(pid, signal.SIGTERM)
        for _ in range(100):
            if not our_provider(pid, folder):
                break
            time.sleep(0.1)
        else:
            os.kill(pid, signal.SIGKILL)
    os.unlink(ready_path(folder))
    return 0


def start(folder, provider_args):
    os.makedirs(folder, mode=0o700, exist_ok=True)
    stop(folder)
    certs = os.path.join(folder, "certs")
    subprocess.run([sys.executable, os.path.join(ROOT, "tools", "gen_test_certs.py"), certs], check=True)
    log = open(os.path.join(folder, "provider.log"), "ab")
    proc = subprocess.Popen([sys.executable, os.path.join(HERE, "provider.py"), "--ready", ready_path(folder),
                             "--certs", certs] + provider_args,
                            stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
    deadline = time.monotonic() + START_SECONDS
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            print(f"provider ended with {proc.returncode}; see {folder}/provider.log", file=sys.stderr)
            return 1
        try:
            with open(ready_path(folder)) as f:
                ready = json.load(f)
            if ready.get("pid") == proc.pid:
                print(f"provider {proc.pid} ready: {ready['ports']}")
                return 0
        except (OSError, ValueError):
            pass
        time.sleep(0.05)
    proc.kill()
    print("provider did not get ready", file=sys.stderr)
    return 1


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("start", "stop"):
        sys.exit(__doc__)
    folder = os.path.abspath(sys.argv[2])
    return start(folder, sys.argv[3:]) if sys.argv[1] == "start" else stop(folder)


if __name__ == "__main__":
    sys.exit(main())
