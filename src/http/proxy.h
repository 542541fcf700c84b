#pragma once
// Which proxy libcurl takes for a URL when the agent sets none itself: the
// same environment variables, in the same order, so that `mavrel --check` can
// name the proxy the service's requests go through (libcurl 7.88 reads them
// as below; an admin puts them in the unit's env file).
//
//  - NO_PROXY: no_proxy, else NO_PROXY. "*" exempts every host; otherwise a
//    list (commas and/or blanks) of host names, each matching itself and its
//    subdomains (a leading "." is ignored), and of IP addresses, IPv4 with an
//    optional "/bits" range.
//  - the proxy: <scheme>_proxy in lower case, then in upper case (never
//    HTTP_PROXY: libcurl ignores it, since a CGI program gets a request's
//    "Proxy:" header under that name), then all_proxy, then ALL_PROXY.
// An empty variable counts as unset, as libcurl reads it.
#include <functional>
#include <string>
#include <string_view>

namespace mavrel::http {

struct ProxyChoice {
  std::string proxy;     // as the variable gives it, user information included; "" when direct
  std::string variable;  // the variable that chose: "https_proxy", "NO_PROXY", ... ("" when none is set)
};

// `getenv` answers as ::getenv does (nullptr when unset). Never throws.
[[nodiscard]] ProxyChoice proxyFor(std::string_view url, const std::function<const char*(const char*)>& getenv);

}  // namespace mavrel::http
