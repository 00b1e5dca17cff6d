"""Answer bodies of the provider."""


def ok(**members):
    return dict({"status": "OK"}, **members)


def error(code, desc):
    return {"status": "ERROR", "code": code, "desc": desc}
