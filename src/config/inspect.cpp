/*
 * Looks for names in the configuration file and the environment file that match no known key, and
 * words messages that suggest the nearest known name where one is close. Both checks take their
 * known names from keyTable, so a key added there is accepted here too; only the keys of a client
 * entry are listed by hand. Unknown names are collected rather than ending the check, whereas a
 * document that cannot be used ends it at once.
 */
#include "config/inspect.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include <fmt/format.h>

#include "config/config.h"
#include "config/config_file.h"

namespace mavrel::config {
namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Levenshtein distance with two rows: prev holds the costs for the first i - 1 characters of a,
// cur those for i. For "ab" and "b" the rows are 0 1, then 1 1, then 2 1, so the answer is 1. The
// swap leaves the finished row in prev.
size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t subst = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, subst});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

const std::vector<std::string> kClientKeys = {"ClientID",        "DBDriver",          "DBString",
                                              "AttachmentsPath", "POAttachmentsPath", "InvoiceAttachmentsPath"};

// Known keys: the groups with their members, the plain top-level keys, and the client list.
struct Known {
  std::map<std::string, std::vector<std::string>> groups;  // "Sync" -> {"ApiUrl", ...}
  std::vector<std::string> top;                            // every top-level name
};

Known known() {
  Known k;
  for (const KeySpec& spec : keyTable()) {
    std::string path = spec.path;
    auto dot = path.find('.');
    std::string head = path.substr(0, dot);
    if (dot != std::string::npos) k.groups[head].push_back(path.substr(dot + 1));
    if (std::find(k.top.begin(), k.top.end(), head) == k.top.end()) k.top.push_back(head);
  }
  k.top.push_back("ClientConfigs");
  return k;
}

const std::string* find(const std::vector<std::string>& names, const std::string& key) {
  for (const auto& n : names)
    if (lower(n) == lower(key)) return &n;
  return nullptr;
}

void checkMap(const YAML::Node& map, const std::string& where, const std::vector<std::string>& names,
              std::vector<std::string>& out, const std::string& path) {
  for (const auto& kv : map) {
    std::string key = kv.first.IsScalar() ? kv.first.Scalar() : "?";
    if (find(names, key)) continue;
    std::string text = fmt::format("config file {}: line {}, column {}: unknown key \"{}{}\"", path,
                                   kv.first.Mark().line + 1, kv.first.Mark().column + 1, where, key);
    if (std::string near = closestKey(key, names); !near.empty()) text += fmt::format(", did you mean \"{}{}\"?", where, near);
    out.push_back(std::move(text));
  }
}

// Variables the env file may carry for others than the agent.
bool othersVariable(const std::string& name) {
  const std::string l = lower(name);
  return l.starts_with("aws_") || l.ends_with("_proxy");
}

}  // namespace

std::string closestKey(const std::string& key, const std::vector<std::string>& known) {
  std::string best;
  size_t bestDistance = 0;
  for (const auto& k : known) {
    size_t d = editDistance(lower(key), lower(k));
    // The strict comparison keeps the earlier name on a tie, so the order of the known names
    // decides which one is suggested.
    if (best.empty() || d < bestDistance) {
      best = k;
      bestDistance = d;
    }
  }
  // Near misses only: a couple of typos, or a third of a long name.
  size_t limit = std::max<size_t>(2, key.size() / 3);
  // Letter case costs nothing, as both sides were lowered. A key of 5 characters may be 2 edits
  // away, one of 12 may be 4.
  return !best.empty() && bestDistance <= limit ? best : "";
}

FileInspection inspectConfigFile(const std::string& path) {
  FileInspection r;
  std::error_code ec;
  // Only a definite "not found" counts as absent; a path that status cannot examine, say for lack
  // of permission, goes on to readConfigYaml, which reports the reason.
  r.exists = std::filesystem::status(path, ec).type() != std::filesystem::file_type::not_found;
  if (!r.exists) return r;
  const YAML::Node doc = readConfigYaml(path, r.problem);
  if (r.problem.failed() || !doc || doc.IsNull()) return r;
  if (!doc.IsMap()) {
    r.problem = Error::msg(yamlErrorText(path, doc.Mark().line, doc.Mark().column,
                                         "expected a map of keys (Sync:, DBDriver:, ClientConfigs: ...)"));
    return r;
  }
  Known k = known();
  checkMap(doc, "", k.top, r.unknownKeys, path);
  for (const auto& kv : doc) {
    if (!kv.first.IsScalar()) continue;
    const std::string* name = find(k.top, kv.first.Scalar());
    if (!name) continue;
    // The group is looked up by the known spelling, not the file's, so "sync:" still finds "Sync"
    // and has its members checked.
    if (auto g = k.groups.find(*name); g != k.groups.end() && kv.second.IsMap()) {
      checkMap(kv.second, *name + ".", g->second, r.unknownKeys, path);
    } else if (*name == "ClientConfigs" && kv.second.IsSequence()) {
      for (size_t i = 0; i < kv.second.size(); ++i) {
        if (kv.second[i].IsMap())
          checkMap(kv.second[i], "ClientConfigs[" + std::to_string(i) + "].", kClientKeys, r.unknownKeys, path);
      }
    }
  }
  return r;
}

std::vector<std::string> unknownEnvVariables(const std::string& path, const EnvEntries& entries) {
  // Documented names first, so that a near miss is pointed at the one the docs use.
  std::vector<std::string> documented, automatic, groups;
  for (const KeySpec& k : keyTable()) {
    const std::vector<std::string> names = variablesOf(k);
    automatic.push_back(names.front());
    documented.push_back(names.back());
    // The automatic name is as long as the path, so the dot's index cuts off the group with its
    // underscore: the dot in "Sync.ApiUrl" is at 4, and "SYNC_APIURL" gives "sync_".
    if (const auto dot = std::string_view(k.path).find('.'); dot != std::string_view::npos)
      groups.push_back(lower(names.front().substr(0, dot + 1)));
  }
  std::vector<std::string> known = documented;
  known.insert(known.end(), automatic.begin(), automatic.end());
  std::vector<std::string> out, seen;
  for (const auto& [name, value] : entries) {
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
    seen.push_back(name);
    // Letter case matters here, as it does in the environment: "sync_apiurl" is not known, yet
    // closestKey, which ignores case, finds "SYNC_APIURL" at distance 0.
    if (std::find(known.begin(), known.end(), name) != known.end() || othersVariable(name)) continue;
    const std::string near = closestKey(name, known);
    const std::string lowered = lower(name);
    const bool inGroup = std::any_of(groups.begin(), groups.end(),
                                     [&](const std::string& g) { return lowered.starts_with(g); });
    // A name neither close to a known one nor under a group's prefix is passed over in silence,
    // since it may belong to another program.
    if (near.empty() && !inGroup) continue;
    std::string text = fmt::format("env file {}: unknown variable \"{}\"", path, name);
    if (!near.empty()) text += fmt::format(", did you mean \"{}\"?", near);
    out.push_back(std::move(text));
  }
  return out;
}

}  // namespace mavrel::config
