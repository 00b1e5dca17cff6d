"""Plain GET pages beside the provider protocol (provider list, update feed
and packages, sdk.php, connCheck.html, PAC scripts): their faults, their log
entries and what they keep per log generation."""
import socket
import time

from .dispatch import MAX_STALL_MS, Reply

HTML_PAGE = "<html><body>502 Bad Gateway</body></html>"
STALL_CHUNK = 16 << 10


class Host:
    """Stands in for a profile when faults are matched: faults may name the
    host (and the prefix) of the page."""

    def __init__(self, host, prefix=""):
        self.host = host
        self.prefix = prefix


def generation_store(state, name, factory):
    """A dict of this log generation, made by factory() after each reset."""
    with state.lock:
        stores = state.__dict__.setdefault("page_stores", {})
        s = stores.get(name)
        if s is None or s["generation"] != state.generation:
            s = {"generation": state.generation, **factory()}
            stores[name] = s
        return s


def early_text_fault(fault):
    """A reply that replaces a text page, or None. "error" answers
    "ERROR:" + code (59 unless given); the rest as for the provider."""
    if fault is None:
        return None
    action = fault["action"]
    if action == "close":
        return Reply(transport="close")
    if action == "truncate":
        return Reply(transport="truncate", raw="OK|cut")
    if action == "empty":
        return Reply(raw="")
    if action == "notjson":
        return Reply(raw=HTML_PAGE)
    if action == "raw":
        return Reply(raw=str(fault.get("body", "")))
    if action == "error":
        return Reply(raw="ERROR:" + str(fault.get("code", 59)))
    return None


def wait_if_stalled(fault):
    """The "stall" fault: waits before the answer is made."""
    if fault is not None and fault["action"] == "stall":
        time.sleep(min(int(fault.get("ms", 1000)), MAX_STALL_MS) / 1000.0)


def late_status(fault, reply):
    """The "http_status" fault: the normal body under another status."""
    if fault is not None and fault["action"] == "http_status":
        reply.status = int(fault.get("status", 500))
    return reply


def answer_summary(reply):
    if reply.transport is not None:
        return {"transport": reply.transport}
    return {"http": reply.status, "size": len(reply.payload())}


def finish(state, entry, reply, generation, body_in_log=False):
    """Logs the request with what was answered and hands the reply on."""
    entry["answer"] = answer_summary(reply)
    if body_in_log and reply.transport is None:
        entry["answer"]["body"] = reply.payload().decode("utf-8", "replace")
    state.record(entry, generation)
    reply.entry = entry
    return reply


def stalled_body(data, ms, content_type):
    """A writer that announces the whole body, sends its first part, waits
    and closes without the rest (a download that stops moving)."""
    def write(handler):
        handler.send_response(200)
        handler.send_header("Content-Type", content_type)
        handler.send_header("Content-Length", str(len(data)))
        handler.end_headers()
        handler.wfile.write(data[:min(STALL_CHUNK, len(data) // 2)])
        handler.wfile.flush()
        time.sleep(min(int(ms), MAX_STALL_MS) / 1000.0)
        handler.close_connection = True
        try:
            handler.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
    return write
