"""The operator's provider list on providers.localhost: "GET
/providerlist.json" (op "providerList"), a JSON object from provider names to
{url, logo, logoname, type, compatibility, country}, and "GET /logos/<name>"
(op "logo"). Faults with "op": "providerList": the text faults of pages
(notjson, empty, raw, close, truncate, stall, http_status) and "set" /
"omit" of providers by name."""
import json

from . import pages
from .dispatch import Reply
from .ops_ads import png

PROVIDERS_HOST = "providers.localhost"

LOGOS = {
    "zovafy.png": png((20, 80, 200)),
    "second.png": png((200, 120, 20)),
    "old.png": png((90, 90, 90)),
    "broken.png": b"<html><body>not an image</body></html>\n",
}

# name: (where url points, logo, type, compatibility, country). The names
# sort differently with and without regard to letter case.
PROVIDERS = {
    "zovafy test provider": ("main", "zovafy.png", "free", "4.1.2", "DE"),
    "Second test provider": ("second", "second.png", "business", "4.2.0", "AT"),
    "old test provider": ("v411", "old.png", "free", "4.1.1", "CH"),
    "Plain http provider": ("http", "broken.png", "free", "4.1.2", "DE"),
    "no url provider": ("", "zovafy.png", "free", "4.1.2", "DE"),
}


def provider_url(where, port):
    return {"main": f"https://localhost:{port}", "second": f"https://second.localhost:{port}",
            "v411": f"https://localhost:{port}/v411", "http": f"http://localhost:{port}", "": ""}[where]


def provider_list(port):
    out = {}
    for name, (where, logo, kind, compatibility, country) in PROVIDERS.items():
        out[name] = {"url": provider_url(where, port), "logo": f"https://{PROVIDERS_HOST}:{port}/logos/{logo}",
                     "logoname": logo, "type": kind, "compatibility": compatibility, "country": country}
    return out


def serve(state, method, host, path, query, port):
    """The reply to one request on the provider-list host."""
    generation = state.begin()
    if method == "GET" and path == "/providerlist.json":
        entry = {"host": host, "path": path, "op": "providerList", "query": query}
        fault = state.take_fault(pages.Host(host), "providerList")
        if fault is not None:
            entry["fault"] = fault["action"]
        early = pages.early_text_fault(fault)
        if early is not None:
            return pages.finish(state, entry, early, generation)
        pages.wait_if_stalled(fault)
        listed = provider_list(port)
        if fault is not None and fault["action"] == "set":
            listed.update(fault.get("members", {}))
        if fault is not None and fault["action"] == "omit":
            for name in fault.get("members", []):
                listed.pop(name, None)
        text = json.dumps(listed, ensure_ascii=False, indent=1)
        reply = pages.late_status(fault, Reply(raw=text, content_type="application/json"))
        return pages.finish(state, entry, reply, generation)
    name = path[len("/logos/"):] if path.startswith("/logos/") else None
    data = LOGOS.get(name) if method == "GET" and name else None
    entry = {"host": host, "path": path, "op": "logo", "file": name}
    if data is None:
        return pages.finish(state, entry, Reply(raw="<html><body>404 not found</body></html>\n", status=404),
                            generation)
    return pages.finish(state, entry, Reply(raw=data, content_type="image/png"), generation)
