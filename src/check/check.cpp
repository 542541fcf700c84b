/*
 * Tries out the agent's configuration, prints its findings line by line and returns 0 only when
 * nothing failed. run() loads the settings once, hands their secrets to a Report and only then
 * prints; the check functions share that Report, whose failure count decides the result. A full
 * run goes through the transport, the databases, the attachment folders, the ledger and the update
 * server, and carries on after a failed check so that one run shows as much as possible. An
 * offline run keeps to the settings, the placeholders and the ledger.
 */
#include "check/check.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "check/ce_tables.h"
#include "computerease/writer/attachments.h"
#include "computerease/writer/constants.h"
#include "config/build_info.h"
#include "ledger/settings.h"
#include "config/inspect.h"
#include "config/secrets.h"
#include "core/log.h"
#include "core/redact.h"
#include "http/client.h"
#include "http/proxy.h"
#include "sql/connstr_mask.h"
#include "sql/db.h"
#include "sql/target.h"
#include "transport/sqs_client.h"
#include "transport/sqs_credentials.h"
#include "transport/token.h"
#include "updater/manifest.h"
#include "updater/signature.h"
#include "updater/updater.h"

namespace mavrel::check {
namespace {

namespace fs = std::filesystem;
using config::str;

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Writes the lines and counts the failures; notes and OK lines leave the count alone. It keeps a
// reference to the Options, which must outlive it. hide() affects only lines written after it, so
// secrets go in before the first line that could hold one.
class Report {
 public:
  explicit Report(const Options& o) : o_(o) {}

  void ok(const std::string& what, const std::string& detail) { write("OK    " + what + ": " + detail); }
  void fail(const std::string& what, const std::string& reason) {
    ++failures_;
    write("FAIL  " + what + ": " + reason, o_.errorPriorityOnFailures ? "<3>" : "");
  }
  void note(const std::string& text) { write("      " + text); }
  void hide(const std::vector<std::string>& secrets) { secrets_.insert(secrets_.end(), secrets.begin(), secrets.end()); }
  int failures() const { return failures_; }

 private:
  // Whatever a server or driver echoes, a configured secret never reaches the output.
  void write(std::string line, const char* priority = "") {
    // Drivers report one diagnostic per line: the check keeps to one line.
    for (size_t at = line.find('\n'); at != std::string::npos; at = line.find('\n', at)) line.replace(at, 1, " / ");
    // The prefix is joined after the redaction so that it stays the first thing on the line, where
    // a reader of journal priorities looks for it.
    o_.out(priority + redactText(line, secrets_) + "\n");
  }

  const Options& o_;
  int failures_ = 0;
  std::vector<std::string> secrets_;
};

// A missing file passes, as the settings may come from the environment. A parse problem ends the
// check here, while each unknown key is a failure of its own, since a misspelt key has no effect
// on the agent.
void checkFile(Report& r, const std::string& path) {
  config::FileInspection f = config::inspectConfigFile(path);
  if (!f.exists) {
    r.ok("config file", "none at " + path + "; settings come from the environment only");
    return;
  }
  if (f.problem.failed()) {
    r.fail("config file", f.problem.text());
    return;
  }
  r.ok("config file", path + " parsed");
  for (const auto& k : f.unknownKeys) r.fail("config key", k + " (the agent ignores it)");
  std::error_code ec;
  auto perms = fs::status(path, ec).permissions();
  // Any bit for group or others is enough: 0640 brings the note, 0600 does not. As a note it
  // leaves the exit status alone, and if status() fails nothing is said.
  if (!ec && (perms & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none) {
    r.note(fmt::format("note: {} is readable by other users; it may hold secrets (chmod 600)", path));
  }
}

void listSettings(Report& r, const Options& o, const std::string& path, const config::Config& c) {
  for (const auto& s : config::effectiveSettingsOf(path, o.getenv)) {
    if (!s.value && s.source.empty()) continue;
    r.note(fmt::format("setting {} = {} ({})", s.key, config::shownValue(s.shown, s.value), s.source.empty() ? "not set" : s.source));
  }
  for (size_t i = 0; i < c.ClientConfigs.size(); ++i) {
    const auto& e = c.ClientConfigs[i];
    r.note(fmt::format("client entry {}: ClientID {}, DBDriver {}, DBString {}", i + 1,
                       e.ClientID ? fmt::format("{:?}", *e.ClientID) : "(none)", str(e.DBDriver),
                       sql::maskConnectionString(str(e.DBString))));
  }
}

// libcurl takes its proxy from the environment, the env file's variables
// included: the line says which one the agent's requests to `url` go through.
void noteProxy(Report& r, const Options& o, const std::string& url) {
  const http::ProxyChoice p = http::proxyFor(url, o.getenv);
  const std::string shown = withoutUserInfo(url);
  if (p.proxy.empty()) {
    r.note(p.variable.empty() ? fmt::format("proxy for {}: none (no proxy variable is set)", shown)
                              : fmt::format("proxy for {}: none ({} exempts the host)", shown, p.variable));
    return;
  }
  // Only the part before the path is searched for "@", so one in the path is not taken for
  // credentials. The search for "/" starts after "://", or it would stop at the scheme's own
  // slashes. Without a scheme it starts at 0: "u:p@gate:3128/x" gives "u:p@gate:3128".
  const size_t scheme = p.proxy.find("://");
  const std::string authority = p.proxy.substr(0, p.proxy.find('/', scheme == std::string::npos ? 0 : scheme + 3));
  const bool credentials = authority.find('@') != std::string::npos;
  // The user and password go the way of every URL's user information (core/redact.h).
  r.note(fmt::format("proxy for {}: {} (variable {}{})", shown, withoutUserInfo(p.proxy), p.variable,
                     credentials ? "; its user and password are not shown" : ""));
}

// The transport line is printed as OK before anything is sent, because it only states the
// settings. The token request below is what tests the address, the client id and the secret
// together.
void checkHTTP(Report& r, const Options& o, const config::SyncCfg& sync) {
  std::string base = str(sync.ApiUrl);
  while (!base.empty() && base.back() == '/') base.pop_back();
  r.ok("transport", fmt::format("HTTP sync, API {}, client id {}, agent id {}", withoutUserInfo(base), str(sync.ClientID),
                                str(sync.AgentID).empty() ? "(none)" : str(sync.AgentID)));
  const std::string url = base + "/oauth2/token";
  noteProxy(r, o, url);
  transport::tokenManager tokens(url, str(sync.ClientID), str(sync.ClientSecret),
                                 transport::tokenManager::Options{o.networkTimeout});
  auto [ctx, cancel] = Context::withTimeout(Context::background(), o.networkTimeout);
  auto token = tokens.get(ctx);
  cancel();
  tokens.close();
  if (token) r.ok("token", "received from " + withoutUserInfo(url));
  else r.fail("token", token.error().text());
}

// Runs after ValidateTransportConfig() has passed and HTTP sync has been ruled out; c.Queues is
// dereferenced here without a test of its own. Each queue is tried separately, so a bad receive
// URL does not hide the result for the send queue.
void checkSQS(Report& r, const Options& o, const config::Config& c) {
  r.ok("transport", fmt::format("SQS, receive queue {}, send queue {}", str(c.Queues->Receive), str(c.Queues->Send)));
  for (auto [name, url] : {std::pair{"receive queue", str(c.Queues->Receive)}, std::pair{"send queue", str(c.Queues->Send)}}) {
    auto endpoint = transport::sqs::endpointOf(url);
    if (!endpoint) {
      r.fail(name, url + ": " + endpoint.error().text());
      continue;
    }
    noteProxy(r, o, *endpoint);
    transport::sqs::ClientOptions co;
    co.Endpoint = *endpoint;
    co.Credentials = transport::sqs::credentialsFor(c.AWS.value_or(config::AWSCfg{}), o.getenv);
    // One attempt, so that a failure is reported at once instead of being retried within the time
    // limit.
    co.MaxAttempts = 1;
    transport::sqs::Client client(std::move(co));
    auto [ctx, cancel] = Context::withTimeout(Context::background(), o.networkTimeout);
    // Reading an attribute exercises the endpoint, the credentials and the queue URL, yet neither
    // takes a message nor sends one.
    Json in = {{"QueueUrl", url}, {"AttributeNames", Json::array({"QueueArn"})}};
    auto got = client.Call(ctx, "GetQueueAttributes", in);
    cancel();
    if (got) r.ok(name, url + " answered a queue attribute read");
    else r.fail(name, url + ": " + got.error().text());
  }
}

// The nearest existing folder on the way to `path` must take new files.
void checkWritable(Report& r, const std::string& what, const std::string& path) {
  std::error_code ec;
  // The folder at `path` itself must exist; a missing one fails here and its parents are not
  // tried.
  if (!fs::is_directory(path, ec)) {
    r.fail(what, path + " is not a folder (attachments are stored there)");
    return;
  }
  // Making a file in a folder takes both write and search permission. access() tests them for the
  // real user ID and creates nothing.
  if (::access(path.c_str(), W_OK | X_OK) != 0) {
    r.fail(what, fmt::format("{} is not writable by this user: {}", path, std::strerror(errno)));
    return;
  }
  r.ok(what, path + " is writable");
}

void checkLedger(Report& r, const Options& o, const config::Config& c) {
  // The retention setting is only validated here and its value is not used; a bad one ends the
  // check before the ledger's path is worked out.
  if (auto days = ledger::retentionDays(c); !days) {
    r.fail("task ledger", days.error().text());
    return;
  }
  const std::string path = ledger::ledgerPath(c, o.exeDir);
  if (Error e = ledger::checkUsable(path); e.failed()) r.fail("task ledger", e.text());
  else r.ok("task ledger", path + " is usable");
}

// Entries do not say which integration uses them, so every entry is tried
// as the writers would use it, on a line of its own. A company with tables
// or rows missing fails; a database without any of them is taken for one
// that serves the SQL tasks alone, unless it holds no table at all (an
// empty SQLite file answers SELECT 1 too).
void checkCompany(Report& r, const std::string& what, const std::string& driver, sql::DB& db) {
  auto proven = proveComputerEaseTables(db);
  if (proven.ok()) {
    r.ok(what, *proven);
    return;
  }
  const std::string consequence = " (a ComputerEase task for this entry would fail)";
  // An error other than NotACompany means that at least one table could be read: the database
  // looks like a company with parts missing, and that is a failure. With 5 of 23 tables missing
  // the check fails here; with all 23 missing it goes on below.
  if (!proven.error().find<NotACompany>()) {
    r.fail(what, proven.error().text() + consequence);
    return;
  }
  if (lower(driver) == "sqlite3") {
    auto tables = sql::queryRow(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table'");
    // Only a certain zero fails. If the count cannot be read, the case falls through to the note
    // below, like a database that holds tables of another kind.
    if (tables.ok() && !tables->empty() && sql::asText((*tables)[0]) == "0") {
      r.fail(what, "the database holds no table at all (an empty file?)" + consequence);
      return;
    }
  }
  r.note(fmt::format("{}: none: not a ComputerEase company; SQL tasks can use this entry, ComputerEase tasks "
                     "would fail ({})",
                     what, proven.error().text()));
}

void checkDatabases(Report& r, const config::Config& c) {
  if (c.ClientConfigs.empty()) {
    r.fail("databases", "ClientConfigs is an empty list: no task can reach a database");
    return;
  }
  for (size_t i = 0; i < c.ClientConfigs.size(); ++i) {
    const auto& e = c.ClientConfigs[i];
    // An entry without a ClientID is named by its place in the list, counted from 1 as in
    // listSettings().
    const std::string who = e.ClientID ? fmt::format("client {:?}", *e.ClientID) : fmt::format("entry {}", i + 1);
    const std::string name = "database of " + who;
    const std::string driver = str(e.DBDriver), cs = str(e.DBString);
    if (driver.empty() || cs.empty()) {
      r.fail(name, fmt::format("missing {}", driver.empty() ? "DBDriver" : "DBString"));
      continue;
    }
    const std::string target = sql::describeTarget(driver, cs);
    if (lower(driver) == "sqlite3" && target != ":memory:" && !target.empty()) {
      // The driver refuses it too; said here before any open, in the check's words.
      std::error_code ec;
      if (!fs::exists(target, ec)) {
        r.fail(name, fmt::format("sqlite3 {}: no such database file", target));
        continue;
      }
    }
    std::string odbc = sql::odbcDriverInUse(driver, cs);
    auto db = sql::open(driver, cs);
    if (!db) {
      r.fail(name, fmt::format("{} {}: {}", driver, target, db.error().text()));
      continue;
    }
    // A statement that needs no table shows that the connection answers, whatever the database
    // holds. Both the failure below and the normal end of the loop close the handle.
    auto row = sql::queryRow(**db, "SELECT 1");
    if (!row) {
      (*db)->close();
      r.fail(name, fmt::format("{} {}: {}", driver, target, row.error().text()));
      continue;
    }
    r.ok(name, fmt::format("{} {}, ODBC driver {}, SELECT 1 answered", driver, target,
                           odbc.empty() ? "(unknown)" : odbc));
    checkCompany(r, "ComputerEase tables of " + who, driver, **db);
    (*db)->close();
  }
}

void checkAttachments(Report& r, const config::Config& c) {
  bool any = false;
  for (const auto& e : c.ClientConfigs) {
    const std::string cs = str(e.DBString);
    // An entry whose connection string names no data folder is passed over. The closing note comes
    // only if this holds for every entry.
    if (computerease::getPathFromDBString(cs).empty()) continue;
    any = true;
    for (const char* entity : {computerease::EntityPurchaseOrder, computerease::EntityInvoice}) {
      const std::string what = fmt::format("attachments ({})", entity);
      auto path = computerease::GetDownloadPath(cs, entity, str(e.POAttachmentsPath), str(e.InvoiceAttachmentsPath));
      if (!path) {
        r.fail(what, path.error().text());
        continue;
      }
      // A folder that exists but is reached through a link below the data
      // folder is refused by every task; say so here rather than "writable".
      std::error_code ec;
      // Reports only a folder that exists but that openDownloadFolder() refuses; a missing one
      // falls through to checkWritable(), which says that it is not a folder.
      if (auto opened = computerease::openDownloadFolder(computerease::getPathFromDBString(cs), *path);
          !opened && fs::is_directory(*path, ec)) {
        r.fail(what, opened.error().text());
        continue;
      }
      checkWritable(r, what, *path);
    }
  }
  if (!any) r.note("attachments: no connection string names a data folder (DBQ); attachments are not stored");
}

// Fetches and verifies the manifest but downloads no program. The request, the status, the
// decoding and the verification follow in that order and the first to fail ends the check, so the
// OK line names a version only from a manifest that passed verifyManifest().
void checkUpdates(Report& r, const Options& o, const config::Config& c) {
  std::string base = updater::updateBaseUrl(str(c.UpdateUrl), config::builtUpdateUrl());
  if (base.empty()) {
    r.note("updates: disabled (no update server URL is set)");
    return;
  }
  const std::string url = base + updater::kCommandName + "/" + updater::Options::platformKey() + ".json";
  noteProxy(r, o, url);
  http::Request req;
  req.url = url;
  req.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(o.networkTimeout);
  req.maxBodyBytes = 1 << 20;
  // The background context sets no time limit, so req.timeout is what bounds the request; the body
  // is limited to 1 MiB (1 << 20).
  auto resp = http::send(Context::background(), req);
  if (!resp) return r.fail("update manifest", url + ": " + resp.error().text());
  if (resp->status != 200) return r.fail("update manifest", url + ": " + resp->statusLine());
  auto m = updater::decodeManifest(resp->body);
  if (!m) return r.fail("update manifest", url + ": " + m.error().text());
  if (Error e = updater::verifyManifest(*m, updater::Options::platformKey(), config::builtUpdatePublicKey(),
                                        std::chrono::system_clock::now());
      e.failed())
    return r.fail("update manifest", url + ": " + e.text());
  r.ok("update manifest", fmt::format("{} names version {} (this agent: {})", url, m->Version, config::Version()));
}

}  // namespace

// Looks for a marker anywhere in the value and returns the first one in list order, or an empty
// string for none: "my-company-prod" gives "my-company". Case matters.
std::string placeholderIn(std::string_view value) {
  for (const char* p : {"example.com", "change-me", "my-company", "123456789012", "AKIA..."}) {
    if (value.find(p) != std::string_view::npos) return p;
  }
  return "";
}

namespace {

// Keys whose placeholder alone keeps the agent from polling.
bool transportKey(const std::string& key) {
  // rfind() with position 0 can match only at the start, so this is a prefix test: "Sync.ApiUrl"
  // passes, "UpdateUrl" does not.
  return key.rfind("Sync.", 0) == 0 || key.rfind("Queues.", 0) == 0 || key.rfind("AWS.", 0) == 0;
}

void checkPlaceholders(Report& r, const Options& o, const std::string& path) {
  for (const auto& s : config::effectiveSettingsOf(path, o.getenv)) {
    if (!s.value || placeholderIn(*s.value).empty()) continue;
    // Offline, only a placeholder in a transport key fails, since the question there is whether
    // the agent can poll; one in another key is a note. A full run fails both.
    if (o.offline && !transportKey(s.key)) {
      r.note(fmt::format("note: {} still holds the sample's placeholder ({})", s.key, s.source));
      continue;
    }
    // The value is not shown: a placeholder may sit beside a real secret.
    r.fail("setting " + s.key, fmt::format("still the sample's placeholder ({}); put in this site's value", s.source));
  }
}

void checkEnvFile(Report& r, const Options& o) {
  if (!o.envFileProblem.empty()) {
    r.fail("env file", o.envFileProblem);
  } else if (!o.envFile.empty()) {
    r.ok("env file", o.envFile + " read");
  }
  // As the config file's unknown keys: a note where only polling counts.
  for (const auto& v : o.unknownEnvVariables) {
    if (o.offline) r.note("note: " + v + " (the agent ignores it)");
    else r.fail("env variable", v + " (the agent ignores it)");
  }
}

// Answers whether the agent could start polling, without asking a queue, the sync server or a
// client database. Problems in the file and unknown keys are therefore notes, as the environment
// may supply the settings, while an unusable configuration, transport or ledger fails.
int runOffline(Report& r, const Options& o, const std::string& path, const Expected<config::Config>& loaded) {
  std::error_code ec;
  // Only a file named in the options has to exist; the default config.yml may be absent.
  if (!o.configFile.empty() && !fs::exists(o.configFile, ec)) r.fail("config file", o.configFile + " does not exist");
  config::FileInspection f = config::inspectConfigFile(path);
  if (f.problem.failed())
    r.note("note: " + f.problem.text() + "; the agent ignores the file and uses the environment alone");
  for (const auto& k : f.unknownKeys) r.note("note: " + k + " (the agent ignores it)");
  checkEnvFile(r, o);
  if (!loaded) {
    r.fail("configuration", loaded.error().text());
  } else if (Error e = config::ValidateTransportConfig(*loaded); e.failed()) {
    r.fail("transport", e.text());
  } else if (config::SyncHTTPEnabled(*loaded)) {
    r.ok("transport", "HTTP sync, API " + withoutUserInfo(str(loaded->Sync->ApiUrl)));
  } else {
    // One OK line covers both queues, so a bad URL in either holds it back.
    bool ok = true;
    for (auto [name, url] : {std::pair{"receive queue", str(loaded->Queues->Receive)},
                             std::pair{"send queue", str(loaded->Queues->Send)}}) {
      if (auto endpoint = transport::sqs::endpointOf(url); !endpoint) {
        r.fail(name, url + ": " + endpoint.error().text());
        ok = false;
      }
    }
    if (ok) r.ok("transport", "SQS, receive queue " + str(loaded->Queues->Receive));
  }
  checkPlaceholders(r, o, path);
  // The agent refuses a ledger it cannot use at start, where a refusal would restart it every 30 s.
  if (loaded) checkLedger(r, o, *loaded);
  if (r.failures() == 0) r.note("the agent can start polling");
  else r.note(fmt::format("{} check(s) failed: the agent could not poll", r.failures()));
  return r.failures() == 0 ? 0 : kOfflineFailure;
}

}  // namespace

// The order matters: load, hand the secrets to the report, then print. In a full run, a
// configuration that does not load still gets the file and environment checks and then one
// failure, because the later checks need loaded settings. Returns 0 without failures, else 1, or
// kOfflineFailure for an offline run.
int run(const Options& o) {
  Report r(o);
  const std::string path = o.configFile.empty() ? (fs::path(o.exeDir) / "config.yml").string() : o.configFile;

  // The loader's own lines (and a parse error already reported above) stay off the report.
  log::Sink saved = log::setLogSink([](std::string_view) {});
  Expected<config::Config> loaded = config::loadConfigFile(path, o.getenv);
  log::setLogSink(saved);

  // Secrets are known before anything is printed.
  if (loaded) r.hide(config::secretTexts(*loaded));

  r.note(fmt::format("mavrel {} ({}) {}configuration check", config::Version(), updater::Options::platformKey(),
                     o.offline ? "offline " : ""));
  if (!o.asUser.empty()) r.note(o.asUser);
  if (o.offline) return runOffline(r, o, path, loaded);
  checkFile(r, path);
  checkEnvFile(r, o);
  if (!loaded) {
    r.fail("configuration", loaded.error().text());
  } else {
    const config::Config& c = *loaded;
    listSettings(r, o, path, c);
    checkPlaceholders(r, o, path);
    if (auto level = config::logLevelOf(c); !level) r.fail("setting LogLevel", level.error().text());
    // Validation comes first because the two other branches dereference c.Sync or c.Queues without
    // testing them. A failure here does not keep the databases and the rest from being checked.
    if (Error e = config::ValidateTransportConfig(c); e.failed()) {
      r.fail("transport", e.text());
    } else if (config::SyncHTTPEnabled(c)) {
      checkHTTP(r, o, *c.Sync);
    } else {
      checkSQS(r, o, c);
    }
    checkDatabases(r, c);
    checkAttachments(r, c);
    checkLedger(r, o, c);
    checkUpdates(r, o, c);
  }
  if (r.failures() == 0) r.note("all checks passed");
  else r.note(fmt::format("{} check(s) failed", r.failures()));
  return r.failures() == 0 ? 0 : 1;
}

}  // namespace mavrel::check
