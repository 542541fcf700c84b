#include "app/dry_run.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "config/config.h"
#include "core/log.h"
#include "core/redact.h"
#include "service/host.h"
#include "service/processors.h"
#include "sql/db.h"
#include "task/export_stats.h"
#include "task/init.h"
#include "task/runtime.h"

namespace mavrel::app {
namespace {

constexpr int kWouldSucceed = 0;
constexpr int kWouldFail = 1;
constexpr int kNoDryRun = 2;

int refuse(const std::string& why) {
  std::fflush(stdout);
  std::fprintf(stderr, "mavrel: dry run: %s\n", why.c_str());
  return kNoDryRun;
}

struct Statement {
  std::string text;
  Error failure;
};

// The task's database as the task sees it: the one connection of the
// transaction, every text kept in the order it was sent. The modules' own
// close() leaves the transaction to the dry run, which alone ends it.
class RecordingDb : public sql::DB {
 public:
  explicit RecordingDb(std::unique_ptr<sql::Transaction> tx) : tx_(std::move(tx)) {}

  Expected<std::unique_ptr<sql::Rows>> query(std::string_view sql) override {
    auto rows = tx_->query(sql);
    statements_.push_back({std::string(sql), rows.error()});
    return rows;
  }
  Expected<int64_t> exec(std::string_view sql) override {
    auto changed = tx_->exec(sql);
    statements_.push_back({std::string(sql), changed.error()});
    if (changed) changed_ += *changed;
    return changed;
  }
  void setConnMaxIdleTime(Duration) override {}
  int openConnections() const override { return 1; }
  void close() override {}

  [[nodiscard]] Error rollback() { return tx_->rollback(); }
  const std::vector<Statement>& statements() const { return statements_; }
  int64_t changed() const { return changed_; }

 private:
  std::unique_ptr<sql::Transaction> tx_;
  std::vector<Statement> statements_;
  int64_t changed_ = 0;
};

// What the task would have sent out of the database, for the report.
struct Outbound {
  std::vector<std::string> attachments;  // "<url> (id <id>) into <folder>"
  std::vector<std::string> uploads;      // the upload URLs
};

Expected<std::string> readDocument(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error::format("cannot read {}: {}", path, std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return Error::format("cannot read {}: {}", path, std::strerror(errno));
  return text.str();
}

std::string clientNames(const config::Config& cfg) {
  std::string names;
  for (const auto& c : cfg.ClientConfigs) {
    if (!names.empty()) names += ", ";
    names += config::str(c.ClientID).empty() ? "(no ClientID)" : "\"" + config::str(c.ClientID) + "\"";
  }
  return names.empty() ? "none" : names;
}

Expected<const config::ClientConfig*> pickClient(const config::Config& cfg, const DryRunOptions& o,
                                                 const task::Task& t) {
  const config::ClientConfig* client = nullptr;
  if (!o.client.empty()) {
    for (const auto& c : cfg.ClientConfigs)
      if (config::str(c.ClientID) == o.client) client = &c;
    if (!client)
      return Error::format("no client entry with ClientID \"{}\" in the configuration (entries: {})", o.client,
                           clientNames(cfg));
  } else {
    client = config::findClientConfig(cfg, t.ClientId);
    if (!client) return Error::msg("no client database configured: ClientConfigs is empty");
  }
  for (auto [value, name] : {std::pair{&client->DBDriver, "DBDriver"}, std::pair{&client->DBString, "DBString"}}) {
    if (config::str(*value).empty())
      return Error::format("the client entry \"{}\" has no {}", config::str(client->ClientID), name);
  }
  return client;
}

// The dry run's runtime: every task reaches the one transaction, and what
// would leave the machine becomes lines of the report. Every member is set
// here, none taken from the agent's, so that nothing reaches further.
task::Runtime dryRunRuntime(const config::ClientConfig* client, const std::shared_ptr<RecordingDb>& db, Outbound& out) {
  task::Runtime rt;
  rt.clientConfig = [client](const std::string&) { return client; };
  rt.openDatabase = [db](std::string_view, std::string_view) -> Expected<std::shared_ptr<sql::DB>> {
    return std::shared_ptr<sql::DB>(db);
  };
  rt.fetchAttachments = [&out](const std::string&, const std::string& downloadPath,
                               const std::vector<task::AttachmentFile>& files) {
    for (const auto& f : files)
      out.attachments.push_back(fmt::format("{} (id {}) into {}", urlsWithoutQuery(f.Url), f.Id, downloadPath));
    return Error{};
  };
  rt.uploadExport = [&out](const std::string&, const std::string& url) {
    out.uploads.push_back(urlsWithoutQuery(url));
    return Error{};
  };
  // Hand-offs are refused before a task runs.
  rt.exchangeQBXML = [](const std::string&) -> Expected<task::QBXMLReply> {
    return Error::msg("a dry run hands nothing off");
  };
  rt.now = [] { return std::chrono::system_clock::now(); };
  rt.exit = [](int code) { std::exit(code); };
  return rt;
}

std::string describe(const task::Task& t) {
  std::string kind = t.Type + " " + t.IntegrationType;
  if (!t.EntityType.empty()) kind += " " + t.EntityType;
  return fmt::format("task {} ({})", t.Id, kind);
}

std::string report(const task::Task& t, const config::ClientConfig& client, const RecordingDb& db,
                   const Outbound& out) {
  const std::string& id = config::str(client.ClientID);
  std::string r = fmt::format("Dry run of {} against {} ({})\n", describe(t),
                              id.empty() ? std::string("the client database") : "client \"" + id + "\"",
                              config::str(client.DBDriver));
  r += fmt::format("Statements sent to the database ({}), all in one transaction:\n", db.statements().size());
  int n = 0;
  for (const Statement& s : db.statements()) {
    r += fmt::format("  {}. {}\n", ++n, s.text);
    if (s.failure.failed()) r += fmt::format("     failed: {}\n", s.failure.text());
  }
  r += fmt::format("Rolled back: the {} row change(s) the statements reported are undone.\n", db.changed());
  for (const auto& a : out.attachments) r += "Not downloaded: attachment " + a + "\n";
  if (!out.uploads.empty()) {
    auto stats = task::lastExport();
    for (const auto& url : out.uploads)
      r += fmt::format("Not uploaded: the export of {} row(s), {} bytes of CSV, to {}\n", stats ? stats->rows : 0,
                       stats ? stats->bytes : 0, url);
  }
  r += "Not sent: the result\n";
  return r;
}

int printResult(task::Result result) {
  result.Version = config::Version();
  log::outText(task::toJson(result) + "\n");
  return result.Result == task::kSuccess ? kWouldSucceed : kWouldFail;
}

}  // namespace

Expected<DryRunOptions> parseDryRunArguments(int argc, char** argv) {
  DryRunOptions o;
  bool haveFile = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--client" || a == "--config" || a == "--env-file") {
      if (i + 1 >= argc || std::string_view(argv[i + 1]).empty())
        return Error::format("{} wants {}", a, a == "--client" ? "a client id" : "a file");
      std::string& value = a == "--client" ? o.client : a == "--config" ? o.configFile : o.envFile;
      value = argv[++i];
    } else if (!haveFile && !a.empty() && a.front() != '-') {
      o.file = a;
      haveFile = true;
    } else {
      return Error::format("unexpected argument \"{}\" after --dry-run", a);
    }
  }
  if (!haveFile) return Error::msg("--dry-run wants a task document (a JSON file)");
  return o;
}

int dryRun(const DryRunOptions& o) {
  // First, as in the service: it settles the version the result carries.
  const config::Config& cfg = config::GetConfigs();
  auto body = readDocument(o.file);
  if (!body) return refuse(body.error().text());
  task::InitResult checked = task::checkTask(*body);
  if (!checked.task) return refuse(fmt::format("{} is not a task document: {}", o.file, checked.error.text()));
  const task::Task& t = *checked.task;
  if (checked.error.failed()) {
    // Refused before it reaches a database, in a real run as here.
    log::outText(fmt::format("Dry run of {}: refused before it runs\n", describe(t)));
    return printResult(t.NewFailedTask(checked.error.text()));
  }
  if (!t.DownloadUrl.empty())
    return refuse("the task's document continues at its downloadUrl, in the cloud, which a dry run does not reach");
  if (std::string_view to = service::handOffOf(t); !to.empty())
    return refuse(fmt::format("the {} is handed to {}, not run against a database; a dry run hands nothing off",
                              describe(t), to));

  service::applyTaskSettings(cfg);
  auto client = pickClient(cfg, o, t);
  if (!client) return refuse(client.error().text());
  auto pool = sql::open(config::str((*client)->DBDriver), config::str((*client)->DBString));
  if (!pool) return refuse(pool.error().text());
  auto tx = (*pool)->beginRollbackOnly();
  if (!tx) return refuse(tx.error().text() + "; nothing was run");
  auto db = std::make_shared<RecordingDb>(std::move(*tx));
  Outbound out;
  const task::Runtime rt = dryRunRuntime(*client, db, out);

  task::clearExportStats();
  task::Result result = service::Process(rt, t);
  Error undone = db->rollback();
  log::outText(report(t, **client, *db, out));
  if (undone.failed())
    return refuse("the rollback failed, the database may keep the task's changes (check the statements above): " +
                  undone.text());
  return printResult(std::move(result));
}

}  // namespace mavrel::app
