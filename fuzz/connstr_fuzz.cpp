// The "sqlserver" connection-string translation. Arbitrary text either fails
// with a message or gives an ODBC string of well-formed attributes, each named
// once, beginning with the chosen driver. Settings built from the input and
// written in the ADO, ODBC and URL forms come out with their exact values:
// no value can add or change an attribute (a password holding ";Driver=..."
// stays a password), and the masked form shows no password as it was written.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <fmt/format.h>

#include "check.h"
#include "sql/connstr_mask.h"
#include "sql/sqlserver_connstr.h"

namespace {

using Attributes = std::map<std::string, std::string>;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// ODBC "key=value;..." where a value may be {braced} with }} for }. Keys are
// compared in lower case; nullopt when malformed or a key repeats.
std::optional<Attributes> readOdbc(std::string_view s) {
  Attributes out;
  size_t i = 0;
  while (i < s.size()) {
    size_t eq = s.find('=', i);
    if (eq == std::string_view::npos) return std::nullopt;
    std::string key = lower(std::string(s.substr(i, eq - i)));
    if (key.empty() || key.find_first_of(";{}") != std::string::npos) return std::nullopt;
    i = eq + 1;
    std::string value;
    if (i < s.size() && s[i] == '{') {
      ++i;
      for (;;) {
        if (i >= s.size()) return std::nullopt;
        if (s[i] == '}') {
          if (i + 1 < s.size() && s[i + 1] == '}') {
            value += '}';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        value += s[i++];
      }
      if (i < s.size() && s[i] != ';') return std::nullopt;
    } else {
      size_t semi = s.find(';', i);
      value = std::string(s.substr(i, semi == std::string_view::npos ? std::string_view::npos : semi - i));
      if (value.find_first_of("{}") != std::string::npos) return std::nullopt;
      i = semi == std::string_view::npos ? s.size() : semi;
    }
    if (i < s.size()) ++i;  // the ';'
    if (!out.emplace(std::move(key), std::move(value)).second) return std::nullopt;
  }
  return out;
}

const std::set<std::string> kKnown = {"driver",   "server", "port",    "database",    "uid",
                                      "pwd",      "app",    "applicationintent", "tds_version", "clientcharset",
                                      "encryption", "encrypt", "trustservercertificate"};

void checkOutput(const std::string& out, std::string_view driver) {
  auto attrs = readOdbc(out);
  FUZZ_CHECK(attrs.has_value(), "the ODBC string is malformed or repeats a key");
  FUZZ_CHECK(attrs->count("driver") && (*attrs)["driver"] == driver, "the driver is not the chosen one");
  for (const auto& [k, v] : *attrs) FUZZ_CHECK(kKnown.count(k), k.c_str());
  FUZZ_CHECK(attrs->count("server"), "no server");
}

std::string braced(std::string_view v) {
  std::string out = "{";
  for (char c : v) {
    out += c;
    if (c == '}') out += '}';
  }
  return out + "}";
}

std::string percent(std::string_view v) {
  std::string out;
  for (unsigned char c : v) out += fmt::format("%{:02X}", c);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider p(data, size);
  const char* drivers[] = {"FreeTDS", "ODBC Driver 18 for SQL Server"};
  std::string driver = drivers[p.ConsumeBool()];

  if (p.ConsumeBool()) {
    // Any text.
    std::string text = p.ConsumeRemainingBytesAsString();
    auto t = mavrel::sql::translateSqlServerConnString(text, driver);
    if (!t) {
      FUZZ_CHECK(!t.error().text().empty(), "an error without text");
      return 0;
    }
    FUZZ_CHECK(t->loginTimeoutSeconds >= 0, "negative login time limit");
    // A URL is always translated; a string of attributes that names its own
    // driver is passed on as written (trimmed).
    size_t start = text.find_first_not_of(" \t\n\v\f\r");
    bool url = start != std::string::npos && lower(text.substr(start, 12)) == "sqlserver://";
    if (url || text.find(t->connectionString) == std::string::npos) checkOutput(t->connectionString, driver);
    return 0;
  }

  // Settings with arbitrary values, in one of the three forms.
  std::string user = p.ConsumeRandomLengthString(24);
  std::string password = p.ConsumeRandomLengthString(24);
  std::string database = p.ConsumeRandomLengthString(24);
  int port = p.ConsumeIntegralInRange(1, 65535);
  std::string text, written;
  switch (p.ConsumeIntegralInRange(0, 2)) {
    case 0:
      written = braced(password);
      text = fmt::format("server=dbhost,{};user id={};password={};database={}", port, braced(user), written,
                         braced(database));
      break;
    case 1:
      written = braced(password);
      text = fmt::format("odbc:server=dbhost,{};uid={};pwd={};database={}", port, braced(user), written,
                         braced(database));
      break;
    default:
      written = percent(password);
      text = fmt::format("sqlserver://{}:{}@dbhost:{}?database={}", percent(user), written, port,
                         percent(database));
      break;
  }
  if (!password.empty()) {
    auto secrets = mavrel::sql::connectionStringSecrets(text);
    FUZZ_CHECK(std::find(secrets.begin(), secrets.end(), password) != secrets.end(), "password not found as a secret");
    // Written text that the rest of the string also holds could show for that reason alone.
    std::string rest = text;
    rest.replace(rest.find(written), written.size(), "");
    if (written.size() > 2 && rest.find(written) == std::string::npos)
      FUZZ_CHECK(mavrel::sql::maskConnectionString(text).find(written) == std::string::npos, "password shown");
  }
  auto t = mavrel::sql::translateSqlServerConnString(text, driver);
  FUZZ_CHECK(static_cast<bool>(t), t ? "" : t.error().text().c_str());
  checkOutput(t->connectionString, driver);
  Attributes attrs = *readOdbc(t->connectionString);
  if (!user.empty()) FUZZ_CHECK(attrs["uid"] == user, "user changed");
  if (!user.empty() || !password.empty()) FUZZ_CHECK(attrs["pwd"] == password, "password changed");
  if (!database.empty()) FUZZ_CHECK(attrs["database"] == database, "database changed");
  return 0;
}
