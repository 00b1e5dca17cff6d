"""What the provider keeps in memory: profiles, users and their identities,
web sessions, the fault queue and the request log. One lock guards it all;
handlers run on the connection threads."""
import copy
import json
import os
import secrets
import threading
import time

from . import identity

MAX_LOG = 10000
MAX_FAULTS = 1000


class Profile:
    """One provider served under a path prefix (and optionally its own host)."""

    def __init__(self, cfg, keys_dir):
        self.prefix = cfg.get("prefix", "")
        self.host = cfg.get("host", "")
        self.name = cfg.get("name", "zovafy test provider")
        self.id = int(cfg.get("id", 2))
        self.version = cfg.get("version", "4.1.2")
        self.conf_chk_sum = cfg.get("confChkSum", "")
        self.chosen_cipher = int(cfg.get("chosenCipher", 1))
        key = cfg.get("key", "provider")
        self.private_key = read_text(os.path.join(keys_dir, key + ".key"))
        self.other_private_key = read_text(os.path.join(keys_dir, "provider_other.key"))

    def describe(self):
        return {"prefix": self.prefix, "host": self.host, "name": self.name, "id": self.id,
                "version": self.version, "confChkSum": self.conf_chk_sum}


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read().strip()


class State:
    def __init__(self, config, keys_dir):
        self.lock = threading.RLock()
        # Stalls wait on their own condition, so that the lock stays free.
        self.stall_condition = threading.Condition()
        self.stall_releases = 0
        self.keys_dir = keys_dir
        self.profiles = [Profile(p, keys_dir) for p in config["profiles"]]
        self.default_identity = identity.load(os.path.join(keys_dir, "default_identity.zif"))
        self.identities = {}
        self.users = {}
        for u in config["users"]:
            user = dict(u)
            if user.get("identity"):
                fields = identity.load(os.path.join(keys_dir, user["identity"]))
                user["userId"] = identity.number(fields["UserID"])
                self.identities[user["userId"]] = dict(fields, owner=user["username"])
            self.users[user["username"]] = user
        self.started = time.monotonic()
        self.last_activity = self.started
        self.base_url = ""  # https://localhost:<main port>, set when listening
        self.generation = 0
        self.reset()

    def stall(self, seconds):
        """Waits that long, or until the test releases the stalls now waiting."""
        with self.stall_condition:
            release = self.stall_releases
            self.stall_condition.wait_for(lambda: self.stall_releases != release, timeout=seconds)

    def release_stalls(self):
        with self.stall_condition:
            self.stall_releases += 1
            self.stall_condition.notify_all()

    def reset(self, keep_sessions=False):
        with self.lock:
            if not keep_sessions:
                self.sessions = {}
            self.faults = []
            self.log = []
            self.seq = 0
            self.enforced = []  # obligatory attachments: {file, data, hash, url}
            self.transactions = {}  # containerHash -> registered transaction
            # Requests still running (a stalled answer) belong to the old log.
            self.generation += 1

    def touch(self):
        self.last_activity = time.monotonic()

    # --- profiles --------------------------------------------------------

    def profile_for(self, host, path):
        """The profile whose API address is this host and path, or None."""
        for p in self.profiles:
            if p.host and p.host != host:
                continue
            if not p.host and host not in ("localhost", "127.0.0.1"):
                continue
            if path == p.prefix + "/zovafy2.php":
                return p
        return None

    def serves_host(self, host):
        return host in ("localhost", "127.0.0.1") or any(p.host == host for p in self.profiles)

    # --- web sessions ----------------------------------------------------

    def new_session(self, profile, **values):
        with self.lock:
            ws = secrets.token_hex(16)
            self.sessions[ws] = dict(values, ws=ws, prefix=profile.prefix, host=profile.host,
                                     state="connected")
            return self.sessions[ws]

    def session(self, ws, profile, states):
        """The web session of this id and profile in one of the states, or None."""
        with self.lock:
            s = self.sessions.get(ws)
            if s is None or s["prefix"] != profile.prefix or s["host"] != profile.host:
                return None
            return s if s["state"] in states else None

    def sessions_view(self):
        with self.lock:
            return [{"ws": s["ws"], "prefix": s["prefix"], "host": s["host"], "state": s["state"],
                     "user": s.get("user", ""), "keyId": s.get("keyId")}
                    for s in self.sessions.values()]

    # --- faults ----------------------------------------------------------

    def add_faults(self, entries):
        with self.lock:
            if len(self.faults) + len(entries) > MAX_FAULTS:
                raise ValueError("too many queued faults")
            for e in entries:
                if not isinstance(e, dict) or not isinstance(e.get("action"), str):
                    raise ValueError("a fault needs an action")
                f = copy.deepcopy(e)
                f.setdefault("op", "*")
                f["times"] = int(f.get("times", 1))
                if f["times"] < 1:
                    raise ValueError("times must be 1 or more")
                self.faults.append(f)
            return len(self.faults)

    def take_fault(self, profile, op):
        """The first queued fault for this profile and op, consumed once."""
        with self.lock:
            for i, f in enumerate(self.faults):
                if "prefix" in f and f["prefix"] != profile.prefix:
                    continue
                if "host" in f and f["host"] != profile.host:
                    continue
                if f["op"] not in ("*", op):
                    continue
                f["times"] -= 1
                if f["times"] == 0:
                    del self.faults[i]
                return f
            return None

    # --- request log -----------------------------------------------------

    def begin(self):
        """The log generation a new request belongs to."""
        with self.lock:
            return self.generation

    def record(self, entry, generation=None):
        with self.lock:
            if generation is not None and generation != self.generation:
                return entry
            self.seq += 1
            entry["seq"] = self.seq
            entry["t"] = round(time.monotonic() - self.started, 3)
            self.log.append(entry)
            del self.log[:-MAX_LOG]
            return entry

    def log_view(self, since=0):
        with self.lock:
            return json.loads(json.dumps([e for e in self.log if e["seq"] > since]))
