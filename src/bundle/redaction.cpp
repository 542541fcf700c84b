/*
 * Works out the forms of each secret once, in the constructor, so that a call only has to hide
 * those forms and then strip the URLs.
 */
#include "bundle/redaction.h"

#include <algorithm>
#include <cctype>

#include "core/json.h"
#include "core/redact.h"

namespace mavrel::bundle {
namespace {

constexpr size_t kShortestRun = 5;

// From "ab.cde12-x" only "cde12-x" is kept: the dot ends a run, and "ab" is too short.
void addRuns(const std::string& secret, std::vector<std::string>& out) {
  std::string run;
  auto flush = [&] {
    if (run.size() >= kShortestRun) out.push_back(run);
    run.clear();
  };
  for (char c : secret) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-') run += c;
    else flush();
  }
  flush();
}

}  // namespace

Redaction::Redaction(const std::vector<std::string>& secrets) {
  for (const std::string& s : secrets) {
    if (s.empty()) continue;
    forms_.push_back(s);
    // dump() returns the text in quotes, and substr() drops them; the replace handler keeps
    // invalid UTF-8 from throwing.
    const std::string quoted = Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
    forms_.push_back(quoted.substr(1, quoted.size() - 2));
    addRuns(s, forms_);
  }
  std::sort(forms_.begin(), forms_.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  forms_.erase(std::unique(forms_.begin(), forms_.end()), forms_.end());
}

std::string Redaction::operator()(std::string_view text) const { return urlsWithoutQuery(redactText(text, forms_)); }

}  // namespace mavrel::bundle
