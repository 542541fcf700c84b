#include "sql/target.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "core/redact.h"
#include "sql/connstr_mask.h"
#include "sql/sqlserver_connstr.h"

namespace mavrel::sql {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  if (s.size() >= 2 && s.front() == '{' && s.back() == '}') s = s.substr(1, s.size() - 2);
  return std::string(s);
}

// "k=v;k=v" as the "sqlserver" translation splits it ({...} and "..." values);
// a string it cannot split is read with braced values only. Keys lower case.
std::vector<std::pair<std::string, std::string>> pairs(std::string_view s) {
  std::vector<std::pair<std::string, std::string>> out;
  if (auto entries = splitConnStringPairs(s)) {
    for (const auto& e : *entries) out.emplace_back(lower(e.key), e.value);
    return out;
  }
  size_t i = 0;
  while (i < s.size()) {
    size_t eq = s.find('=', i);
    if (eq == std::string_view::npos) break;
    std::string key = lower(trim(s.substr(i, eq - i)));
    size_t j = eq + 1;
    while (j < s.size() && std::isspace(static_cast<unsigned char>(s[j]))) ++j;
    size_t end;
    if (j < s.size() && s[j] == '{') {
      end = s.find('}', j);
      end = end == std::string_view::npos ? s.size() : s.find(';', end);
    } else {
      end = s.find(';', j);
    }
    if (end == std::string_view::npos) end = s.size();
    out.emplace_back(key, trim(s.substr(eq + 1, end - eq - 1)));
    i = end + 1;
  }
  return out;
}

std::string value(const std::vector<std::pair<std::string, std::string>>& ps, std::initializer_list<const char*> keys) {
  for (const char* k : keys)
    for (const auto& [key, v] : ps)
      if (key == k && !v.empty()) return v;
  return "";
}

std::string joinParts(const std::string& host, const std::string& database) {
  if (host.empty()) return database.empty() ? "" : "database " + database;
  return database.empty() ? host : host + ", database " + database;
}

// "scheme://user:pass@host:port/instance?database=db": the part after "@".
std::string describeUrl(std::string_view url) {
  const std::string s = withoutUserInfo(url);
  std::string_view rest = std::string_view(s).substr(s.find("://") + 3);
  std::string_view query;
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  std::string database;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view item = query.substr(0, amp);
    if (lower(item.substr(0, item.find('='))) == "database" && item.find('=') != std::string_view::npos)
      database = std::string(item.substr(item.find('=') + 1));
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
  }
  return joinParts(std::string(rest), database);
}

}  // namespace

namespace {

std::string describe(std::string_view driver, std::string_view cs) {
  std::string d = lower(driver);
  if (d == "sqlite3") {
    std::string_view path = cs;
    if (path.starts_with("file:")) path = path.substr(5, path.find('?') == std::string_view::npos ? std::string_view::npos
                                                                                                    : path.find('?') - 5);
    return std::string(path);
  }
  if (cs.find("://") != std::string_view::npos) return describeUrl(cs);
  std::string_view body = cs;
  if (lower(body.substr(0, 5)) == "odbc:") body = body.substr(5);
  auto ps = pairs(body);
  if (std::string dsn = value(ps, {"dsn"}); !dsn.empty()) {
    std::string db = value(ps, {"database", "initial catalog", "dbq"});
    return db.empty() ? "DSN " + dsn : "DSN " + dsn + ", database " + db;
  }
  std::string host = value(ps, {"server", "data source", "address", "addr", "network address", "host", "hostname"});
  if (std::string port = value(ps, {"port"}); !port.empty() && !host.empty()) host += ":" + port;
  return joinParts(host, value(ps, {"database", "initial catalog", "dbq"}));
}

}  // namespace

std::string describeTarget(std::string_view driver, std::string_view cs) {
  // Where the readings of a string differ, a value shown could hold a password.
  return redactText(describe(driver, cs), connectionStringSecrets(cs));
}

std::string odbcDriverInUse(std::string_view driver, std::string_view cs) {
  std::string d = lower(driver);
  if (d == "sqlite3") return std::string("none (SQLite library ") + sqlite3_libversion() + ")";
  std::string_view body = cs;
  if (lower(body.substr(0, 5)) == "odbc:") body = body.substr(5);
  if (cs.find("://") == std::string_view::npos) {
    auto ps = pairs(body);
    if (std::string named = value(ps, {"driver"}); !named.empty()) return named;
    if (std::string dsn = value(ps, {"dsn"}); !dsn.empty()) return odbcDriverOfDsn(dsn);
  }
  if (d == "sqlserver") return pickedSqlServerDriver();
  return "";
}

}  // namespace mavrel::sql
