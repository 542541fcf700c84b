#include "core/redact.h"

#include <algorithm>
#include <mutex>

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

}  // namespace

std::string withoutUserInfo(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (size_t scheme = text.find("://"); scheme != std::string_view::npos; scheme = text.find("://", pos)) {
    size_t authority = scheme + 3;
    size_t end = authority;
    while (end < text.size() && !endsUrl(text[end])) ++end;
    size_t at = text.substr(authority, end - authority).rfind('@');
    out.append(text, pos, authority - pos);
    pos = at == std::string_view::npos ? authority : authority + at + 1;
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
