// The ledger file: durable settings, the task's life from start to result
// sent, pruning, and the errors that stop the agent at start.
#include "ledger/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ledger/body.h"
#include "ledger/settings.h"
#include "testing/temp_dir.h"

namespace mavrel::ledger {
namespace {

// Drives the ledger through real files in temporary folders, from the first open to the files it
// must refuse. entry() builds what start() takes and outcome() what finish() takes; markSent()
// then moves the task on from Finished to ResultSent. Where a test needs a state these calls do
// not produce, such as an older schema or a held write lock, it works on the same file through a
// plain SQLite connection. Some tests pass their own clock or pause function to open(), so that
// times and retries can be checked exactly and without waiting.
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

// No id is set, because finish() is given it separately. The document number is set here and not
// in entry(), so a test that reads PO-1 back shows that finish() stored it.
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
  // The path is kept because the file is opened twice. The first ledger lives in a block of its
  // own and must be closed before the second open, which would otherwise be refused as a second
  // agent.
  const std::string path = dir.file("ledger.db");
  {
    auto l = Ledger::open(path, [] { return int64_t{1000}; });
    ASSERT_TRUE(l) << l.error().text();
    ASSERT_TRUE((*l)->start(entry("t-1", 1000)).ok());
    // The first batch is the record made before the statement's outcome is known: statement 1 is
    // Pending with 0 rows, beside the plan for undoing it.
    Batch b;
    b.pending = StatementEntry{1, "INSERT INTO icpo VALUES (1)", StatementState::Pending, 0, InDoubt::Unknown, {}};
    b.plan = std::vector<task::Undo>{{"DELETE FROM icpo WHERE ponum = 'PO-1'", "unable to revert icpo query:", false}};
    ASSERT_TRUE((*l)->record("t-1", b).ok());
    Batch last;
    // The settling entry has the same sequence number, 1, and an empty SQL text. The test later
    // expects one statement in the state Applied, so this entry must update the pending one and
    // not add a second.
    last.settle = StatementEntry{1, "", StatementState::Applied, 1, InDoubt::Unknown, {}};
    last.undo.push_back({1, 1, {"UPDATE icitem SET onhand = 10", "unable to revert inventory query:", true}});
    ASSERT_TRUE((*l)->finish("t-1", last, outcome(2500, true)).ok());
  }
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for the group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto l = Ledger::open(path);
  ASSERT_TRUE(l);
  auto d = (*l)->detail("t-1");
  // Two checks in one: d is false if the read failed, and *d is false if there is no such task.
  // Only after both may **d be used.
  ASSERT_TRUE(d && *d);
  const TaskDetail& got = **d;
  EXPECT_EQ(got.task.state, TaskState::Finished);
  EXPECT_EQ(got.task.document, "PO-1");
  // outcome() sets no row count, so this 1 has to come from the settled statement.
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

// A query's export and the moment the cloud took the result are kept; a
// ledger an earlier agent wrote (schema 3) gains them empty and keeps its tasks.
TEST(LedgerStore, TheExportAndTheResultsAcceptanceAreKeptAndOlderLedgersGainThem) {
  testing::TempDir dir("ledger");
  const std::string path = dir.file("ledger.db");
  int64_t now = 1000;
  {
    // The clock reads now by reference, so the test can move time forward while the ledger is
    // open.
    auto l = Ledger::open(path, [&] { return now; });
    ASSERT_TRUE(l) << l.error().text();
    ASSERT_TRUE((*l)->start(entry("t-old", 1000)).ok());
    ASSERT_TRUE((*l)->finish("t-old", {}, outcome(1500, false)).ok());
  }
  {
    // As an agent of schema 3 left it.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // The columns are dropped as well as the number set back. SQLite refuses to add a column that
    // already exists, so a file marked 3 that still had them would not stand for an older ledger.
    for (const char* column : {"sent_at", "export_rows", "export_bytes", "upload"})
      ASSERT_EQ(sqlite3_exec(db, (std::string("ALTER TABLE tasks DROP COLUMN ") + column).c_str(), nullptr, nullptr,
                             nullptr),
                SQLITE_OK)
          << sqlite3_errmsg(db);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version=3", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  auto l = Ledger::open(path, [&] { return now; });
  ASSERT_TRUE(l) << l.error().text();
  auto old = (*l)->find("t-old");
  ASSERT_TRUE(old && *old);
  // The old task was finished but never marked as sent, and 0 is how a missing time reads.
  EXPECT_EQ((**old).sentAt, 0);
  EXPECT_EQ((**old).upload, "");

  TaskEntry query = entry("t-query", 2000);
  query.type = "QUERY";
  ASSERT_TRUE((*l)->start(query).ok());
  TaskEntry done = outcome(2600, false);
  done.exportRows = 1200;
  done.exportBytes = 58213;
  done.upload = "failed";
  ASSERT_TRUE((*l)->finish("t-query", {}, done).ok());
  auto finished = (*l)->find("t-query");
  ASSERT_TRUE(finished && *finished);
  EXPECT_EQ((**finished).sentAt, 0) << "not accepted yet";
  // markSent() takes only the id, so the time has to come from the clock. 2700 differs from the
  // finishing time of 2600, which shows that the two are not mixed up.
  now = 2700;
  ASSERT_TRUE((*l)->markSent("t-query").ok());
  auto sent = (*l)->find("t-query");
  ASSERT_TRUE(sent && *sent);
  EXPECT_EQ((**sent).sentAt, 2700);
  EXPECT_EQ((**sent).exportRows, 1200);
  EXPECT_EQ((**sent).exportBytes, 58213);
  EXPECT_EQ((**sent).upload, "failed");
}

// The first run leaves a statement behind and finishes with changed set to false. Starting the
// same id again must then succeed and begin with an empty record, or the old statement would look
// like part of the new run.
TEST(LedgerStore, ARunThatChangedNothingIsReplacedByTheNextRunOfItsId) {
  testing::TempDir dir("ledger");
  auto l = Ledger::open(dir.file("ledger.db"));
  ASSERT_TRUE(l);
  ASSERT_TRUE((*l)->start(entry("t-1", 1)).ok());
  Batch b;
  b.pending = StatementEntry{1, "INSERT 1", StatementState::Pending, 0, InDoubt::Unknown, {}};
  ASSERT_TRUE((*l)->record("t-1", b).ok());
  // The empty batch settles nothing, so statement 1 is still pending when the id is started again.
  ASSERT_TRUE((*l)->finish("t-1", {}, outcome(2, false)).ok());
  ASSERT_TRUE((*l)->start(entry("t-1", 3)).ok());
  auto d = (*l)->detail("t-1");
  ASSERT_TRUE(d && *d);
  EXPECT_TRUE((**d).statements.empty());
  EXPECT_EQ((**d).task.state, TaskState::Running);
}

// With a limit of 1000, the task finished at 100 goes and the one finished at 5000 stays. The
// running task was received at 1, before both, and must stay because it has not finished.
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
  // The inner call returns the result of the read; the star opens it, and what is tested is
  // whether a task was found.
  EXPECT_FALSE(*(*l)->find("old"));
  EXPECT_TRUE(*(*l)->find("new"));
  EXPECT_TRUE(*(*l)->find("running"));
}

// One agent per ledger: a second open (a hand-started agent beside the
// service) is refused and names the holder, and the file is free again once
// the first closes it.
TEST(LedgerStore, ASecondAgentIsRefusedWhileTheFirstHoldsTheLedger) {
  testing::TempDir dir("ledger");
  const std::string path = dir.file("ledger.db");
  auto first = Ledger::open(path);
  ASSERT_TRUE(first) << first.error().text();
  auto second = Ledger::open(path);
  ASSERT_FALSE(second);
  // Both opens come from this process, so the holder named is its own process number, and the lock
  // has to work within one process as well as between two.
  EXPECT_NE(second.error().text().find("in use by another agent (process " + std::to_string(::getpid())),
            std::string::npos)
      << second.error().text();
  // Readers are not agents: the command line reads while the agent runs.
  EXPECT_TRUE(Ledger::openReadOnly(path));
  EXPECT_TRUE(checkUsable(path).ok());
  // Destroys the first ledger, which must give up its hold on the file before the next line can
  // open it.
  first->reset();
  EXPECT_TRUE(Ledger::open(path));
}

// A write that keeps failing is tried a few times with a growing pause, then
// breaks the ledger: no later write is attempted.
TEST(LedgerStore, AWriteThatKeepsFailingIsRetriedThenBreaksTheLedger) {
  testing::TempDir dir("ledger");
  const std::string path = dir.file("ledger.db");
  std::vector<int64_t> pauses;
  // The pause function only notes the length it was asked for, so the retries take none of the 3.5
  // seconds they add up to.
  auto l = Ledger::open(path, systemNow, [&](int64_t ms) { pauses.push_back(ms); });
  ASSERT_TRUE(l);
  (*l)->setBusyTimeout(1);
  sqlite3* other = nullptr;
  sqlite3_open(path.c_str(), &other);
  // BEGIN IMMEDIATE takes SQLite's write lock at once, where a plain BEGIN would take none before
  // its first statement. The ledger's writes then fail until the ROLLBACK below.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  Error e = (*l)->start(entry("t-1", 1));
  EXPECT_NE(e.text().find("database is locked"), std::string::npos) << e.text();
  EXPECT_EQ(pauses, (std::vector<int64_t>{500, 1000, 2000}));
  // The lock is released before the second start(), so that failure can only come from the
  // ledger's own broken state. The count of pauses staying at 3 shows that no retry was made.
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_TRUE((*l)->broken().failed());
  EXPECT_NE((*l)->start(entry("t-2", 2)).text().find("no longer written after an earlier failure"), std::string::npos);
  EXPECT_EQ(pauses.size(), 3u);
}

// A body above the cap keeps its first part, a note with the whole's size and
// digest, and the digest of the whole.
TEST(LedgerStore, ALongBodyIsCutAndKeepsTheDigestOfTheWhole) {
  // The text around the letters adds 11 bytes, 9 before and 2 after, so the body is just above the
  // cap.
  const std::string body = "{\"data\":\"" + std::string(kMaxStoredBody, 'a') + "\"}";
  const std::string digest = digestOf(body);
  // SHA-256 gives 32 bytes, which are 64 hexadecimal digits.
  EXPECT_EQ(digest.size(), 64u);
  const std::string kept = cutBody(body, digest);
  // The 200 bytes are room for the note, which comes on top of the part that is kept.
  EXPECT_LT(kept.size(), kMaxStoredBody + 200);
  EXPECT_NE(kept.find(fmt::format("the task document has {} bytes, SHA-256 {}", body.size(), digest)),
            std::string::npos);
  EXPECT_EQ(cutBody("{}", digestOf("{}")), "{}");
  // Never half a UTF-8 character.
  std::string accented(kMaxStoredBody - 1, 'a');
  // This character takes two bytes, the first on the last place within the cap and the second just
  // past it. A cut at the cap would keep half of it, so the text must end one byte earlier, and
  // the newline before the note takes that place.
  accented += "\xc3\xa9";
  EXPECT_EQ(cutBody(accented, "d").substr(0, kMaxStoredBody), std::string(kMaxStoredBody - 1, 'a') + "\n");
}

// A ledger this user may only read is refused, not opened for reading (where
// every task would then fail). Run as a user other than root, whom no mode stops.
TEST(LedgerStore, AReadOnlyLedgerIsRefusedByTheAgentAndByTheCheck) {
  testing::TempDir dir("ledger");
  const std::string path = dir.file("ledger.db");
  { ASSERT_TRUE(Ledger::open(path)); }
  // A root run hands the files to user 65534 and the child becomes that user; any other run keeps
  // its own user, and the chown calls change nothing.
  const uid_t user = ::geteuid() == 0 ? 65534 : ::geteuid();
  ASSERT_EQ(::chown(dir.path().c_str(), user, static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(::chown(path.c_str(), user, static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0400), 0);
  // The child is a separate process, so a failed check there would not reach this test. It sends
  // its messages through the pipe and its verdict as the exit status.
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t child = ::fork();
  // The child leaves only through _exit, which runs no destructors and no exit handlers, so its
  // copies of the folder object and the test framework do nothing on the way out.
  if (child == 0) {
    // The group must be changed first, since a process that has given up root may no longer change
    // it. Status 3 keeps a failure here apart from the expected refusal, which is 1.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    auto l = Ledger::open(path);
    const std::string said = (l ? std::string("opened") : l.error().text()) + "\n" + checkUsable(path).text();
    static_cast<void>(::write(out[1], said.data(), said.size()));
    ::_exit(l ? 0 : 1);
  }
  ::close(out[1]);
  std::string said;
  char buf[512];
  // Reading ends when no write end is open any more, which is why the parent closes its own first.
  // Reading to the end before waiting also means the child cannot block on a full pipe.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 1) << said;
  EXPECT_NE(said.find("task ledger " + path + ": cannot be written: Permission denied"), std::string::npos) << said;
  EXPECT_NE(said.find("not writable by this user"), std::string::npos) << said;
}

// Past its size limit the ledger drops the oldest tasks whose result the cloud
// accepted, and never a running task or a result not yet sent.
TEST(LedgerStore, PastItsSizeLimitOnlyTheOldestAnsweredTasksGo) {
  testing::TempDir dir("ledger");
  auto l = Ledger::open(dir.file("ledger.db"));
  ASSERT_TRUE(l);
  // ASSERT needs a function that returns void, and a failure in here ends only this call of add,
  // not the whole test.
  auto add = [&](const std::string& id, int64_t at, TaskState state) {
    TaskEntry e = entry(id, at);
    // Large bodies make the tasks the bulk of the file: 22 of them hold 440,000 bytes, so halving
    // the size must remove many tasks and not just one or two.
    e.body = std::string(20000, 'b');
    ASSERT_TRUE((*l)->start(e).ok());
    if (state == TaskState::Running) return;
    ASSERT_TRUE((*l)->finish(id, {}, outcome(at, true)).ok());
    if (state == TaskState::ResultSent) {
      ASSERT_TRUE((*l)->markSent(id).ok());
    }
  };
  // The two oldest tasks are the ones that must stay, so pruning by age alone would fail the test.
  add("unsent-oldest", 1, TaskState::Finished);
  add("running-old", 2, TaskState::Running);
  // The number in the id is also the time, from 10 to 29, so sent-10 is the first that may go and
  // sent-29 the last.
  for (int i = 0; i < 20; ++i) add("sent-" + std::to_string(10 + i), 10 + i, TaskState::ResultSent);
  auto before = (*l)->usedBytes();
  ASSERT_TRUE(before);
  const int64_t limit = *before / 2;
  auto removed = (*l)->pruneToSize(limit);
  ASSERT_TRUE(removed) << removed.error().text();
  EXPECT_GT(*removed, 5);
  EXPECT_LE(*(*l)->usedBytes(), limit);
  EXPECT_TRUE(*(*l)->find("unsent-oldest"));
  EXPECT_TRUE(*(*l)->find("running-old"));
  EXPECT_FALSE(*(*l)->find("sent-10"));
  EXPECT_TRUE(*(*l)->find("sent-29"));
  // Nothing else may go: the limit is not met by removing what must stay.
  auto all = (*l)->pruneToSize(1);
  // No ledger fits into 1 byte. The call must still succeed, stopping when nothing is left that
  // may go.
  ASSERT_TRUE(all);
  EXPECT_TRUE(*(*l)->find("unsent-oldest"));
  EXPECT_TRUE(*(*l)->find("running-old"));
}

// `sudo mavrel --check` judges the ledger for the service's user, who owns
// its folder; the agent run by root refuses a ledger that user could change.
TEST(LedgerStore, RootChecksTheLedgerForTheUserWhoOwnsItsFolder) {
  // Only root can give the folder and the file to another user.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  testing::TempDir dir("ledger");
  const std::string folder = dir.file("service");
  std::filesystem::create_directory(folder);
  const std::string path = folder + "/ledger.db";
  { ASSERT_TRUE(Ledger::open(path)); }
  // The ledger is created while root still owns the folder, and changes hands afterwards. The same
  // file then has to pass the check, which judges for the folder's owner, and be refused when root
  // itself opens it.
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  EXPECT_TRUE(checkUsable(path).ok()) << checkUsable(path).text();
  auto asRoot = Ledger::open(path);
  ASSERT_FALSE(asRoot);
  EXPECT_NE(asRoot.error().text().find("is refused"), std::string::npos) << asRoot.error().text();
}

// One kind of file that must not open. The name becomes part of the test's name, where googletest
// allows only letters and digits.
struct Unusable {
  const char* name;
  // Runs inside the test, on that test's own folder. An empty path means the case cannot be set up
  // by this user, and the test is skipped.
  std::function<std::string(const testing::TempDir&)> make;  // returns the ledger path
  const char* error;                                          // part of the error text
};

// Holds nothing but the parameter, since each test makes its own folder.
class LedgerUnusable : public ::testing::TestWithParam<Unusable> {};

TEST_P(LedgerUnusable, OpeningFailsWithTheFileAndTheCauseAndTheCheckSaysSo) {
  testing::TempDir dir("ledger");
  const std::string path = GetParam().make(dir);
  if (path.empty()) GTEST_SKIP() << "needs root";
  auto l = Ledger::open(path);
  ASSERT_FALSE(l);
  EXPECT_NE(l.error().text().find(path), std::string::npos) << l.error().text();
  EXPECT_NE(l.error().text().find(GetParam().error), std::string::npos) << l.error().text();
  // The check must refuse whatever open() refuses, or a ledger could pass it and still stop the
  // agent at start.
  EXPECT_TRUE(checkUsable(path).failed());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LedgerUnusable,
    ::testing::Values(Unusable{"Corrupt",
                               [](const testing::TempDir& d) {
                                 // 8192 bytes without the header that begins an SQLite file. The
                                 // stream is a temporary, so the file is written and closed before
                                 // the path is returned.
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
                                 // SQLite stores user_version in the file and gives it no meaning
                                 // of its own, so raising it changes nothing but the schema number
                                 // the ledger reads. EXPECT is used because ASSERT cannot stand in
                                 // a function that returns a value.
                                 EXPECT_EQ(sqlite3_exec(db, "PRAGMA user_version=9", nullptr, nullptr, nullptr),
                                           SQLITE_OK);
                                 sqlite3_close(db);
                                 return d.file("ledger.db");
                               },
                               "newer than this agent's"},
                      // Whoever can write the ledger can make the agent run SQL at its next start.
                      Unusable{"WritableByItsGroup",
                               [](const testing::TempDir& d) {
                                 { auto l = Ledger::open(d.file("ledger.db")); }
                                 ::chmod(d.file("ledger.db").c_str(), 0660);
                                 return d.file("ledger.db");
                               },
                               "its mode 0660 lets its group write it"},
                      Unusable{"OwnedByAnotherUser",
                               [](const testing::TempDir& d) {
                                 // Only root can give a file away: a user's run skips this case.
                                 if (::geteuid() != 0) return std::string();
                                 { auto l = Ledger::open(d.file("ledger.db")); }
                                 // The group argument of -1 leaves the group as it is, so only the
                                 // owner differs.
                                 EXPECT_EQ(::chown(d.file("ledger.db").c_str(), 65534, -1), 0);
                                 return d.file("ledger.db");
                               },
                               "it belongs to"},
                      Unusable{"InAFolderEveryoneWrites",
                               [](const testing::TempDir& d) {
                                 // The mode is set by a separate chmod because the umask would
                                 // take bits away from a newly created folder.
                                 std::filesystem::create_directory(d.file("open"));
                                 ::chmod(d.file("open").c_str(), 0777);
                                 // No ledger is created in this folder, so its mode alone has to
                                 // cause the refusal.
                                 return d.file("open/ledger.db");
                               },
                               "lets every user write it"},
                      Unusable{"ALink",
                               [](const testing::TempDir& d) {
                                 // The link's target exists and is a regular file, and SQLite
                                 // would take an empty file as a new database. The refusal
                                 // therefore has to come from looking at the link itself and not
                                 // at what it points to.
                                 std::ofstream(d.file("elsewhere")) << "";
                                 std::filesystem::create_symlink(d.file("elsewhere"), d.file("ledger.db"));
                                 return d.file("ledger.db");
                               },
                               "not a regular file"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mavrel::ledger
