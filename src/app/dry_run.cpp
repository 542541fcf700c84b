#include "app/dry_run.h"

#include <unistd.h>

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

#include "app/recorded_body.h"
#include "config/config.h"
#include "core/log.h"
#include "core/redact.h"
#include "ledger/settings.h"
#include "service/host.h"
#include "service/processors.h"
#include "sql/db.h"
#include "task/export_stats.h"
#include "task/init.h"
#include "task/journal.h"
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

// The writers' deletes by document key, as they last planned them, and the
// deletes of single rows they recorded: what finds the task's rows, were any
// left after the rollback.
class KeyJournal : public task::Journal {
 public:
  bool recording() const override { return true; }
  bool plan(const std::vector<task::Undo>& entries) override {
    plan_ = entries;
    return true;
  }
  bool undo(const task::Undo& u) override {
    undo_.push_back(u);
    return true;
  }
  // Each delete as a count of what it would find.
  std::vector<std::string> counts() const {
    std::vector<std::string> out;
    for (const auto* list : {&plan_, &undo_})
      for (const task::Undo& u : *list) {
        constexpr std::string_view kDelete = "DELETE FROM ";
        if (u.sql.compare(0, kDelete.size(), kDelete) == 0)
          out.push_back("SELECT COUNT(*) FROM " + u.sql.substr(kDelete.size()));
      }
    return out;
  }

 private:
  std::vector<task::Undo> plan_, undo_;
};

// Proves, before the task runs, that a rollback undoes a write on this
// connection: a driver that ignores transactions (the SQLite ODBC driver with
// NoTXN=1, a connection forced to autocommit) would keep the task's writes.
// The probe is a table of its own, made in a rolled-back transaction and then
// looked for from a fresh connection.
Error proveRollback(const config::ClientConfig& client) {
  const std::string driver = config::str(client.DBDriver), dsn = config::str(client.DBString);
  const std::string table = fmt::format("mavrel_dry_run_probe_{}", ::getpid());
  {
    auto pool = sql::open(driver, dsn);
    if (!pool) return pool.error();
    auto tx = (*pool)->beginRollbackOnly();
    if (!tx) return tx.error();
    if (auto made = (*tx)->exec(fmt::format("CREATE TABLE {} (probe INTEGER)", table)); !made)
      return Error::wrap("the rollback cannot be proven: the probe table could not be made: ", made.error());
    if (Error e = (*tx)->rollback(); e.failed()) return e;
    (*pool)->close();
  }
  auto fresh = sql::open(driver, dsn);
  if (!fresh) return fresh.error();
  auto kept = (*fresh)->query(fmt::format("SELECT COUNT(*) FROM {}", table));
  if (!kept) {
    (*fresh)->close();
    return {};  // gone with the rollback, as it should be
  }
  kept->reset();
  static_cast<void>((*fresh)->exec("DROP TABLE " + table));
  (*fresh)->close();
  return Error::msg(
      "the database connection keeps what a rollback should undo (a driver that ignores transactions, such as the "
      "SQLite ODBC driver with NoTXN=1, or a connection forced to autocommit); the task would keep its writes");
}

// After the rollback, from a fresh connection: the rows the task's deletes
// would find, by table ("2 in icpoitem, 1 in icpo"); empty when none.
Expected<std::string> rowsLeft(const config::ClientConfig& client, const KeyJournal& keys) {
  const auto counts = keys.counts();
  if (counts.empty()) return std::string();
  auto fresh = sql::open(config::str(client.DBDriver), config::str(client.DBString));
  if (!fresh) return fresh.error();
  std::string left;
  for (const std::string& count : counts) {
    auto row = sql::queryRow(**fresh, count);
    if (!row) {
      (*fresh)->close();
      return row.error();
    }
    auto n = row->empty() ? Expected<int64_t>(0) : sql::asInt64(row->front());
    if (n && *n > 0) {
      const std::string from = count.substr(std::string_view("SELECT COUNT(*) FROM ").size());
      left += fmt::format("{}{} by {}", left.empty() ? "" : "; ", *n, from);
    }
  }
  (*fresh)->close();
  return left;
}

// What the task would have sent out of the database, for the report.
struct Outbound {
  std::vector<std::string> attachments;  // "<url> (id <id>) into <folder>"
  std::vector<std::string> uploads;      // the upload URLs
};

std::string executableFolder() {
  auto dir = config::executableDir();
  return dir ? *dir : std::string(".");
}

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
    } else if (a == "--from-ledger" && !haveFile) {
      if (i + 1 >= argc || std::string_view(argv[i + 1]).empty()) return Error::msg("--from-ledger wants a task id");
      o.ledgerTask = argv[++i];
      haveFile = true;
    } else if (!haveFile && !a.empty() && a.front() != '-') {
      o.file = a;
      haveFile = true;
    } else {
      return Error::format("unexpected argument \"{}\" after --dry-run", a);
    }
  }
  if (!haveFile) return Error::msg("--dry-run wants a task document (a JSON file) or --from-ledger ID");
  return o;
}

int dryRun(const DryRunOptions& o) {
  // First, as in the service: it settles the version the result carries.
  const config::Config& cfg = config::GetConfigs();
  const bool recorded = !o.ledgerTask.empty();
  auto body = recorded ? recordedBody(ledger::ledgerPath(cfg, executableFolder()), o.ledgerTask) : readDocument(o.file);
  if (!body) return refuse(body.error().text());
  const std::string source = recorded ? "the body recorded for task " + o.ledgerTask : o.file;
  if (recorded)
    log::line(
        fmt::format("Dry run of {}, as the task ledger keeps it (secret values and URL queries removed)", source));
  task::InitResult checked = task::checkTask(*body);
  if (!checked.task) return refuse(fmt::format("{} is not a task document: {}", source, checked.error.text()));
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
  if (Error e = proveRollback(**client); e.failed()) return refuse(e.text() + "; nothing was run");
  auto pool = sql::open(config::str((*client)->DBDriver), config::str((*client)->DBString));
  if (!pool) return refuse(pool.error().text());
  auto tx = (*pool)->beginRollbackOnly();
  if (!tx) return refuse(tx.error().text() + "; nothing was run");
  auto db = std::make_shared<RecordingDb>(std::move(*tx));
  Outbound out;
  const task::Runtime rt = dryRunRuntime(*client, db, out);

  task::clearExportStats();
  KeyJournal keys;
  task::Result result;
  {
    task::ScopedJournal scope(keys);
    result = service::Process(rt, t);
  }
  Error undone = db->rollback();
  (*pool)->close();
  log::outText(report(t, **client, *db, out));
  if (undone.failed())
    return refuse("the rollback failed, the database may keep the task's changes (check the statements above): " +
                  undone.text());
  // Looked for again from outside the transaction: the probe proved the
  // connection, this proves the run.
  auto left = rowsLeft(**client, keys);
  if (!left) return refuse("the task's rows could not be looked for after the rollback: " + left.error().text());
  if (!left->empty()) return refuse("the rollback left rows of the task in the database: " + *left);
  return printResult(std::move(result));
}

}  // namespace mavrel::app
