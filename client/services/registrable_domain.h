// The part of a host name that names who holds it, as the Public Suffix List
// reads it (its ICANN and private sections both, as browsers show a site's
// domain): the system's list (the publicsuffix package), through libpsl,
// read once when first asked.
#pragma once
#include <cstddef>
#include <string_view>

namespace zc {

// Where the registrable domain of `host` begins: a byte offset into `host`,
// whose last labels as written (Unicode or punycode, any letter case, a dot
// at its end with them) are that domain. npos where the list gives none:
// the host has one label or is itself a public suffix, or no list could be
// read. `host` is taken for a host name; what no host name could be is the
// caller's to turn away first.
size_t RegistrableDomainStart(std::string_view host);

}  // namespace zc
