/*
 * Builds the configuration from environment variables and a YAML file. keyTable drives the work:
 * for each key, Source asks the variables first and then walks the document, and loadConfigFile
 * stores the text through the key's field function, while the ClientConfigs list comes from the
 * file alone. GetConfigs loads on first use, under a lock, and publishes one record that later
 * calls share; a failed load ends the process. setConfigFile must therefore run before the first
 * GetConfigs to affect it. effectiveSettingsOf makes the same lookups but reports each key's value
 * and source, and goes on past keys it cannot read.
 */
#include "config/config.h"

#include <yaml-cpp/yaml.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "config/build_info.h"
#include "config/config_file.h"
#include "config/secrets.h"
#include "core/log.h"
#include "core/redact.h"

namespace mavrel::config {
namespace {

std::string lower(std::string s) {
  // The cast matters: tolower is undefined for a negative char, which a byte above 127 can be.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Automatic variable name: upper case, "." and "-" become "_".
std::string automaticName(const std::string& key) {
  // "Supervisor.DB" becomes SUPERVISOR_DB and "DBDriver" becomes DBDRIVER.
  std::string s;
  for (char c : key) s += (c == '.' || c == '-') ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// YAML::Node assignment writes through to the referenced node; every rebinding
// below uses reset() so that walking the document never changes it.

// The map entry whose key equals `key` without regard to case (the last one wins).
YAML::Node child(const YAML::Node& map, const std::string& key) {
  // Stays a null node when `map` is no map or lacks the key, which callers take as not given.
  YAML::Node found;
  if (!map || !map.IsMap()) return found;
  for (const auto& kv : map) {
    if (kv.first.IsScalar() && lower(kv.first.Scalar()) == lower(key)) found.reset(kv.second);
  }
  return found;
}

class Source {
 public:
  Source(YAML::Node file, EnvLookup env) : file_(std::move(file)), env_(env) {}

  // `path` is "Group.Key" or "Key"; `explicitVar` the documented variable name.
  Expected<Opt> value(const std::string& path, const std::string& explicitVar) const {
    // Either variable beats the file, and the automatic name beats the documented one: AWS_KEY is
    // asked before AWS_ACCESS_KEY_ID. A variable set to empty text counts as not set, so it cannot
    // blank a value from the file.
    for (const std::string& var : {automaticName(path), explicitVar}) {
      const char* v = env_ ? env_(var.c_str()) : nullptr;
      if (v && *v) return Opt(std::string(v));
    }
    YAML::Node node;
    node.reset(file_);
    std::string rest = path;
    while (true) {
      auto dot = rest.find('.');
      std::string part = rest.substr(0, dot);
      // A group that is missing or null just leads to "not given", but a text or list in its place
      // is an error. It names the part already walked: for "AWS.Key" with "Key" left, 7 - 3 - 1 =
      // 3 characters, "AWS".
      if (node && !node.IsNull() && !node.IsMap()) {
        return Error::format("'{}' expected a map, got '{}'", path.substr(0, path.size() - rest.size() - 1), kind(node));
      }
      node.reset(child(node, part));
      if (dot == std::string::npos) break;
      rest = rest.substr(dot + 1);
    }
    return scalar(node, path);
  }

  static Expected<Opt> scalar(const YAML::Node& node, const std::string& path) {
    // A key written with nothing after it is null and reads as not given, while a quoted empty
    // text is given and empty. Numbers come back as the text in the file.
    if (!node || node.IsNull()) return Opt();
    if (!node.IsScalar()) return Error::format("'{}' expected type 'string', got unconvertible type '{}'", path, kind(node));
    return Opt(node.Scalar());
  }

  // Type names in Go notation for the error texts. Whatever is neither map nor list is called a
  // string.
  static std::string kind(const YAML::Node& n) {
    if (n.IsMap()) return "map[string]interface {}";
    if (n.IsSequence()) return "[]interface {}";
    return "string";
  }

  const YAML::Node& file() const { return file_; }

  // Where `value` finds the key: "variable NAME", "file" or "" (not given).
  std::string origin(const std::string& path, const std::string& explicitVar) const {
    // Must keep the same search order as `value`, or effectiveSettingsOf would name a source the
    // value did not come from.
    for (const std::string& var : {automaticName(path), explicitVar}) {
      const char* v = env_ ? env_(var.c_str()) : nullptr;
      if (v && *v) return "variable " + var;
    }
    YAML::Node node;
    node.reset(file_);
    std::string rest = path;
    for (;;) {
      auto dot = rest.find('.');
      node.reset(child(node, rest.substr(0, dot)));
      if (dot == std::string::npos) break;
      rest = rest.substr(dot + 1);
    }
    // A group of the wrong kind ends here as not found, where `value` returns an error.
    return node && node.IsScalar() ? "file" : "";
  }

 private:
  YAML::Node file_;
  EnvLookup env_;
};

// Removes a group when none of its keys was given, so the optional itself tells whether the group
// is configured. Empty text counts as given. The pointers lead into the group and are dead after
// the reset.
template <typename Group>
void keepIfAny(std::optional<Group>& g, std::initializer_list<const Opt*> values) {
  for (const Opt* v : values) {
    if (*v) return;
  }
  g.reset();
}

Expected<std::vector<ClientConfig>> clientEntries(const YAML::Node& file, bool& given) {
  std::vector<ClientConfig> out;
  YAML::Node list;
  list.reset(child(file, "ClientConfigs"));
  // Tells a missing list from an empty one: loadConfigFile adds its fallback client only when the
  // list was not given, so "ClientConfigs: []" leaves no clients.
  given = list && !list.IsNull();
  if (!given) return out;
  if (!list.IsSequence()) return Error::format("'ClientConfigs' expected a slice, got '{}'", Source::kind(list));
  for (size_t i = 0; i < list.size(); ++i) {
    YAML::Node e;
    e.reset(list[i]);
    std::string where = "ClientConfigs[" + std::to_string(i) + "]";
    // An entry left null is kept as a client with nothing set.
    if (!e.IsNull() && !e.IsMap()) return Error::format("'{}' expected a map, got '{}'", where, Source::kind(e));
    ClientConfig c;
    // The pointers lead into `c`, so the loop fills it in place and `c` may be moved only
    // afterwards. Other keys in an entry are passed over without an error.
    std::pair<const char*, Opt*> keys[] = {{"ClientID", &c.ClientID},
                                          {"DBDriver", &c.DBDriver},
                                          {"DBString", &c.DBString},
                                          {"AttachmentsPath", &c.AttachmentsPath},
                                          {"POAttachmentsPath", &c.POAttachmentsPath},
                                          {"InvoiceAttachmentsPath", &c.InvoiceAttachmentsPath}};
    for (auto& [key, out_] : keys) {
      auto v = Source::scalar(child(e, key), where + "." + key);
      if (!v) return v.error();
      *out_ = std::move(*v);
    }
    out.push_back(std::move(c));
  }
  return out;
}

// A changeable copy of the stamped version, because loadConfigFile replaces an empty one with
// "dev".
std::string& versionStore() {
  static std::string v = builtVersion();
  return v;
}


// The file the latest load found, even if it could not be parsed; empty until then.
std::string& configFileStore() {
  static std::string path;
  return path;
}

// Null until GetConfigs has a complete record, then set once and read without the lock.
std::atomic<const Config*> loaded{nullptr};
std::mutex loadMu;

// Empty means config.yml beside the executable.
std::string& configFileOverride() {
  static std::string path;
  return path;
}

}  // namespace

Expected<std::string> executableDir() {
  std::error_code ec;
  // On Linux this link names the running program, so the result does not depend on the current
  // directory.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error::msg(ec.message());
  return exe.parent_path().string();
}

const std::string& Version() { return versionStore(); }

// loadConfigFile and effectiveSettingsOf both walk this table, so a row added here is read and
// listed without more code. A key in a group must also join that group's keepIfAny call, or the
// group is dropped when only that key is given.
const std::vector<KeySpec>& keyTable() {
  static const std::vector<KeySpec> keys = {
      {"Supervisor.DB", "SUPERVISOR_DB", [](Config& c) { return &c.Supervisor->DB; }, Shown::ConnectionString},
      {"AWS.Key", "AWS_ACCESS_KEY_ID", [](Config& c) { return &c.AWS->Key; }, Shown::Plain},
      {"AWS.Secret", "AWS_SECRET_ACCESS_KEY", [](Config& c) { return &c.AWS->Secret; }, Shown::Secret},
      {"Queues.Receive", "QUEUES_RECEIVE", [](Config& c) { return &c.Queues->Receive; }, Shown::Url},
      {"Queues.Send", "QUEUES_SEND", [](Config& c) { return &c.Queues->Send; }, Shown::Url},
      {"Sync.ApiUrl", "SYNC_API_URL", [](Config& c) { return &c.Sync->ApiUrl; }, Shown::Url},
      {"Sync.ClientID", "SYNC_CLIENT_ID", [](Config& c) { return &c.Sync->ClientID; }, Shown::Plain},
      {"Sync.ClientSecret", "SYNC_CLIENT_SECRET", [](Config& c) { return &c.Sync->ClientSecret; }, Shown::Secret},
      {"Sync.AgentID", "SYNC_AGENT_ID", [](Config& c) { return &c.Sync->AgentID; }, Shown::Plain},
      {"DBDriver", "DBDriver", [](Config& c) { return &c.DBDriver; }, Shown::Plain},
      {"DBString", "DBString", [](Config& c) { return &c.DBString; }, Shown::ConnectionString},
      {"AttachmentsPath", "AttachmentsPath", [](Config& c) { return &c.AttachmentsPath; }, Shown::Plain},
      {"POAttachmentsPath", "POAttachmentsPath", [](Config& c) { return &c.POAttachmentsPath; }, Shown::Plain},
      {"InvoiceAttachmentsPath", "InvoiceAttachmentsPath", [](Config& c) { return &c.InvoiceAttachmentsPath; }, Shown::Plain},
      {"UpdateUrl", "UPDATE_URL", [](Config& c) { return &c.UpdateUrl; }, Shown::Url},
      {"DBQueryTimeout", "DBQueryTimeout", [](Config& c) { return &c.DBQueryTimeout; }, Shown::Plain},
      {"DBLoginTimeout", "DBLoginTimeout", [](Config& c) { return &c.DBLoginTimeout; }, Shown::Plain},
      {"LedgerPath", "LedgerPath", [](Config& c) { return &c.LedgerPath; }, Shown::Plain},
      {"LedgerRetentionDays", "LedgerRetentionDays", [](Config& c) { return &c.LedgerRetentionDays; }, Shown::Plain},
      {"MetricsFile", "MetricsFile", [](Config& c) { return &c.MetricsFile; }, Shown::Plain},
      {"MaxAttachmentBytes", "MaxAttachmentBytes", [](Config& c) { return &c.MaxAttachmentBytes; }, Shown::Plain},
      {"MaxDocumentLines", "MaxDocumentLines", [](Config& c) { return &c.MaxDocumentLines; }, Shown::Plain},
      {"MaxTaskAttachments", "MaxTaskAttachments", [](Config& c) { return &c.MaxTaskAttachments; }, Shown::Plain},
      {"LogLevel", "LOG_LEVEL", [](Config& c) { return &c.LogLevel; }, Shown::Plain},
      {"Sage.UserID", "SAGE_USER_ID", [](Config& c) { return &c.Sage->UserID; }, Shown::Plain},
      {"Sage.Password", "SAGE_PASSWORD", [](Config& c) { return &c.Sage->Password; }, Shown::Secret},
  };
  return keys;
}

std::vector<std::string> variablesOf(const KeySpec& key) { return {automaticName(key.path), key.env}; }

std::string yamlErrorText(const std::string& path, int line, int column, const std::string& message) {
  // A negative line stands for an error without a position.
  if (line < 0) return fmt::format("config file {}: {}", path, message);
  // yaml-cpp counts from 0; editors count from 1.
  return fmt::format("config file {}: line {}, column {}: {}", path, line + 1, column + 1, message);
}

std::string configFilePath() { return configFileStore(); }

// On failure `failure` is set and the node is null. An empty file gives a null node too, so only
// `failure` tells the two apart.
YAML::Node readConfigYaml(const std::string& path, Error& failure) {
  // Opened here rather than by YAML::LoadFile, which keeps no reason.
  std::ifstream in(path);
  if (!in) {
    failure = Error::format("config file {}: cannot be read: {}", path, std::strerror(errno));
    return YAML::Node();
  }
  try {
    return YAML::Load(in);
  } catch (const YAML::Exception& e) {
    failure = Error::msg(
        yamlErrorText(path, e.mark.is_null() ? -1 : e.mark.line, e.mark.is_null() ? -1 : e.mark.column, e.msg));
  }
  return YAML::Node();
}

std::vector<Setting> effectiveSettings(const std::string& exeDir, EnvLookup getenv) {
  return effectiveSettingsOf((std::filesystem::path(exeDir) / "config.yml").string(), getenv);
}

std::vector<Setting> effectiveSettingsOf(const std::string& filePath, EnvLookup getenv) {
  // A file that cannot be read is passed over here, and the list then shows what the environment
  // gives.
  Error ignored;
  YAML::Node file;
  std::filesystem::path path = filePath;
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) file.reset(readConfigYaml(path.string(), ignored));
  Source src(file, getenv);
  std::vector<Setting> out;
  for (const KeySpec& k : keyTable()) {
    Setting s{k.path, Opt(), src.origin(k.path, k.env), k.shown};
    auto v = src.value(k.path, k.env);
    // A key that cannot be read stays in the list without a value.
    if (v) s.value = *v;
    // Repeats the default loadConfigFile applies; the two must stay equal.
    if (s.source.empty() && std::string(k.path) == "DBDriver") {
      s.value = "sqlserver";
      s.source = "default";
    }
    out.push_back(std::move(s));
  }
  return out;
}

Expected<Config> loadConfig(const std::string& exeDir, EnvLookup getenv) {
  return loadConfigFile((std::filesystem::path(exeDir) / "config.yml").string(), getenv);
}

Expected<Config> loadConfigFile(const std::string& filePath, EnvLookup getenv) {
  if (versionStore().empty()) versionStore() = "dev";
  log::line("Version: ", Version());

  YAML::Node file;
  std::error_code ec;
  std::filesystem::path path = filePath;
  auto st = std::filesystem::status(path, ec);
  // Only a path known not to exist is skipped without a word. If status fails otherwise, the read
  // below is still tried and its reason logged.
  if (st.type() != std::filesystem::file_type::not_found) {
    log::line("Config file found");
    configFileStore() = path.string();
    Error failure;
    file.reset(readConfigYaml(path.string(), failure));
    // Unreadable or malformed: the environment alone is used, and the log says
    // why, so that the failures that follow can be explained.
    if (failure.failed()) log::errorLine(failure.text() + "; going on with the environment alone");
  }

  Source src(file, getenv);
  Config c;
  // The field functions in keyTable dereference these groups, so each must exist before the loop.
  c.Supervisor.emplace();
  c.AWS.emplace();
  c.Queues.emplace();
  c.Sync.emplace();
  c.Sage.emplace();
  // A null root, from a missing or empty file, is fine; a list or plain text is not.
  if (file && !file.IsNull() && !file.IsMap()) return Error::msg("'' expected a map, got '" + Source::kind(file) + "'");
  for (const KeySpec& k : keyTable()) {
    auto v = src.value(k.path, k.env);
    // Unlike an unreadable file, a key of the wrong kind ends the load.
    if (!v) return v.error();
    *k.field(c) = std::move(*v);
  }
  keepIfAny(c.Supervisor, {&c.Supervisor->DB});
  keepIfAny(c.AWS, {&c.AWS->Key, &c.AWS->Secret});
  keepIfAny(c.Queues, {&c.Queues->Receive, &c.Queues->Send});
  keepIfAny(c.Sync, {&c.Sync->ApiUrl, &c.Sync->ClientID, &c.Sync->ClientSecret, &c.Sync->AgentID});
  keepIfAny(c.Sage, {&c.Sage->UserID, &c.Sage->Password});

  bool clientsGiven = false;
  auto clients = clientEntries(file, clientsGiven);
  if (!clients) return clients.error();
  c.ClientConfigs = std::move(*clients);

  // Must come before the fallback client below, which copies it.
  if (!c.DBDriver) c.DBDriver = "sqlserver";
  log::line("Configs loaded");
  // Without a list, the top-level settings act as the one client. It has no ClientID, so
  // findClientConfig reaches it only as the first entry.
  if (!clientsGiven) {
    ClientConfig fallback;
    fallback.DBDriver = c.DBDriver;
    fallback.DBString = c.DBString;
    fallback.AttachmentsPath = c.AttachmentsPath;
    fallback.POAttachmentsPath = c.POAttachmentsPath;
    fallback.InvoiceAttachmentsPath = c.InvoiceAttachmentsPath;
    c.ClientConfigs.push_back(std::move(fallback));
  }
  return c;
}

const Config& GetConfigs() {
  if (const Config* c = loaded.load(std::memory_order_acquire)) return *c;
  std::lock_guard lock(loadMu);
  // Another thread may have finished the load while this one waited for the lock.
  if (const Config* c = loaded.load(std::memory_order_acquire)) return *c;
  auto env = [](const char* n) -> const char* { return std::getenv(n); };
  Expected<Config> c = [&]() -> Expected<Config> {
    if (!configFileOverride().empty()) return loadConfigFile(configFileOverride(), env);
    auto dir = executableDir();
    return dir ? loadConfig(*dir, env) : Expected<Config>(dir.error());
  }();
  if (!c) {
    log::line(c.error().text());
    // Ends at once, without running destructors or atexit handlers; the returned reference leaves
    // no way to report a failure.
    std::_Exit(2);
  }
  // Static, so references and client pointers into it stay valid after the call.
  static Config record = std::move(*c);
  // From here on no output line shows a credential of this configuration.
  for (const std::string& s : secretTexts(record)) hideInOutput(s);
  // Published only after the secrets are registered for hiding. The release pairs with the acquire
  // above, so a thread that sees the pointer sees the finished record.
  loaded.store(&record, std::memory_order_release);
  return record;
}

void setConfigFile(std::string file) { configFileOverride() = std::move(file); }

// Finds the file as GetConfigs does but loads nothing; empty when the executable's folder cannot
// be found.
std::string configFileToRead() {
  if (!configFileOverride().empty()) return configFileOverride();
  auto dir = executableDir();
  return dir ? (std::filesystem::path(*dir) / "config.yml").string() : std::string();
}

Expected<LogLevel> logLevelOf(const Config& c) {
  const std::string v = lower(str(c.LogLevel));
  // Case does not matter, and an empty level means debug.
  if (v.empty() || v == "debug") return LogLevel::Debug;
  if (v == "info") return LogLevel::Info;
  return Error::format("LogLevel \"{}\" is not one of debug, info", str(c.LogLevel));
}

const ClientConfig* GetClientConfig(const std::string& clientID) { return findClientConfig(GetConfigs(), clientID); }

const ClientConfig* findClientConfig(const Config& c, const std::string& clientID) {
  // The first entry with exactly this ID wins. An empty or unknown ID gets the first entry of the
  // list, and null comes back only when there are no entries. The pointer leads into `c`.
  if (!clientID.empty()) {
    for (const auto& e : c.ClientConfigs) {
      if (e.ClientID && *e.ClientID == clientID) return &e;
    }
  }
  return c.ClientConfigs.empty() ? nullptr : &c.ClientConfigs.front();
}

// AgentID is not needed for this.
bool SyncHTTPEnabled(const Config& c) {
  return c.Sync && !str(c.Sync->ApiUrl).empty() && !str(c.Sync->ClientID).empty() && !str(c.Sync->ClientSecret).empty();
}

Error ValidateTransportConfig(const Config& c) {
  if (SyncHTTPEnabled(c)) return {};
  // Sync settings that are begun but incomplete are an error even when both queues are set. With
  // only ApiUrl and AgentID given, the message lists Sync.ClientID and Sync.ClientSecret; AgentID
  // counts as a beginning but is not itself reported missing.
  if (c.Sync && (!str(c.Sync->ApiUrl).empty() || !str(c.Sync->ClientID).empty() || !str(c.Sync->ClientSecret).empty() ||
                 !str(c.Sync->AgentID).empty())) {
    std::string missing;
    auto add = [&](const Opt& v, const char* name) {
      if (str(v).empty()) missing += (missing.empty() ? "" : ", ") + std::string(name);
    };
    add(c.Sync->ApiUrl, "Sync.ApiUrl");
    add(c.Sync->ClientID, "Sync.ClientID");
    add(c.Sync->ClientSecret, "Sync.ClientSecret");
    return Error::msg("incomplete HTTP sync configuration: missing " + missing);
  }
  // Reached only when no Sync text is set; one queue without the other is refused.
  if (c.Queues && !str(c.Queues->Receive).empty() && !str(c.Queues->Send).empty()) return {};
  return Error::msg("SQS configuration requires non-empty Queues.Receive and Queues.Send");
}

}  // namespace mavrel::config
