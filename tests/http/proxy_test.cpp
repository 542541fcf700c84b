// Which proxy libcurl takes from the environment, as `mavrel --check` names it.
#include <gtest/gtest.h>

#include <map>

#include "http/proxy.h"

namespace mavrel::http {
namespace {

// Runs proxyFor over a table of small environments and compares both parts of its answer: the
// proxy, and the name of the variable that decided. Each row carries its own map, which the loop
// wraps in a lookup function, so a row sets no real environment variable and cannot affect the
// next one. A direct connection is an empty proxy, and the variable then tells the two reasons
// apart: empty when nothing applied, no_proxy or NO_PROXY when the host was exempted.
TEST(ProxyFor, ReadsTheVariablesAsLibcurlDoes) {
  struct Case {
    const char* name;
    // The keys are case-sensitive, so one row can hold https_proxy and HTTPS_PROXY with different
    // values, and the expected proxy then shows which of them is read first.
    std::map<std::string, std::string> env;
    const char* url;
    const char* proxy;
    const char* variable;
  } cases[] = {
      {"nothing set: direct", {}, "https://sync.example.com/oauth2/token", "", ""},
      {"https_proxy for https", {{"https_proxy", "http://p:3128"}}, "https://h/x", "http://p:3128", "https_proxy"},
      {"HTTPS_PROXY as well", {{"HTTPS_PROXY", "http://P:1"}}, "https://h/x", "http://P:1", "HTTPS_PROXY"},
      {"the lower case one first",
       {{"https_proxy", "http://l:1"}, {"HTTPS_PROXY", "http://u:1"}},
       "https://h/",
       "http://l:1",
       "https_proxy"},
      {"http_proxy for http", {{"http_proxy", "http://p:1"}}, "http://h/", "http://p:1", "http_proxy"},
      {"never HTTP_PROXY (a CGI request's header)", {{"HTTP_PROXY", "http://evil:1"}}, "http://h/", "", ""},
      {"the other scheme's variable is not used", {{"http_proxy", "http://p:1"}}, "https://h/", "", ""},
      {"all_proxy, then ALL_PROXY", {{"ALL_PROXY", "socks5://s:1080"}}, "https://h/", "socks5://s:1080", "ALL_PROXY"},
      {"the scheme's variable before all_proxy",
       {{"all_proxy", "http://a:1"}, {"https_proxy", "http://s:1"}},
       "https://h/",
       "http://s:1",
       "https_proxy"},
      {"an empty variable is unset",
       {{"https_proxy", ""}, {"all_proxy", "http://a:1"}},
       "https://h/",
       "http://a:1",
       "all_proxy"},
      {"user information is kept for the caller to hide",
       {{"https_proxy", "http://u:pw@p:1"}},
       "https://h/",
       "http://u:pw@p:1",
       "https_proxy"},
      {"NO_PROXY=* exempts every host",
       {{"https_proxy", "http://p:1"}, {"NO_PROXY", "*"}},
       "https://h/",
       "",
       "NO_PROXY"},
      {"no_proxy names the domain",
       {{"https_proxy", "http://p:1"}, {"no_proxy", "localhost, .example.com"}},
       "https://sync.Example.com:443/x",
       "",
       "no_proxy"},
      {"no_proxy names the host itself",
       {{"https_proxy", "http://p:1"}, {"no_proxy", "example.com"}},
       "https://example.com/",
       "",
       "no_proxy"},
      {"a name's suffix alone is no match",
       {{"https_proxy", "http://p:1"}, {"no_proxy", "ample.com"}},
       "https://example.com/",
       "http://p:1",
       "https_proxy"},
      {"an IPv4 range",
       {{"http_proxy", "http://p:1"}, {"no_proxy", "10.0.0.0/8"}},
       "http://10.2.3.4:8080/",
       "",
       "no_proxy"},
      {"outside the range",
       {{"http_proxy", "http://p:1"}, {"no_proxy", "10.0.0.0/8,127.0.0.1"}},
       "http://11.2.3.4/",
       "http://p:1",
       "http_proxy"},
      {"no_proxy before NO_PROXY",
       {{"http_proxy", "http://p:1"}, {"no_proxy", "other"}, {"NO_PROXY", "h"}},
       "http://h/",
       "http://p:1",
       "http_proxy"},
      {"user information in the URL is not the host",
       {{"https_proxy", "http://p:1"}, {"no_proxy", "h"}},
       "https://x:y@h/",
       "",
       "no_proxy"},
  };
  for (const auto& c : cases) {
    auto env = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      // A missing name gives a null pointer, as getenv does, while a variable set to "" gives a
      // pointer to an empty string. The row with an empty https_proxy therefore depends on
      // proxyFor to pass over it and go on to all_proxy. The pointer stays valid because the map
      // outlives the call.
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    const ProxyChoice got = proxyFor(c.url, env);
    // EXPECT rather than ASSERT, so a failing row is reported by name and the rows after it still
    // run.
    EXPECT_EQ(got.proxy, c.proxy) << c.name;
    EXPECT_EQ(got.variable, c.variable) << c.name;
  }
}

}  // namespace
}  // namespace mavrel::http
