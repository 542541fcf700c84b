#include "sql/connstr_mask.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "core/redact.h"
#include "sql/sqlserver_connstr.h"

namespace mavrel::sql {
namespace {

// Shorter pieces would mask ordinary words ("upd" of "upd@te" in "update").
constexpr size_t kShortestPiece = 5;

struct Span {
  size_t begin, end;
};

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

bool isPasswordKey(std::string_view key) {
  std::string k = lower(trimmed(key));
  return k == "pwd" || k == "password";
}

// "scheme://..." at the start: "://" inside a value does not make a URL.
bool isUrl(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  size_t i = 0;
  while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '+' || s[i] == '.' || s[i] == '-'))
    ++i;
  return i > 0 && std::isalpha(static_cast<unsigned char>(s[0])) && s.substr(i, 3) == "://";
}

// "%40" and "+" decoded where they are well formed; anything else kept.
std::string urlDecoded(std::string_view s) {
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) && hex(s[i + 2])) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i] == '+' ? ' ' : s[i];
    }
  }
  return out;
}

// The "body" of an attribute string: after an "odbc:" prefix.
size_t bodyStart(std::string_view s) { return lower(s.substr(0, 5)) == "odbc:" ? 5 : 0; }

// Password values as ODBC reads the string: {...} with "}}" for "}", no other quoting.
std::vector<Span> odbcPasswordSpans(std::string_view s, size_t from) {
  std::vector<Span> out;
  size_t i = from;
  while (i < s.size()) {
    size_t eq = s.find('=', i), semi = s.find(';', i);
    if (eq == std::string_view::npos) break;
    if (semi != std::string_view::npos && semi < eq) {
      i = semi + 1;
      continue;
    }
    size_t j = eq + 1;
    while (j < s.size() && s[j] == ' ') ++j;
    size_t end = j;
    if (j < s.size() && s[j] == '{') {
      for (end = j + 1; end < s.size(); ++end) {
        if (s[end] != '}') continue;
        if (end + 1 < s.size() && s[end + 1] == '}') {
          ++end;
          continue;
        }
        ++end;
        break;
      }
    }
    end = std::min(s.find(';', end), s.size());
    if (isPasswordKey(s.substr(i, eq - i))) out.push_back({j, end});
    i = end + 1;
  }
  return out;
}

// Password values as the "sqlserver" translation reads the string; a string it
// cannot split is masked from the first password (in either reading) to its end.
std::vector<Span> translationPasswordSpans(std::string_view s, size_t from, const std::vector<Span>& odbc) {
  std::vector<Span> out;
  auto entries = splitConnStringPairs(s.substr(from));
  if (!entries) {
    size_t first = s.size();
    for (const Span& sp : odbc) first = std::min(first, sp.begin);
    if (odbc.empty()) {
      for (const char* key : {"pwd", "password"})
        if (auto k = lower(s).find(key); k != std::string::npos) first = std::min(first, k);
    }
    if (first < s.size()) out.push_back({first, s.size()});
    return out;
  }
  for (const auto& e : *entries)
    if (isPasswordKey(e.key)) out.push_back({from + e.valueBegin, from + e.valueEnd});
  return out;
}

std::vector<Span> attributePasswordSpans(std::string_view s) {
  size_t from = bodyStart(s);
  std::vector<Span> spans = odbcPasswordSpans(s, from);
  std::vector<Span> more = translationPasswordSpans(s, from, spans);
  spans.insert(spans.end(), more.begin(), more.end());
  return spans;
}

// Query values named like passwords, in a URL without user information.
std::vector<Span> queryPasswordSpans(std::string_view url) {
  std::vector<Span> out;
  size_t q = url.find('?');
  while (q != std::string_view::npos && q < url.size()) {
    size_t end = std::min(url.find('&', q + 1), url.size());
    size_t eq = url.find('=', q + 1);
    if (eq != std::string_view::npos && eq < end && isPasswordKey(urlDecoded(url.substr(q + 1, eq - q - 1))))
      out.push_back({eq + 1, end});
    q = end;
  }
  return out;
}

std::string maskSpans(std::string_view s, std::vector<Span> spans) {
  // Overlapping readings of one value become one mask.
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.begin != b.begin ? a.begin < b.begin : a.end > b.end; });
  std::string out;
  size_t pos = 0, lastBegin = std::string_view::npos;
  for (const Span& sp : spans) {
    if (sp.begin == lastBegin) continue;  // the longer reading is masked already
    if (sp.begin < pos) {
      pos = std::max(pos, sp.end);
      continue;
    }
    out.append(s, pos, sp.begin - pos);
    out += kMask;
    pos = sp.end;
    lastBegin = sp.begin;
  }
  out.append(s, std::min(pos, s.size()));
  return out;
}

void addSecret(std::vector<std::string>& out, std::string text) {
  if (!text.empty() && std::find(out.begin(), out.end(), text) == out.end()) out.push_back(std::move(text));
}

// The value inside its quotes or braces, doubled closers made single.
std::string unwrapped(std::string_view v) {
  std::string t = trimmed(v);
  if (t.size() < 2 || !((t.front() == '{' && t.back() == '}') || (t.front() == '"' && t.back() == '"'))) return t;
  char close = t.back();
  std::string out;
  for (size_t i = 1; i + 1 < t.size(); ++i) {
    out += t[i];
    if (t[i] == close && i + 2 < t.size() && t[i + 1] == close) ++i;
  }
  return out;
}

}  // namespace

std::string maskConnectionString(std::string_view cs) {
  if (isUrl(cs)) {
    std::string url = withoutUserInfo(cs);
    return maskSpans(url, queryPasswordSpans(url));
  }
  return maskSpans(cs, attributePasswordSpans(cs));
}

std::vector<std::string> connectionStringSecrets(std::string_view cs) {
  std::vector<std::string> out;
  if (isUrl(cs)) {
    // The user information in both readings: up to the last "@" of the URL,
    // and up to the last "@" before the query (the "sqlserver" translation).
    size_t authority = cs.find("://") + 3;
    std::string_view rest = cs.substr(authority);
    rest = rest.substr(0, rest.find_first_of(" \t\r\n\"'<>"));
    for (size_t at : {rest.rfind('@'), rest.substr(0, rest.find('?')).rfind('@')}) {
      if (at == std::string_view::npos) continue;
      std::string_view userinfo = rest.substr(0, at);
      if (auto colon = userinfo.find(':'); colon != std::string_view::npos) {
        for (const std::string& password :
             {std::string(userinfo.substr(colon + 1)), urlDecoded(userinfo.substr(colon + 1))}) {
          addSecret(out, password);
          // A parser that cut the URL inside the password quotes a piece of
          // it in its error ("invalid port ...").
          for (size_t from = 0, to; from < password.size(); from = to + 1) {
            to = std::min(password.find_first_of("/?#@", from), password.size());
            if (to - from >= kShortestPiece && to - from < password.size())
              addSecret(out, password.substr(from, to - from));
          }
        }
      }
    }
    std::string url = withoutUserInfo(cs);
    for (const Span& sp : queryPasswordSpans(url)) {
      addSecret(out, url.substr(sp.begin, sp.end - sp.begin));
      addSecret(out, urlDecoded(url.substr(sp.begin, sp.end - sp.begin)));
    }
    return out;
  }
  for (const Span& sp : attributePasswordSpans(cs)) {
    std::string_view raw = cs.substr(sp.begin, sp.end - sp.begin);
    addSecret(out, trimmed(raw));
    addSecret(out, unwrapped(raw));
  }
  return out;
}

}  // namespace mavrel::sql
