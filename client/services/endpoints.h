// The service operator's fixed addresses that the client uses: the provider
// list, the update feed, the operator's web site (contact and
// authentication pages, the Message-Id host), the sign-up page, the default
// provider portal and the lookup service's address for choosing a proxy.
// They are build settings (https, defaults on .localhost names); builds with
// ZOVAFY_ENDPOINT_OVERRIDE also take test overrides from the environment,
// read at each call. An override that is not a usable https address is
// ignored with a warning and the build setting stays.
#pragma once
#include <string>

namespace zc {

// "https://.../providerlist.json" (ZF_PROVIDER_LIST_URL).
std::string ProviderListUrl();

// "https://.../update.json" (ZF_UPDATE_FEED_URL); its detached signature is
// this address + ".sig".
std::string UpdateFeedUrl();

// The operator's web site, "https://<host>/" (ZF_OPERATOR_SITE_URL), and the
// pages on it.
std::string OperatorSiteUrl();
std::string ContactPageUrl();         // site + "index.php?PageID=contact"
std::string AuthenticationPageUrl();  // site + "index.php?PageID=Authentication"

// The host of the operator's web site, for message ids.
std::string MessageIdHost();

// The sign-up page (ZF_SIGNUP_URL).
std::string SignUpUrl();

// The default provider portal shown in the usage text (ZF_PORTAL_URL).
std::string PortalUrl();

// The first lookup host, "https://<lookup host 1>/": the address the proxy
// for the lookup service is chosen for (ZF_LOOKUP_URL_PATTERN, as the SDK
// reads it, with "{N}" as 1).
std::string LookupServiceUrl();

// The public mail domain whose SMTP server is found on the submission port:
// SMTP discovery adds ":587" to a server it reaches over TLS for addresses of
// this domain (ZF_SUBMISSION_PORT_DOMAIN; a lower-case host name).
std::string SubmissionPortDomain();

// What every endpoint must be: https with a host, no user or password, no
// blanks, control characters, backslashes, quotes or fragment.
bool IsUsableEndpointUrl(const std::string& url);

}  // namespace zc
