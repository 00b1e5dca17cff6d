"""The operator's ads service on ads.localhost: "GET /ads.php?pid=&pn=&lg="
describes the ad (image address, its SHA-256 and the clickable areas) and
"GET /img/<name>" serves the images. Requests are logged as op "ads" and
"image"; faults apply to op "ads" (all of dispatch's, and "ad" below)."""
import struct
import urllib.parse
import zlib

import sealkit_mirror as sk

ADS_HOST = "ads.localhost"


def png(rgb):
    """A 1x1 PNG of that colour."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"\x00" + bytes(rgb)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def jpeg(marker):
    """The start and end of a JPEG (JFIF) file with a comment; enough for
    readers that look at the first bytes."""
    comment = marker.encode("ascii")
    return (b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00" +
            b"\xff\xfe" + struct.pack(">H", len(comment) + 2) + comment + b"\xff\xd9")


IMAGES = {
    "ad1.png": png((200, 30, 30)),
    "ad2.jpeg": jpeg("ad2"),
    "banner.jpg": jpeg("banner"),
    "AD3.PNG": png((30, 200, 30)),
    "ad.gif": b"GIF89a\x01\x00\x01\x00\x00\x00\x00;",
    "noext": png((30, 30, 200)),
    "page.png": b"<html><body>not an image</body></html>\n",
}

DEFAULT_LINKS = [
    {"URL": "https://www.example.localhost/offer", "X": 1, "Y": 2, "W": 3, "H": 4},
    {"URL": "http://www.example.localhost/more", "X": 10, "Y": 20, "H": 5},
]


def image_hash(name):
    data = IMAGES.get(name)
    return sk.hash_hex("sha-256", data) if data is not None else ""


def describe(port, fault):
    """The ads answer. The fault action "ad" picks "image" (a name under
    /img/, default ad1.png), "query" (added to its address), "url" (the whole
    address instead), "hash" (instead of the image's own SHA-256) and
    "links" (instead of the default list; null leaves "LINKS" out)."""
    tweak = fault if fault is not None and fault.get("action") == "ad" else {}
    name = tweak.get("image", "ad1.png")
    url = tweak.get("url", f"https://{ADS_HOST}:{port}/img/{name}{tweak.get('query', '')}")
    body = {"IMAGE_URL": url, "IMAGE_HASH": tweak.get("hash", image_hash(name))}
    links = tweak.get("links", DEFAULT_LINKS)
    if links is not None:
        body["LINKS"] = links
    return body


def serve(state, method, host, path, query, port):
    """The reply to one request on the ads host (a dispatch.Reply)."""
    from . import dispatch
    if method == "GET" and path == "/ads.php":
        params = {k: v[0] for k, v in urllib.parse.parse_qs(query, keep_blank_values=True).items()}
        entry = {"host": host, "path": path, "op": "ads", "query": query, "params": params,
                 "generation": state.begin()}
        fault = state.take_fault(AdsHost(host), "ads")
        if fault is not None:
            entry["fault"] = fault["action"]
            early = dispatch.early_fault(fault)
            if early is not None:
                return dispatch.finish(state, entry, early)
        return dispatch.finish(state, entry, dispatch.late_fault(fault, describe(port, fault)))
    name = path[len("/img/"):] if path.startswith("/img/") else None
    data = IMAGES.get(name) if method == "GET" and name else None
    state.record({"host": host, "path": path, "op": "image", "file": name,
                  "answer": {"http": 200 if data is not None else 404}})
    if data is None:
        return dispatch.Reply(raw="<html><body>404 not found</body></html>\n", status=404)
    return dispatch.Reply(raw=data)


class AdsHost:
    """Stands in for a profile when faults are matched."""

    def __init__(self, host):
        self.host = host
        self.prefix = ""
