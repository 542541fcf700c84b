#include "sql/sqlserver_connstr.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>

namespace mavrel::sql {
namespace {

constexpr int kDefaultPort = 1433;
// Without a limit of its own, a login to a host that drops packets could
// hold the worker for minutes; 15 s is the usual dial limit of SQL Server clients.
constexpr int kDefaultLoginTimeoutSeconds = 15;

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && lower(s.substr(0, prefix.size())) == prefix;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Expected<std::string> percentDecode(std::string_view s, bool plusIsSpace) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      int hi = i + 1 < s.size() ? hexValue(s[i + 1]) : -1;
      int lo = i + 2 < s.size() ? hexValue(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) return Error::msg("sqlserver: invalid URL escape in connection string");
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (plusIsSpace && s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

// The settings the translation understands, whatever the input form.
struct Settings {
  std::string host;
  std::string instance;
  std::optional<int> port;
  std::string user;
  std::string password;
  std::string database;
  std::string encrypt;        // "", disable, false, true, strict
  bool trustServerCertificate = false;
  std::string appName;
  std::string applicationIntent;
  std::optional<int> connectionTimeout;
  std::optional<int> dialTimeout;
};

Expected<int> parseInt(std::string_view key, std::string_view v) {
  v = trim(v);
  int x = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), x);
  if (ec != std::errc() || p != v.data() + v.size() || x < 0) {
    return Error::format("sqlserver: invalid {} in connection string: {:?}", key, std::string(v));
  }
  return x;
}

bool truthy(std::string_view v) {
  std::string s = lower(trim(v));
  return s == "true" || s == "yes" || s == "1";
}

// Applies one key=value pair (keys without regard to case); unknown keys are ignored.
Error applySetting(Settings& s, const std::string& rawKey, std::string_view value) {
  std::string key = lower(trim(rawKey));
  if (key == "database" || key == "initial catalog") {
    s.database = std::string(value);
  } else if (key == "user id" || key == "uid" || key == "user") {
    s.user = std::string(value);
  } else if (key == "password" || key == "pwd") {
    s.password = std::string(value);
  } else if (key == "encrypt") {
    std::string e = lower(trim(value));
    if (e == "yes" || e == "mandatory") e = "true";
    if (e == "no" || e == "optional") e = "false";
    if (e != "disable" && e != "false" && e != "true" && e != "strict") {
      return Error::format("sqlserver: invalid encrypt in connection string: {:?}", std::string(value));
    }
    s.encrypt = e;
  } else if (key == "trustservercertificate") {
    s.trustServerCertificate = truthy(value);
  } else if (key == "app name" || key == "application name" || key == "app") {
    s.appName = std::string(value);
  } else if (key == "applicationintent") {
    s.applicationIntent = std::string(trim(value));
  } else if (key == "connection timeout" || key == "connect timeout" || key == "timeout") {
    auto t = parseInt(key, value);
    if (!t) return t.error();
    s.connectionTimeout = *t;
  } else if (key == "dial timeout") {
    auto t = parseInt(key, value);
    if (!t) return t.error();
    s.dialTimeout = *t;
  } else if (key == "port") {
    auto p = parseInt(key, value);
    if (!p) return p.error();
    s.port = *p;
  }
  return {};
}

// "host", "host\instance", "host,port", "tcp:host,port", "(local)".
Error applyServer(Settings& s, std::string_view server) {
  server = trim(server);
  if (startsWithNoCase(server, "tcp:")) server.remove_prefix(4);
  if (auto comma = server.find(','); comma != std::string_view::npos) {
    auto p = parseInt("port", server.substr(comma + 1));
    if (!p) return p.error();
    s.port = *p;
    server = server.substr(0, comma);
  }
  if (auto slash = server.find('\\'); slash != std::string_view::npos) {
    s.instance = std::string(server.substr(slash + 1));
    server = server.substr(0, slash);
  }
  std::string host(trim(server));
  if (host == "." || lower(host) == "(local)") host = "localhost";
  s.host = host;
  return {};
}

Expected<Settings> parseUrl(std::string_view url) {
  Settings s;
  std::string_view rest = url.substr(std::string_view("sqlserver://").size());
  std::string_view query;
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  if (auto at = rest.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = rest.substr(0, at);
    rest = rest.substr(at + 1);
    std::string_view user = userinfo, pass;
    if (auto colon = userinfo.find(':'); colon != std::string_view::npos) {
      user = userinfo.substr(0, colon);
      pass = userinfo.substr(colon + 1);
    }
    auto u = percentDecode(user, false);
    auto p = percentDecode(pass, false);
    if (!u) return u.error();
    if (!p) return p.error();
    s.user = *u;
    s.password = *p;
  }
  std::string_view hostport = rest, path;
  if (auto slash = rest.find('/'); slash != std::string_view::npos) {
    hostport = rest.substr(0, slash);
    path = rest.substr(slash + 1);
  }
  if (!path.empty()) {
    auto inst = percentDecode(path, false);
    if (!inst) return inst.error();
    s.instance = *inst;
  }
  std::string_view host = hostport;
  if (!hostport.empty() && hostport.front() == '[') {  // [v6 address]:port
    auto close = hostport.find(']');
    if (close == std::string_view::npos) return Error::msg("sqlserver: invalid host in connection string");
    host = hostport.substr(1, close - 1);
    std::string_view after = hostport.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return Error::msg("sqlserver: invalid host in connection string");
      auto p = parseInt("port", after.substr(1));
      if (!p) return p.error();
      s.port = *p;
    }
  } else if (auto colon = hostport.rfind(':'); colon != std::string_view::npos) {
    host = hostport.substr(0, colon);
    auto p = parseInt("port", hostport.substr(colon + 1));
    if (!p) return p.error();
    s.port = *p;
  }
  auto h = percentDecode(host, false);
  if (!h) return h.error();
  s.host = *h;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    auto k = percentDecode(pair.substr(0, eq), true);
    auto v = percentDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
    if (!k) return k.error();
    if (!v) return v.error();
    if (lower(*k) == "server") {
      if (Error e = applyServer(s, *v); e.failed()) return e;
    } else if (Error e = applySetting(s, *k, *v); e.failed()) {
      return e;
    }
  }
  return s;
}

Expected<std::vector<std::pair<std::string, std::string>>> splitPairs(std::string_view s) {
  auto entries = splitConnStringPairs(s);
  if (!entries) return entries.error();
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& e : *entries) out.emplace_back(std::move(e.key), std::move(e.value));
  return out;
}

Expected<Settings> parsePairs(std::string_view text) {
  auto pairs = splitPairs(text);
  if (!pairs) return pairs.error();
  Settings s;
  for (auto& [k, v] : *pairs) {
    std::string key = lower(k);
    if (key == "server" || key == "data source" || key == "address" || key == "addr" || key == "network address") {
      if (Error e = applyServer(s, v); e.failed()) return e;
    } else if (Error e = applySetting(s, k, v); e.failed()) {
      return e;
    }
  }
  return s;
}

bool hasDriverKey(std::string_view s) {
  auto pairs = splitPairs(s);
  if (!pairs) return false;
  for (auto& [k, v] : *pairs) {
    if (lower(k) == "driver") return true;
  }
  return false;
}

bool isFreeTDS(std::string_view driver) { return lower(driver).find("freetds") != std::string::npos; }

std::string render(const Settings& s, std::string_view driver) {
  std::string out = "Driver={" + std::string(driver) + "}";
  auto add = [&out](std::string_view k, std::string_view v) {
    out += ';';
    out += k;
    out += '=';
    out += odbcAttrValue(v);
  };
  bool freetds = isFreeTDS(driver);
  if (freetds) {
    // FreeTDS takes either an instance (resolved through the browser service) or a port.
    if (!s.instance.empty() && !s.port) {
      add("Server", s.host + "\\" + s.instance);
    } else {
      add("Server", s.host);
      add("Port", std::to_string(s.port.value_or(kDefaultPort)));
    }
  } else if (!s.instance.empty() && !s.port) {
    add("Server", s.host + "\\" + s.instance);
  } else {
    add("Server", "tcp:" + s.host + "," + std::to_string(s.port.value_or(kDefaultPort)));
  }
  if (!s.database.empty()) add("Database", s.database);
  if (!s.user.empty()) add("UID", s.user);
  if (!s.password.empty() || !s.user.empty()) add("PWD", s.password);
  if (!s.appName.empty()) add("APP", s.appName);
  if (!s.applicationIntent.empty()) add("ApplicationIntent", s.applicationIntent);
  if (freetds) {
    add("TDS_Version", "7.4");
    add("ClientCharset", "UTF-8");
    // disable: no TLS at all; false (the default): TLS when the server offers
    // it; true and strict: TLS or no connection.
    std::string e = s.encrypt.empty() ? "false" : s.encrypt;
    add("Encryption", e == "disable" ? "off" : e == "false" ? "request" : "require");
  } else {
    std::string e = s.encrypt.empty() ? "false" : s.encrypt;
    add("Encrypt", e == "true" ? "yes" : e == "strict" ? "strict" : "no");
    if (s.trustServerCertificate) add("TrustServerCertificate", "yes");
  }
  return out;
}

}  // namespace

std::string odbcAttrValue(std::string_view v) {
  bool brace = v.find_first_of(";{}=") != std::string_view::npos || (!v.empty() && (v.front() == ' ' || v.back() == ' '));
  if (!brace) return std::string(v);
  std::string out = "{";
  for (char c : v) {
    out += c;
    if (c == '}') out += '}';
  }
  out += '}';
  return out;
}

Expected<std::vector<ConnStringEntry>> splitConnStringPairs(std::string_view s) {
  std::vector<ConnStringEntry> out;
  size_t i = 0;
  while (i < s.size()) {
    size_t eq = s.find('=', i);
    size_t semi = s.find(';', i);
    if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
      if (!trim(s.substr(i, semi == std::string_view::npos ? std::string_view::npos : semi - i)).empty()) {
        return Error::msg("sqlserver: invalid connection string: a setting without \"=\"");
      }
      if (semi == std::string_view::npos) break;
      i = semi + 1;
      continue;
    }
    std::string key(trim(s.substr(i, eq - i)));
    size_t j = eq + 1;
    while (j < s.size() && s[j] == ' ') ++j;
    std::string value;
    size_t valueBegin = j, valueEnd;
    if (j < s.size() && (s[j] == '{' || s[j] == '"')) {
      char close = s[j] == '{' ? '}' : '"';
      size_t k = j + 1;
      bool closed = false;
      for (; k < s.size(); ++k) {
        if (s[k] == close) {
          if (k + 1 < s.size() && s[k + 1] == close) {
            value += close;
            ++k;
            continue;
          }
          closed = true;
          ++k;
          break;
        }
        value += s[k];
      }
      if (!closed) return Error::msg("sqlserver: invalid connection string: unterminated quoted value");
      valueEnd = k;
      size_t next = s.find(';', k);
      if (!trim(s.substr(k, next == std::string_view::npos ? std::string_view::npos : next - k)).empty()) {
        return Error::msg("sqlserver: invalid connection string: text after a quoted value");
      }
      i = next == std::string_view::npos ? s.size() : next + 1;
    } else {
      size_t next = s.find(';', j);
      value = std::string(trim(s.substr(j, next == std::string_view::npos ? std::string_view::npos : next - j)));
      valueEnd = j + value.size();
      i = next == std::string_view::npos ? s.size() : next + 1;
    }
    out.push_back(ConnStringEntry{std::move(key), std::move(value), valueBegin, valueEnd});
  }
  return out;
}

Expected<SqlServerOdbcTarget> translateSqlServerConnString(std::string_view text, std::string_view driver) {
  text = trim(text);
  SqlServerOdbcTarget t;
  t.loginTimeoutSeconds = kDefaultLoginTimeoutSeconds;
  // A URL is never an attribute string, whatever its password holds ("a=b;Driver=c").
  const bool url = startsWithNoCase(text, "sqlserver://");
  if (!url && hasDriverKey(text)) {
    t.connectionString = std::string(text);
    return t;
  }
  Expected<Settings> s = Error::msg("");
  if (url) {
    s = parseUrl(text);
  } else if (startsWithNoCase(text, "odbc:")) {
    s = parsePairs(text.substr(5));
  } else {
    s = parsePairs(text);
  }
  if (!s) return s.error();
  if (s->host.empty()) return Error::msg("sqlserver: connection string names no server");
  if (s->connectionTimeout) {
    t.loginTimeoutSeconds = *s->connectionTimeout;
  } else if (s->dialTimeout) {
    t.loginTimeoutSeconds = *s->dialTimeout;
  }
  t.connectionString = render(*s, driver);
  return t;
}

std::string pickSqlServerOdbcDriver(const std::vector<std::string>& installed) {
  for (const char* want : {"ODBC Driver 18 for SQL Server", "ODBC Driver 17 for SQL Server", "FreeTDS"}) {
    for (const auto& name : installed) {
      if (name == want) return name;
    }
  }
  return "";
}

}  // namespace mavrel::sql
