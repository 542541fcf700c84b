/*
 * Renders a setting for display and gathers the record's credential texts, both choosing the
 * treatment by the setting's Shown kind.
 */
#include "config/secrets.h"

#include "core/redact.h"
#include "sql/connstr_mask.h"

namespace mavrel::config {

std::string shownValue(Shown how, const Opt& value) {
  if (!value) return "(not set)";
  switch (how) {
    case Shown::Secret:
      // The stars have a fixed length, so not even the secret's length shows.
      return value->empty() ? "(empty)" : "**** (set)";
    case Shown::ConnectionString:
      return sql::maskConnectionString(*value);
    case Shown::Url:
      return withoutUserInfo(*value);
    case Shown::Plain:
      break;
  }
  return *value;
}

std::vector<std::string> secretTexts(const Config& record) {
  Config c = record;  // every group present, so that each field can be read
  if (!c.Supervisor) c.Supervisor.emplace();
  if (!c.AWS) c.AWS.emplace();
  if (!c.Queues) c.Queues.emplace();
  if (!c.Sync) c.Sync.emplace();
  if (!c.Sage) c.Sage.emplace();
  std::vector<std::string> out;
  auto addAll = [&out](const std::vector<std::string>& more) { out.insert(out.end(), more.begin(), more.end()); };
  for (const KeySpec& k : keyTable()) {
    const Opt* v = k.field(c);
    // Unset and empty values are skipped: an empty text gives a masker nothing to look for.
    if (!*v || (*v)->empty()) continue;
    // A URL's user information is read like a connection string's.
    if (k.shown == Shown::ConnectionString || k.shown == Shown::Url) addAll(sql::connectionStringSecrets(**v));
    else if (k.shown == Shown::Secret) out.push_back(**v);
  }
  // The loop above reads one field per key; the list of client entries needs its own pass.
  for (const ClientConfig& e : c.ClientConfigs) addAll(sql::connectionStringSecrets(str(e.DBString)));
  return out;
}

}  // namespace mavrel::config
