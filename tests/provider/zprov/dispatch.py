"""The provider endpoint: one multipart POST whose field "data" names the
operation, dispatched through OPS. Faults queued by the tests are applied
around the operations: transport and protocol faults before the operation
runs, answer edits after it, and the rest are read by the operations."""
import json
import time

from . import envelope, ops_clearing, ops_messages, ops_session, ops_test, ops_zovabill
from .replies import error
from . import ops_account


class Op:
    def __init__(self, handler, states=None, allows_envelope=False):
        self.handler = handler
        self.states = states  # web-session states the op needs; None: no web session
        self.allows_envelope = allows_envelope


# One row per operation; later operations add their own module and rows.
OPS = {
    "connect": Op(ops_session.connect),
    "login": Op(ops_session.login, states=("connected",)),
    "disconnect": Op(ops_session.disconnect, states=("connected", "loggedin")),
    "getuserdata": Op(ops_account.get_user_data, states=("loggedin",)),
    "getMetrics": Op(ops_account.get_metrics, states=("loggedin",)),
    "getWebSession": Op(ops_account.get_web_session, states=("loggedin",)),
    "requestIdentity": Op(ops_account.request_identity, states=("loggedin",)),
    "signedauthentication": Op(ops_account.signed_authentication, states=("loggedin",), allows_envelope=True),
    "sendEmail": Op(ops_account.send_email, states=("loggedin",), allows_envelope=True),
    "echo": Op(ops_test.echo, states=("loggedin",), allows_envelope=True),
    "requestEnforced": Op(ops_messages.request_enforced, states=("loggedin",)),
    "newTransaction": Op(ops_messages.new_transaction, states=("loggedin",), allows_envelope=True),
    "validatezovabill": Op(ops_zovabill.validate_zovabill),
    "requestKey": Op(ops_clearing.request_key, states=("loggedin",), allows_envelope=True),
}

RATE_LIMIT = (15, "You reached the maximum number of transactions per second. Please try again later.")
MAX_STALL_MS = 600000
MAX_HUGE = 64 << 20


class Ctx:
    def __init__(self, state, profile, query, fields, entry, base_url=None):
        self.state = state
        self.base_url = base_url  # the provider's address as reached (providers only)
        self.profile = profile
        self.query = query
        self.fields = fields
        self.entry = entry
        self.data = {}
        self.request = {}
        self.envelope = False
        self.session = None
        self.fault = None


class Reply:
    """What the connection handler sends: a JSON answer, a raw body, or a
    transport fault."""

    def __init__(self, body=None, raw=None, status=200, transport=None, content_type=None, writer=None):
        self.body = body
        self.raw = raw
        self.status = status
        self.transport = transport  # None, "close" or "truncate"
        self.content_type = content_type  # for raw bodies; default text/html
        self.writer = writer  # writes the whole answer itself (handler) instead
        self.entry = {}

    def payload(self):
        if self.raw is not None:
            return self.raw.encode("utf-8") if isinstance(self.raw, str) else self.raw
        return envelope.compact(self.body).encode("utf-8")


def field_summary(fields):
    out = {}
    for name, value in fields.items():
        out[name] = {"size": len(value)}
    return out


def handle(state, profile, query, fields, base_url=None):
    """The reply to one request on a provider's API address."""
    entry = {"prefix": profile.prefix, "host": profile.host, "query": query,
             "fields": field_summary(fields), "checks": {}, "op": None, "generation": state.begin()}
    ctx = Ctx(state, profile, query, fields, entry, base_url)
    raw = fields.get("data")
    try:
        data = json.loads(raw.decode("utf-8")) if raw is not None else None
    except (UnicodeDecodeError, ValueError):
        data = None
    if not isinstance(data, dict):
        entry["data"] = None
        entry["checks"]["data"] = "missing or not a JSON object"
        return finish(state, entry, Reply(error(64, "Missing parameter.")))
    entry["data"] = data
    ctx.data = data
    op = data.get("op") if isinstance(data.get("op"), str) else ""
    entry["op"] = op
    entry["envelope"] = "encData" in data and op != "login"

    fault = state.take_fault(profile, op)
    if fault is not None:
        entry["fault"] = fault["action"]
        early = early_fault(fault)
        if early is not None:
            return finish(state, entry, early)
        if fault["action"] == "stall":
            state.stall(min(int(fault.get("ms", 1000)), MAX_STALL_MS) / 1000.0)
    ctx.fault = fault

    spec = OPS.get(op)
    if spec is None:
        return finish(state, entry, Reply(error(59, "Unknown operation.")))
    if spec.states is not None:
        ctx.session = state.session(query, profile, spec.states)
        entry["ws_known"] = ctx.session is not None
        if ctx.session is None:
            return finish(state, entry, Reply(error(*ops_session.INVALID_SESSION)))
    ctx.request = data
    if entry["envelope"]:
        if not spec.allows_envelope:
            entry["checks"]["envelope"] = "not for this operation"
            return finish(state, entry, Reply(error(59, "Internal Protocol Error")))
        try:
            ctx.request = envelope.open_request(data, ctx.session["sk"])
        except envelope.EnvelopeError as e:
            entry["checks"]["envelope"] = e.check
            return finish(state, entry, Reply(error(59, "Internal Protocol Error")))
        ctx.envelope = True
        entry["checks"]["envelope"] = "ok"
        entry["inner"] = ctx.request
    body = spec.handler(ctx)
    if fault is not None and fault["action"] == "hold":
        # The operation took effect (a registration is recorded); only its
        # answer waits, and may then be replaced.
        state.stall(min(int(fault.get("ms", 1000)), MAX_STALL_MS) / 1000.0)
        then = early_fault(fault["then"]) if isinstance(fault.get("then"), dict) else None
        if then is not None:
            return finish(state, entry, then)
    return finish(state, entry, late_fault(fault, body))


def early_fault(fault):
    """A reply that replaces the operation, or None."""
    action = fault["action"]
    if action == "close":
        return Reply(transport="close")
    if action == "truncate":
        return Reply(transport="truncate", raw='{"status":"OK","remainder":"0123456789')
    if action == "empty":
        return Reply(raw="")
    if action == "notjson":
        return Reply(raw="<html><body>502 Bad Gateway</body></html>")
    if action == "raw":
        return Reply(raw=str(fault.get("body", "")))
    if action == "ratelimit":
        return Reply(error(*RATE_LIMIT))
    if action == "error":
        body = {"status": fault.get("status", "ERROR")}
        for name in ("code", "desc"):
            if name in fault:
                body[name] = fault[name]
        return Reply(body)
    return None


def late_fault(fault, body):
    """Edits of the operation's answer."""
    reply = Reply(body)
    if fault is None:
        return reply
    action = fault["action"]
    if action == "set":
        body.update(fault.get("members", {}))
    elif action == "omit":
        for name in fault.get("members", []):
            body.pop(name, None)
    elif action == "huge":
        size = min(int(fault.get("size", 1 << 20)), MAX_HUGE)
        body[fault.get("member", "status")] = str(fault.get("char", "A"))[:1] * size
    elif action == "http_status":
        reply.status = int(fault.get("status", 500))
    elif action == "trickle":
        reply.writer = trickled_answer(reply.payload(), int(fault.get("bytes", 149)), int(fault.get("ms", 60000)))
    return reply


def trickled_answer(payload, first, ms):
    """A writer that announces the whole answer, sends its first bytes at
    once and the rest one byte every half second; after ms (at most
    MAX_STALL_MS) it closes what is still unsent. A client that gives up
    ends it."""
    def write(handler):
        handler.send_response(200)
        handler.send_header("Content-Type", "application/json")
        handler.send_header("Content-Length", str(len(payload)))
        handler.end_headers()
        deadline = time.monotonic() + min(ms, MAX_STALL_MS) / 1000.0
        try:
            handler.wfile.write(payload[:first])
            handler.wfile.flush()
            for i in range(first, len(payload)):
                if time.monotonic() >= deadline:
                    break
                time.sleep(0.5)
                handler.wfile.write(payload[i:i + 1])
                handler.wfile.flush()
        except OSError:
            pass
        handler.close_connection = True
    return write


def finish(state, entry, reply):
    if reply.body is not None:
        entry["answer"] = {"status": reply.body.get("status"), "code": reply.body.get("code")}
    else:
        entry["answer"] = {"transport": reply.transport or "raw"}
    state.record(entry, entry.pop("generation"))
    reply.entry = entry
    return reply


# The operator's lookup service (on its own hosts) and the providers'
# configuration.
from . import ops_lookup  # noqa: E402

OPS.update({
    "lookupProvider": Op(ops_lookup.lookup_provider),
    "passwordReset": Op(ops_lookup.password_reset),
    "getConfiguration": Op(ops_lookup.get_configuration),
})
