#include "ledger/redact.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/json_stream.h"
#include "task/records.h"

namespace mavrel::ledger {
namespace {

bool secretKey(std::string_view raw) {
  std::string key(raw);
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
  static constexpr std::array<std::string_view, 7> kWords = {"password", "secret",        "token", "credential",
                                                               "authorization", "pwd", "apikey"};
  return std::any_of(kWords.begin(), kWords.end(), [&](std::string_view w) { return key.find(w) != std::string::npos; });
}

}  // namespace

// A scan of the text rather than a parse: task documents run to tens of
// megabytes, and a parsed copy would cost several times that. The body is one
// that parsed as a task, so JSON's blanks are the only ones between its tokens.
std::string redactBody(std::string_view body) {
  const size_t first = json::skipBlanks(body, 0);
  if (first == body.size() || (body[first] != '{' && body[first] != '[')) return task::redactURLsIn(body);
  std::string out;
  out.reserve(body.size());
  size_t i = 0;
  while (i < body.size()) {
    if (body[i] != '"') {
      out += body[i++];
      continue;
    }
    size_t end = json::endOfString(body, i);
    std::string_view token = body.substr(i, end - i);
    size_t colon = json::skipBlanks(body, end);
    const bool isKey = colon < body.size() && body[colon] == ':';
    out += isKey ? std::string(token) : task::redactURLsIn(token);
    i = end;
    if (!isKey || !secretKey(token)) continue;
    size_t value = json::skipBlanks(body, colon + 1);
    if (value < body.size() && body[value] == '"') {
      out.append(body.substr(i, value - i));
      out += "\"****\"";
      i = json::endOfString(body, value);
    }
  }
  return out;
}

}  // namespace mavrel::ledger
