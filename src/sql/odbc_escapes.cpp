#include "sql/odbc_escapes.h"

#include <cctype>

namespace mavrel::sql {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

size_t skipBlanks(std::string_view s, size_t i) {
  while (i < s.size() && isBlank(s[i])) ++i;
  return i;
}

// End (one past the closing quote) of the quoted run that starts at `i`, where
// a doubled quote stands for one; npos when it is not closed.
size_t quotedEnd(std::string_view s, size_t i, char quote) {
  for (size_t j = i + 1; j < s.size(); ++j) {
    if (s[j] != quote) continue;
    if (j + 1 < s.size() && s[j + 1] == quote) {
      ++j;
      continue;
    }
    return j + 1;
  }
  return std::string_view::npos;
}

// Matches "{d '...'}" (or t, ts, any letter case, blanks allowed) at `i`.
// Returns the end of the clause and sets `literal` to the quoted literal.
size_t matchEscape(std::string_view s, size_t i, std::string_view& literal) {
  size_t j = skipBlanks(s, i + 1);
  size_t kw = j;
  while (j < s.size() && std::isalpha(static_cast<unsigned char>(s[j]))) ++j;
  std::string word;
  for (size_t k = kw; k < j; ++k) word += static_cast<char>(std::tolower(static_cast<unsigned char>(s[k])));
  if (word != "d" && word != "t" && word != "ts") return std::string_view::npos;
  j = skipBlanks(s, j);
  if (j >= s.size() || s[j] != '\'') return std::string_view::npos;
  size_t end = quotedEnd(s, j, '\'');
  if (end == std::string_view::npos) return std::string_view::npos;
  literal = s.substr(j, end - j);
  j = skipBlanks(s, end);
  if (j >= s.size() || s[j] != '}') return std::string_view::npos;
  return j + 1;
}

}  // namespace

std::string rewriteOdbcEscapes(std::string_view s) {
  if (s.find('{') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    size_t end = std::string_view::npos;
    if (c == '\'' || c == '"') {
      end = quotedEnd(s, i, c);
    } else if (c == '[') {
      end = s.find(']', i);
      if (end != std::string_view::npos) ++end;
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      end = s.find('\n', i);
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      end = s.find("*/", i + 2);
      if (end != std::string_view::npos) end += 2;
    } else if (c == '{') {
      std::string_view literal;
      size_t clauseEnd = matchEscape(s, i, literal);
      if (clauseEnd != std::string_view::npos) {
        out += literal;
        i = clauseEnd;
        continue;
      }
      out += c;
      ++i;
      continue;
    } else {
      out += c;
      ++i;
      continue;
    }
    // A literal, identifier or comment: copied as it is, to its end or the text's.
    if (end == std::string_view::npos) end = s.size();
    out.append(s.substr(i, end - i));
    i = end;
  }
  return out;
}

}  // namespace mavrel::sql
