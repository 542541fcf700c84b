// The ledger's own write failures, at each point a task reaches it: the
// record of a statement, the start of a revert, the task's end and the end of
// a recovery. The ledger is held by another connection (as a backup tool or a
// support engineer's query would hold it) right before one database
// statement of an inventory adjustment runs, so that the next ledger write
// fails. No result goes out unrecorded, the loop stops as a ledger failure,
// the next start undoes the task once and reports it, and the task handed out
// again is written once.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "service/host.h"
#include "service/live_status.h"
#include "service/processors.h"
#include "service/task_ledger.h"
#include "testing/capture.h"
#include "testing/ce_database.h"
#include "transport/transport.h"

namespace mavrel::service {
namespace {

using computerease::testing::CeDatabase;

// The results sent, all accepted.
class RecordingTransport : public transport::Transport {
 public:
  std::vector<task::Result> sent;
  Error Close() override { return {}; }
  Error Heartbeat(const Context&, const std::string&) override { return {}; }
  Expected<transport::InboundTask> PollTask(const Context&) override { return Error::msg("no poll here"); }
  Error SendResult(const Context&, const transport::InboundTask&, const task::Result& r) override {
    sent.push_back(r);
    return {};
  }
};

// The client's database with a hook before each statement that changes it.
class HookedDB : public sql::DB {
 public:
  HookedDB(std::shared_ptr<sql::DB> inner, std::function<Error()> beforeExec)
      : inner_(std::move(inner)), beforeExec_(std::move(beforeExec)) {}
  Expected<std::unique_ptr<sql::Rows>> query(std::string_view sql) override { return inner_->query(sql); }
  Expected<int64_t> exec(std::string_view sql) override {
    if (Error e = beforeExec_(); e.failed()) return e;
    return inner_->exec(sql);
  }
  void setConnMaxIdleTime(Duration d) override { inner_->setConnMaxIdleTime(d); }
  int openConnections() const override { return inner_->openConnections(); }
  void close() override { inner_->close(); }

 private:
  std::shared_ptr<sql::DB> inner_;
  std::function<Error()> beforeExec_;
};

// Holds the ledger's write lock from another connection until released.
class LedgerHolder {
 public:
  void hold(const std::string& path) {
    if (db_) return;
    sqlite3_open(path.c_str(), &db_);
    ASSERT_EQ(sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  void release() {
    if (!db_) return;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
  }
  ~LedgerHolder() { release(); }

 private:
  sqlite3* db_ = nullptr;
};

enum class At { Statement, FailingStatement };

class LedgerFailure : public ::testing::Test {
 protected:
  LedgerFailure() : client_(ce_.client("sqlite3")) {
    host_ = serviceHost();
    host_.runtime.clientConfig = [this](const std::string&) { return &client_; };
    host_.runtime.openDatabase = [this](std::string_view driver,
                                        std::string_view dsn) -> Expected<std::shared_ptr<sql::DB>> {
      auto db = sql::open(driver, dsn);
      if (!db) return db.error();
      return std::shared_ptr<sql::DB>(std::make_shared<HookedDB>(*db, [this] { return beforeExec(); }));
    };
    host_.processTask = [rt = host_.runtime](const task::Task& t) { return Process(rt, t); };
    host_.sleepAfterPollFailure = [](const Context&, Duration) { return true; };
    host_.runtime.exit = [this](int code) { exits_.push_back(code); };
    body_ = computerease::testing::readSourceFile("tools/devcloud/sample-tasks/40-inventory-adjustment.json");
  }
  ~LedgerFailure() override { setTaskLedger(nullptr); }

  void openLedger() {
    setTaskLedger(nullptr);
    auto l = ledger::Ledger::open(ledgerPath_, ledger::systemNow, [](int64_t) {});
    ASSERT_TRUE(l) << l.error().text();
    (*l)->setBusyTimeout(20);
    setTaskLedger(std::move(*l));
  }

  Error beforeExec() {
    ++execs_;
    if (execs_ != holdAt_) return {};
    holder_.hold(ledgerPath_);
    if (failHeld_) return Error::msg("forced failure");
    return {};
  }

  // Statements the task runs when nothing fails.
  int statementsOfARun() {
    CeDatabase other;
    config::ClientConfig c = other.client("sqlite3");
    std::swap(client_, c);
    openLedger();
    RecordingTransport t;
    EXPECT_TRUE(handleTask(Context::background(), t, transport::InboundTask{body_, {}}, host_).ok());
    std::swap(client_, c);
    setTaskLedger(nullptr);
    std::filesystem::remove(ledgerPath_);
    return execs_;
  }

  // Runs the task with the ledger held before its last statement, so that
  // its end is not recorded and nothing is sent; the ledger is free after.
  void runWithItsEndUnrecorded() {
    const int statements = statementsOfARun();
    openLedger();
    holdAt_ = statements;
    execs_ = 0;
    RecordingTransport t;
    ASSERT_TRUE(isLedgerFailure(handleTask(Context::background(), t, transport::InboundTask{body_, {}}, host_)));
    ASSERT_TRUE(t.sent.empty());
    holder_.release();
    holdAt_ = 0;
  }

  testing::CaptureOutput quiet_;
  CeDatabase ce_;
  config::ClientConfig client_;
  Host host_;
  std::string body_;
  mavrel::testing::TempDir dir_{"ledger-failure"};
  std::string ledgerPath_ = dir_.file("ledger.db");
  LedgerHolder holder_;
  int execs_ = 0, holdAt_ = 0;
  bool failHeld_ = false;
  std::vector<int> exits_;
};

const std::vector<std::string> kCounters = {"jcunique", "ecunique", "sqlite_sequence"};

TEST_F(LedgerFailure, AtEachStatementNothingGoesOutUnrecordedAndTheNextStartUndoesTheTaskOnce) {
  const int statements = statementsOfARun();
  ASSERT_GT(statements, 2);
  const CeDatabase::Snapshot pristine = ce_.snapshot(kCounters);
  const std::string pristineFile = dir_.file("pristine.db");
  std::filesystem::copy_file(ce_.path(), pristineFile);
  for (At at : {At::Statement, At::FailingStatement}) {
    for (int k = 1; k <= statements; ++k) {
      SCOPED_TRACE(fmt::format("ledger held before statement {} of {}{}", k, statements,
                               at == At::FailingStatement ? ", which fails (the revert's start is not recorded)" : ""));
      std::filesystem::copy_file(pristineFile, ce_.path(), std::filesystem::copy_options::overwrite_existing);
      std::filesystem::remove(ledgerPath_);
      openLedger();
      execs_ = 0;
      holdAt_ = k;
      failHeld_ = at == At::FailingStatement;
      RecordingTransport t;
      Error e = handleTask(Context::background(), t, transport::InboundTask{body_, {}}, host_);
      EXPECT_TRUE(isLedgerFailure(e)) << e.text();
      EXPECT_TRUE(t.sent.empty()) << t.sent.front().Result << " " << t.sent.front().ErrorMessage;

      // The next start, the ledger free again: the task is undone and reported once.
      holder_.release();
      holdAt_ = 0;
      openLedger();
      ASSERT_TRUE(prepareLedger(Context::background(), t, /*resend=*/true, 30, host_.runtime).ok());
      ASSERT_EQ(t.sent.size(), 1u);
      EXPECT_EQ(t.sent[0].Result, task::kFailed);
      EXPECT_NE(t.sent[0].ErrorMessage.find("The agent stopped during the task"), std::string::npos)
          << t.sent[0].ErrorMessage;
      EXPECT_EQ(ce_.snapshot(kCounters), pristine) << t.sent[0].ErrorMessage;

      // Handed out again, it runs once, and a repeat after that is answered from the record.
      execs_ = 0;
      ASSERT_TRUE(handleTask(Context::background(), t, transport::InboundTask{body_, {}}, host_).ok());
      ASSERT_TRUE(handleTask(Context::background(), t, transport::InboundTask{body_, {}}, host_).ok());
      ASSERT_EQ(t.sent.size(), 3u);
      EXPECT_EQ(t.sent[1].Result, task::kSuccess) << t.sent[1].ErrorMessage;
      EXPECT_EQ(t.sent[2], t.sent[1]);
      EXPECT_EQ(execs_, statements) << "the second run wrote the document once, the repeat nothing";
    }
  }
  EXPECT_TRUE(exits_.empty());
}

TEST_F(LedgerFailure, AtTheEndOfARecoveryNothingIsSentAndTheStartAfterFinishesWithoutUndoingTwice) {
  const CeDatabase::Snapshot pristine = ce_.snapshot(kCounters);
  // The task's end is not recorded: the next start must undo it all.
  ASSERT_NO_FATAL_FAILURE(runWithItsEndUnrecorded());
  RecordingTransport t;
  setTaskLedger(nullptr);
  ASSERT_NE(ce_.snapshot(kCounters), pristine);
  const CeDatabase::Snapshot written = ce_.snapshot(kCounters);

  // Count the recovery's statements on a copy of the company and the ledger.
  {
    const std::string ledgerCopy = dir_.file("ledger-copy.db"), ceCopy = dir_.file("ce-copy.db");
    std::filesystem::copy_file(ledgerPath_, ledgerCopy);
    std::filesystem::copy_file(ce_.path(), ceCopy);
    openLedger();
    execs_ = 0;
    Error counted = prepareLedger(Context::background(), t, true, 30, host_.runtime);
    ASSERT_TRUE(counted.ok()) << counted.text();
    ASSERT_EQ(ce_.snapshot(kCounters), pristine);
    const int recoveryStatements = execs_;
    ASSERT_GT(recoveryStatements, 0);
    setTaskLedger(nullptr);
    std::filesystem::copy_file(ledgerCopy, ledgerPath_, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(ledgerPath_ + "-wal");
    std::filesystem::copy_file(ceCopy, ce_.path(), std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(ce_.snapshot(kCounters), written);
    t.sent.clear();
    holdAt_ = recoveryStatements;
    execs_ = 0;
  }
  openLedger();
  Error e = prepareLedger(Context::background(), t, true, 30, host_.runtime);
  EXPECT_TRUE(isLedgerFailure(e)) << e.text();
  EXPECT_TRUE(t.sent.empty());
  holder_.release();
  holdAt_ = 0;

  openLedger();
  ASSERT_TRUE(prepareLedger(Context::background(), t, true, 30, host_.runtime).ok());
  ASSERT_EQ(t.sent.size(), 1u);
  EXPECT_EQ(t.sent[0].Result, task::kFailed);
  EXPECT_EQ(ce_.snapshot(kCounters), pristine) << t.sent[0].ErrorMessage;
}

// The database is still locked when the agent starts again: the undo waits,
// no task is polled meanwhile, the live status says why, and once the
// database answers the task is undone and its FAILED result sent.
TEST_F(LedgerFailure, ARecoveryThatCannotReachTheDatabaseWaitsAndNoTaskRunsMeanwhile) {
  const CeDatabase::Snapshot pristine = ce_.snapshot(kCounters);
  ASSERT_NO_FATAL_FAILURE(runWithItsEndUnrecorded());
  RecordingTransport t;

  int refusals = 3;
  auto open = host_.runtime.openDatabase;
  host_.runtime.openDatabase = [&](std::string_view driver,
                                   std::string_view dsn) -> Expected<std::shared_ptr<sql::DB>> {
    if (refusals > 0) {
      --refusals;
      return Error::msg("database is locked");
    }
    return open(driver, dsn);
  };
  openLedger();
  ASSERT_TRUE(prepareLedger(Context::background(), t, true, 30, host_.runtime).ok());
  EXPECT_TRUE(t.sent.empty());
  ASSERT_TRUE(waitingRecovery());
  EXPECT_EQ(waitingRecovery()->first, "demo-inv-1");

  struct PollOnce : RecordingTransport {
    CancelFn stop;
    int polls = 0;
    Expected<transport::InboundTask> PollTask(const Context& ctx) override {
      ++polls;
      stop();
      return ctx.err();
    }
  } loop;
  auto [ctx, cancel] = Context::withCancel(Context::background());
  loop.stop = cancel;
  std::vector<std::string> statuses;
  host_.sleepAfterPollFailure = [&](const Context&, Duration) {
    statuses.push_back(liveStatus().text());
    EXPECT_EQ(loop.polls, 0) << "no task is polled while an undo waits";
    return true;
  };
  ASSERT_TRUE(pollTasks(ctx, loop, host_).ok());
  EXPECT_EQ(statuses.size(), 3u);
  for (const std::string& s : statuses)
    EXPECT_EQ(s.rfind("recovering demo-inv-1: database unavailable since ", 0), 0u) << s;
  ASSERT_EQ(loop.sent.size(), 1u);
  EXPECT_EQ(loop.sent[0].Result, task::kFailed);
  EXPECT_EQ(ce_.snapshot(kCounters), pristine) << loop.sent[0].ErrorMessage;
  EXPECT_EQ(loop.polls, 1);
  EXPECT_FALSE(waitingRecovery());
}

}  // namespace
}  // namespace mavrel::service
