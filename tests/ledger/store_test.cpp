// The ledger file: durable settings, the task's life from start to result
// sent, pruning, and the errors that stop the agent at start.
#include "ledger/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>

#include "ledger/settings.h"
#include "testing/temp_dir.h"

namespace mavrel::ledger {
namespace {

TaskEntry entry(const std::string& id, int64_t at) {
  TaskEntry e;
  e.id = id;
  e.type = "INSERT";
  e.integration = "computerEaseDirect";
  e.entity = "PURCHASE_ORDER";
  e.receivedAt = e.startedAt = at;
  e.body = "{}";
  return e;
}

TaskEntry outcome(int64_t at, bool changed) {
  TaskEntry o;
  o.finishedAt = at;
  o.result = R"({"id":"x","result":"SUCCESS","errorMessage":""})";
  o.outcome = "SUCCESS";
  o.document = "PO-1";
  o.changed = changed;
  return o;
}

TEST(LedgerStore, AFreshFileIsPrivateDurableAndKeepsWhatWasCommitted) {
  testing::TempDir dir("ledger");
  const std::string path = dir.file("ledger.db");
  {
    auto l = Ledger::open(path, [] { return int64_t{1000}; });
    ASSERT_TRUE(l) << l.error().text();
    ASSERT_TRUE((*l)->start(entry("t-1", 1000)).ok());
    Batch b;
    b.pending = StatementEntry{1, "INSERT INTO icpo VALUES (1)", StatementState::Pending, 0, InDoubt::Unknown, {}};
    b.plan = std::vector<task::Undo>{{"DELETE FROM icpo WHERE ponum = 'PO-1'", "unable to revert icpo query:", false}};
    ASSERT_TRUE((*l)->record("t-1", b).ok());
    Batch last;
    last.settle = StatementEntry{1, "", StatementState::Applied, 1, InDoubt::Unknown, {}};
    last.undo.push_back({1, 1, {"UPDATE icitem SET onhand = 10", "unable to revert inventory query:", true}});
    ASSERT_TRUE((*l)->finish("t-1", last, outcome(2500, true)).ok());
  }
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto l = Ledger::open(path);
  ASSERT_TRUE(l);
  auto d = (*l)->detail("t-1");
  ASSERT_TRUE(d && *d);
  const TaskDetail& got = **d;
  EXPECT_EQ(got.task.state, TaskState::Finished);
  EXPECT_EQ(got.task.document, "PO-1");
  EXPECT_EQ(got.task.rowsWritten, 1);
  EXPECT_TRUE(got.task.changed);
  ASSERT_EQ(got.statements.size(), 1u);
  EXPECT_EQ(got.statements[0].state, StatementState::Applied);
  ASSERT_EQ(got.plan.size(), 1u);
  EXPECT_EQ(got.plan[0].sql, "DELETE FROM icpo WHERE ponum = 'PO-1'");
  ASSERT_EQ(got.undo.size(), 1u);
  EXPECT_TRUE(got.undo[0].undo.mustMatch);
  EXPECT_EQ((*l)->inState(TaskState::Finished)->size(), 1u);
  ASSERT_TRUE((*l)->markSent("t-1").ok());
  EXPECT_EQ((*l)->inState(TaskState::ResultSent)->size(), 1u);
  EXPECT_TRUE((*l)->inState(TaskState::Finished)->empty());
}

TEST(LedgerStore, ARunThatChangedNothingIsReplacedByTheNextRunOfItsId) {
  testing::TempDir dir("ledger");
  auto l = Ledger::open(dir.file("ledger.db"));
  ASSERT_TRUE(l);
  ASSERT_TRUE((*l)->start(entry("t-1", 1)).ok());
  Batch b;
  b.pending = StatementEntry{1, "INSERT 1", StatementState::Pending, 0, InDoubt::Unknown, {}};
  ASSERT_TRUE((*l)->record("t-1", b).ok());
  ASSERT_TRUE((*l)->finish("t-1", {}, outcome(2, false)).ok());
  ASSERT_TRUE((*l)->start(entry("t-1", 3)).ok());
  auto d = (*l)->detail("t-1");
  ASSERT_TRUE(d && *d);
  EXPECT_TRUE((**d).statements.empty());
  EXPECT_EQ((**d).task.state, TaskState::Running);
}

TEST(LedgerStore, PruningRemovesOnlyFinishedTasksOlderThanTheLimit) {
  testing::TempDir dir("ledger");
  auto l = Ledger::open(dir.file("ledger.db"));
  ASSERT_TRUE(l);
  for (auto [id, finished] : {std::pair{"old", 100}, {"new", 5000}}) {
    ASSERT_TRUE((*l)->start(entry(id, finished - 1)).ok());
    ASSERT_TRUE((*l)->finish(id, {}, outcome(finished, true)).ok());
  }
  ASSERT_TRUE((*l)->start(entry("running", 1)).ok());
  auto removed = (*l)->prune(1000);
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, 1);
  EXPECT_FALSE(*(*l)->find("old"));
  EXPECT_TRUE(*(*l)->find("new"));
  EXPECT_TRUE(*(*l)->find("running"));
}

struct Unusable {
  const char* name;
  std::function<std::string(const testing::TempDir&)> make;  // returns the ledger path
  const char* error;                                          // part of the error text
};

class LedgerUnusable : public ::testing::TestWithParam<Unusable> {};

TEST_P(LedgerUnusable, OpeningFailsWithTheFileAndTheCauseAndTheCheckSaysSo) {
  testing::TempDir dir("ledger");
  const std::string path = GetParam().make(dir);
  auto l = Ledger::open(path);
  ASSERT_FALSE(l);
  EXPECT_NE(l.error().text().find(path), std::string::npos) << l.error().text();
  EXPECT_NE(l.error().text().find(GetParam().error), std::string::npos) << l.error().text();
  EXPECT_TRUE(checkUsable(path).failed());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LedgerUnusable,
    ::testing::Values(
        Unusable{"Corrupt",
                 [](const testing::TempDir& d) {
                   std::ofstream(d.file("ledger.db")) << std::string(8192, 'x');
                   return d.file("ledger.db");
                 },
                 "not a database"},
        Unusable{"FolderMissing", [](const testing::TempDir& d) { return d.file("missing/ledger.db"); },
                 "cannot create"},
        Unusable{"NewerSchema",
                 [](const testing::TempDir& d) {
                   { auto l = Ledger::open(d.file("ledger.db")); }
                   // As a later agent leaves it.
                   sqlite3* db = nullptr;
                   sqlite3_open(d.file("ledger.db").c_str(), &db);
                   EXPECT_EQ(sqlite3_exec(db, "PRAGMA user_version=9", nullptr, nullptr, nullptr), SQLITE_OK);
                   sqlite3_close(db);
                   return d.file("ledger.db");
                 },
                 "newer than this agent's"},
        Unusable{"ALink",
                 [](const testing::TempDir& d) {
                   std::ofstream(d.file("elsewhere")) << "";
                   std::filesystem::create_symlink(d.file("elsewhere"), d.file("ledger.db"));
                   return d.file("ledger.db");
                 },
                 "not a regular file"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mavrel::ledger
