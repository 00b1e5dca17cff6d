"""The service operator's hosts next to the providers: the lookup service
(ops_lookup), the ads service (ops_ads), the provider list
(ops_providerlist) and the update feed (ops_update), chosen by the Host
header."""
from . import ops_ads, ops_lookup


def handle(state, method, host, path, query, body, content_type, port):
    """A dispatch.Reply for a request to an operator host, None for others."""
    if host in ops_lookup.LOOKUP_HOSTS:
        from .server import parse_multipart
        fields = parse_multipart(body, content_type) if method == "POST" else None
        return ops_lookup.serve(state, method, host, path, query, fields or {}, port)
    if host == ops_ads.ADS_HOST:
        return ops_ads.serve(state, method, host, path, query, port)
    # The client's services: provider list and update feed.
    from . import ops_providerlist, ops_update
    if host == ops_providerlist.PROVIDERS_HOST:
        return ops_providerlist.serve(state, method, host, path, query, port)
    if host == ops_update.UPDATE_HOST:
        return ops_update.serve(state, method, host, path, query, port)
    return None
