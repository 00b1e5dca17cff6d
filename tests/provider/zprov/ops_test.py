"""Operations that exist only for tests of the request path."""
from . import envelope
from .replies import ok


def echo(ctx):
    """Answers with what it received. The request's "answer" member picks the
    answer form: "plain" (default), "encrypted" or "member" (plain members
    with "identityFile" MAC-protected)."""
    req = ctx.request
    body = {"echo": req, "envelope": ctx.envelope, "user": ctx.session.get("user", ""),
            "fields": sorted(ctx.fields)}
    form = req.get("answer", "plain")
    key = ctx.session["sk"]
    if form == "encrypted":
        return envelope.seal(body, key, ctx.fault)
    if form == "member":
        return envelope.protect_member({"identityFile": str(req.get("identityFile", ""))}, "identityFile",
                                       key, ctx.fault)
    return ok(**body)
