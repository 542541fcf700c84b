/*
 * Picks the environment variable that decides a URL's proxy and reports both its value and its
 * name. The URL is first reduced to a lower-case scheme and a bare host; the host is then held
 * against the exemption list, and only when it is not exempted are the proxy variables tried in
 * order. No state is kept: the environment is read anew through the caller's function.
 */
#include "http/proxy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <vector>

namespace mavrel::http {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The scheme and the host of a URL ("HTTPS://u:p@[::1]:8/x" -> "https", "::1").
std::pair<std::string, std::string> schemeAndHost(std::string_view url) {
  const auto colon = url.find("://");
  if (colon == std::string_view::npos) return {"http", ""};
  std::string scheme = lower(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 3);
  // Path, query and fragment go first, so that an '@' or ':' inside them is not taken for user
  // information or a port.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // The last '@' counts, so a password holding one does not spill into the host.
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    return {scheme, std::string(rest.substr(1, close == std::string_view::npos ? rest.npos : close - 1))};
  }
  rest = rest.substr(0, rest.find(':'));
  std::string host = lower(rest);
  while (!host.empty() && host.back() == '.') host.pop_back();
  return {scheme, host};
}

std::optional<uint32_t> ipv4(const std::string& text) {
  in_addr a{};
  if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
  return ntohl(a.s_addr);
}

bool exempted(const std::string& host, std::string_view list) {
  std::vector<std::string> entries;
  std::string cur;
  for (char c : list) {
    if (c == ',' || c == ' ' || c == '\t') {
      if (!cur.empty()) entries.push_back(lower(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) entries.push_back(lower(cur));
  // The star counts only as the sole entry; in a longer list it is compared like a host name.
  if (entries.size() == 1 && entries[0] == "*") return true;
  const auto hostIp = ipv4(host);
  for (std::string e : entries) {
    if (hostIp) {
      const auto slash = e.find('/');
      int bits = 32;
      if (slash != std::string::npos) {
        bits = std::atoi(e.c_str() + slash + 1);
        e.resize(slash);
      }
      const auto net = ipv4(e);
      if (!net || bits < 0 || bits > 32) continue;
      const uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
      if ((*hostIp & mask) == (*net & mask)) return true;
      continue;
    }
    if (!e.empty() && e.front() == '.') e.erase(0, 1);
    while (!e.empty() && e.back() == '.') e.pop_back();
    if (e.empty()) continue;
    // The dot before the suffix is required: example.com matches api.example.com but not
    // badexample.com.
    if (host == e || (host.size() > e.size() && host.ends_with(e) && host[host.size() - e.size() - 1] == '.'))
      return true;
  }
  return false;
}

}  // namespace

ProxyChoice proxyFor(std::string_view url, const std::function<const char*(const char*)>& getenv) {
  auto get = [&](const std::string& name) -> std::string {
    const char* v = getenv ? getenv(name.c_str()) : nullptr;
    return v ? v : "";
  };
  const auto [scheme, host] = schemeAndHost(url);
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    std::string list = get(name);
    if (list.empty()) continue;
    if (exempted(host, list)) return {"", name};
    // The first list that is set decides alone: NO_PROXY is not read when no_proxy merely fails to
    // match.
    break;
  }
  std::vector<std::string> names = {scheme + "_proxy"};
  if (scheme != "http") names.push_back(upper(scheme) + "_PROXY");
  names.push_back("all_proxy");
  names.push_back("ALL_PROXY");
  for (const auto& name : names) {
    if (std::string proxy = get(name); !proxy.empty()) return {proxy, name};
  }
  return {};
}

}  // namespace mavrel::http
