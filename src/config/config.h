#pragma once
// The agent's configuration: "config.yml" beside the executable plus
// environment variables (the environment wins). Loaded once, read-only after.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/expected.h"

namespace mavrel::config {

using Opt = std::optional<std::string>;

struct SupervisorCfg {
  Opt DB;
};
struct AWSCfg {
  Opt Key;
  Opt Secret;
};
struct QueuesCfg {
  Opt Receive;
  Opt Send;
};
struct SyncCfg {
  Opt ApiUrl;
  Opt ClientID;
  Opt ClientSecret;
  Opt AgentID;
};
struct SageCfg {
  Opt UserID;
  Opt Password;
};

struct ClientConfig {
  Opt ClientID;
  Opt DBDriver;
  Opt DBString;
  Opt AttachmentsPath;
  Opt POAttachmentsPath;
  Opt InvoiceAttachmentsPath;
};

struct Config {
  std::optional<SupervisorCfg> Supervisor;
  std::optional<AWSCfg> AWS;
  std::optional<QueuesCfg> Queues;
  std::optional<SyncCfg> Sync;
  Opt DBDriver;
  Opt DBString;
  Opt AttachmentsPath;
  Opt POAttachmentsPath;
  Opt InvoiceAttachmentsPath;
  std::vector<ClientConfig> ClientConfigs;
  // Settings of this build beyond the cloud's: the update server and Sage's login.
  Opt UpdateUrl;
  std::optional<SageCfg> Sage;
  // Database time limits in whole seconds; absent: none (the driver's own).
  Opt DBQueryTimeout;
  Opt DBLoginTimeout;
  // The task ledger's file (default "ledger.db" beside the executable) and
  // how many days its entries are kept (default 30).
  Opt LedgerPath;
  Opt LedgerRetentionDays;
  // Where the agent keeps its metrics in the Prometheus text format (for
  // node_exporter's textfile collector); absent or empty: none are written.
  Opt MetricsFile;
  // Bounds of one ComputerEase task (whole numbers; absent: the built-in
  // defaults): bytes of one attachment, lines of one document list, attachments.
  Opt MaxAttachmentBytes;
  Opt MaxDocumentLines;
  Opt MaxTaskAttachments;
  // How much the log says: "debug" (the default: every statement text and
  // payload dump) or "info" (start-up, task lines, warnings and errors).
  Opt LogLevel;
};

// The build's version text ("v1.2.3", or "dev" when the build was not stamped).
const std::string& Version();

// The shared record, loaded on first use. A load failure ends the process with
// status 2, the error being the last output.
const Config& GetConfigs();
// The client entry for a task's client id; null only when the file gave an
// empty ClientConfigs list.
const ClientConfig* GetClientConfig(const std::string& clientID);
// The lookup itself: the first entry with this ClientID, else the first entry.
const ClientConfig* findClientConfig(const Config& c, const std::string& clientID);

bool SyncHTTPEnabled(const Config& c);
// Empty when a transport can be built, else why not.
Error ValidateTransportConfig(const Config& c);

// Loading from explicit sources, for GetConfigs and tests. `exeDir` is the
// folder searched for "config.yml"; `getenv` reads one variable (null = unset).
using EnvLookup = std::function<const char*(const char*)>;
Expected<Config> loadConfig(const std::string& exeDir, EnvLookup getenv);
// The same with the file named outright (it need not exist).
Expected<Config> loadConfigFile(const std::string& file, EnvLookup getenv);

// Makes GetConfigs read `file` instead of "config.yml" beside the executable
// (`mavrel --config PATH`). Call before the first GetConfigs.
void setConfigFile(std::string file);
// The file GetConfigs reads: the one set above, else config.yml beside the executable.
std::string configFileToRead();

// How a setting's value may be shown to an operator (config/secrets.h):
// as it is, never (only whether it is set), as a connection string with its
// passwords masked, or as a URL without its user information.
enum class Shown { Plain, Secret, ConnectionString, Url };

// One key of the record: its path ("Sync.ApiUrl"), its documented variable,
// where it lives in the record, and how its value may be shown.
struct KeySpec {
  const char* path;
  const char* env;
  Opt* (*field)(Config&);
  Shown shown;
};
const std::vector<KeySpec>& keyTable();
// The variables a key is read from, in the order they are looked up: its
// automatic name (the path in upper case, "." and "-" as "_": "Sync.ApiUrl"
// -> "SYNC_APIURL") and its documented one. Spelt exactly: the environment
// tells letter case apart.
std::vector<std::string> variablesOf(const KeySpec& key);

// The folder of the running executable (where config.yml and the ledger live).
Expected<std::string> executableDir();
// The config file read by the last load, "" when there was none.
std::string configFilePath();

// A YAML problem as "config file <path>: line L, column C: <message>"; line
// and column count from 0 as yaml-cpp gives them (-1: no place known).
std::string yamlErrorText(const std::string& path, int line, int column, const std::string& message);

// Where each key's effective value comes from, for the configuration check.
struct Setting {
  std::string key;
  Opt value;
  std::string source;  // "variable NAME", "file", "default", "" (not set)
  Shown shown = Shown::Plain;
};
std::vector<Setting> effectiveSettings(const std::string& exeDir, EnvLookup getenv);
std::vector<Setting> effectiveSettingsOf(const std::string& file, EnvLookup getenv);

// The LogLevel setting: absent or empty is "debug"; otherwise "debug" or
// "info" in any letter case, else an error naming the value.
enum class LogLevel { Debug, Info };
Expected<LogLevel> logLevelOf(const Config& c);

// The value's text, or "" when absent.
inline const std::string& str(const Opt& o) {
  static const std::string empty;
  return o ? *o : empty;
}

}  // namespace mavrel::config
