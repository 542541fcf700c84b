#include "core/redact.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>

#include "core/json_stream.h"

namespace mavrel {
namespace {

std::mutex& secretsMutex() {
  static std::mutex m;
  return m;
}
std::vector<std::string>& registered() {
  static std::vector<std::string> s;
  return s;
}

constexpr size_t kShortestSecret = 3;

bool endsUrl(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '<' || c == '>';
}

bool startsWithFold(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

// The length of the "/" at `i` as JSON text may write it (as is, as "\/" or as
// "\u002F"), or 0: an encoder that escapes slashes must not hide a URL.
size_t slashAt(std::string_view text, size_t i) {
  if (i >= text.size()) return 0;
  if (text[i] == '/') return 1;
  if (text.substr(i).starts_with("\\/")) return 2;
  return startsWithFold(text.substr(i), "\\u002f") ? 6 : 0;
}

// With `colon` at a ":": the index after the two slashes that follow it when
// they make it the end of a URL scheme ("://"), else 0.
size_t afterSchemeSlashes(std::string_view text, size_t colon) {
  const size_t first = slashAt(text, colon + 1);
  if (first == 0) return 0;
  const size_t second = slashAt(text, colon + 1 + first);
  return second == 0 ? 0 : colon + 1 + first + second;
}

// With `i` at any character: true when an http(s) URL starts there.
bool httpUrlAt(std::string_view text, size_t i) {
  if ((text[i] | 0x20) != 'h') return false;  // most characters, cheaply
  const std::string_view rest = text.substr(i);
  if (startsWithFold(rest, "https:")) return afterSchemeSlashes(text, i + 5) != 0;
  return startsWithFold(rest, "http:") && afterSchemeSlashes(text, i + 4) != 0;
}

bool holdsUrl(std::string_view text) {
  for (size_t colon = text.find(':'); colon != std::string_view::npos; colon = text.find(':', colon + 1))
    if (afterSchemeSlashes(text, colon) != 0) return true;
  return false;
}

// Both URL rules. User information goes first: a query cut first would leave
// the start of a password that holds a "?" behind.
void appendWithoutUrlSecrets(std::string_view text, std::string& out) {
  // Most strings of a document hold no URL; copying them is what keeps the
  // scan fast.
  if (holdsUrl(text)) out += urlsWithoutQuery(withoutUserInfo(text));
  else out.append(text);
}

}  // namespace

bool namesSecret(std::string_view raw) {
  std::string key(raw);
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
  static constexpr std::array<std::string_view, 7> kWords = {"password",      "secret", "token", "credential",
                                                             "authorization", "pwd",    "apikey"};
  return std::any_of(kWords.begin(), kWords.end(),
                     [&](std::string_view w) { return key.find(w) != std::string::npos; });
}

std::string withoutUserInfo(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  size_t colon = text.find(':');
  while (colon != std::string_view::npos) {
    const size_t authority = afterSchemeSlashes(text, colon);
    if (authority == 0) {
      colon = text.find(':', colon + 1);
      continue;
    }
    size_t end = authority;
    while (end < text.size() && !endsUrl(text[end])) ++end;
    size_t at = text.substr(authority, end - authority).rfind('@');
    out.append(text, pos, authority - pos);
    pos = at == std::string_view::npos ? authority : authority + at + 1;
    colon = text.find(':', pos);
  }
  out.append(text, pos);
  return out;
}

std::string redactText(std::string_view text, const std::vector<std::string>& secrets) {
  std::string out = withoutUserInfo(text);
  // Longest first, so that a secret holding another is masked whole.
  std::vector<const std::string*> order;
  for (const auto& s : secrets)
    if (s.size() >= kShortestSecret) order.push_back(&s);
  std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->size() > b->size(); });
  for (const std::string* s : order) {
    for (size_t at = out.find(*s); at != std::string::npos; at = out.find(*s, at + kMask.size()))
      out.replace(at, s->size(), kMask);
  }
  return out;
}

std::string withoutQuery(std::string_view url) { return std::string(url.substr(0, url.find_first_of("?#"))); }

std::string urlsWithoutQuery(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (!httpUrlAt(text, i)) {
      ++i;
      continue;
    }
    // The URL runs to the end of its JSON string (a quote not escaped) or to
    // a blank. Escapes are read in pairs, so that a string ending in a
    // backslash still ends at its quote, and the cut keeps that quote.
    size_t end = i;
    while (end < text.size()) {
      const char c = text[end];
      if (std::isspace(static_cast<unsigned char>(c)) || c == '"') break;
      const bool pair = c == '\\' && end + 1 < text.size() && (text[end + 1] == '"' || text[end + 1] == '\\');
      end += pair ? 2 : 1;
    }
    out.append(text, copied, i - copied);
    out += withoutQuery(text.substr(i, end - i));
    copied = i = end;
  }
  out.append(text, copied);
  return out;
}

// The documents redacted are ones that parsed (tasks), so JSON's blanks are
// the only ones between their tokens.
std::string redactDocument(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  const size_t first = json::skipBlanks(body, 0);
  if (first == body.size() || (body[first] != '{' && body[first] != '[')) {
    appendWithoutUrlSecrets(body, out);
    return out;
  }
  size_t i = 0;
  for (size_t quote = body.find('"'); quote != std::string_view::npos; quote = body.find('"', i)) {
    out.append(body, i, quote - i);
    const size_t end = json::endOfString(body, quote);
    const std::string_view token = body.substr(quote, end - quote);
    const size_t colon = json::skipBlanks(body, end);
    i = end;
    if (colon == body.size() || body[colon] != ':') {
      appendWithoutUrlSecrets(token, out);
      continue;
    }
    out.append(token);
    if (!namesSecret(token)) continue;
    const size_t value = json::skipBlanks(body, colon + 1);
    if (value == body.size()) continue;
    // Whatever the value: a number or a list under "password" is as secret
    // as a string, and a string in its place keeps the document JSON.
    out.append(body, end, value - end);
    out += '"';
    out += kMask;
    out += '"';
    i = json::endOfValue(body, value);
  }
  out.append(body, i);
  return out;
}

void hideInOutput(std::string_view secret) {
  if (secret.size() < kShortestSecret) return;
  std::lock_guard lock(secretsMutex());
  auto& s = registered();
  if (std::find(s.begin(), s.end(), secret) == s.end()) s.emplace_back(secret);
}

std::string redacted(std::string_view text) {
  std::lock_guard lock(secretsMutex());
  return redactText(text, registered());
}

void clearHiddenSecrets() {
  std::lock_guard lock(secretsMutex());
  registered().clear();
}

}  // namespace mavrel
