/*
 * Keeps tasks, their statements and the undo for them in one SQLite file. A task enters through
 * start as running, gains statements and undo through record, is closed by finish and marked
 * accepted by markSent. These four go through write, which retries a failed transaction and, after
 * the last attempt, sets broken_ so that later writes are refused. Readers share kTaskSelect and
 * taskFrom, whose column positions must agree. open takes the file lock and migrates the schema
 * before handing out a Ledger; openReadOnly does neither.
 */
#include "ledger/store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "core/json.h"

namespace mavrel::ledger {

namespace {

// Each state with the text the file keeps for it, in one place per kind.
template <typename State>
using Texts = std::pair<State, std::string_view>;

// These texts are stored in the file: after a change to one, existing rows no longer match it and
// read as stateFrom's fallback. "running" and "applied" are also spelled out in SQL below, which
// the static_assert guards by their position in the tables.
constexpr Texts<TaskState> kTaskStates[] = {{TaskState::Received, "received"},
                                            {TaskState::Running, "running"},
                                            {TaskState::Finished, "finished"},
                                            {TaskState::ResultSent, "result sent"}};
constexpr Texts<StatementState> kStatementStates[] = {
    {StatementState::Pending, "pending"}, {StatementState::Applied, "applied"}, {StatementState::NotRun, "not run"}};
constexpr Texts<InDoubt> kInDoubt[] = {{InDoubt::Unknown, ""}, {InDoubt::Undo, "undo"}, {InDoubt::Covered, "covered"}};
// The empty text equals the column's default, so a freshly started task reads as None without
// start writing it.
constexpr Texts<RevertState> kRevertStates[] = {{RevertState::None, ""},
                                                {RevertState::Started, "started"},
                                                {RevertState::Complete, "complete"},
                                                {RevertState::Incomplete, "incomplete"}};

// N is deduced from the table, so a new state needs only a new row. A state missing from its table
// comes out as "".
template <typename State, size_t N>
std::string_view textIn(const Texts<State> (&table)[N], State s) {
  for (const auto& [state, text] : table)
    if (state == s) return text;
  return "";
}

// The state a stored text names; `fallback` for a text this agent never
// writes (a file edited by hand).
template <typename State, size_t N>
State stateFrom(const std::string& text, const Texts<State> (&table)[N], State fallback) {
  for (const auto& [state, stored] : table)
    if (stored == text) return state;
  return fallback;
}

}  // namespace

std::string_view textOf(TaskState s) { return textIn(kTaskStates, s); }
std::string_view textOf(StatementState s) { return textIn(kStatementStates, s); }
std::string_view textOf(InDoubt d) { return textIn(kInDoubt, d); }
std::string_view textOf(RevertState r) { return textIn(kRevertStates, r); }

namespace {

// Each version's step from the one before; index 0 creates version 1.
const char* const kMigrations[] = {
    R"(CREATE TABLE tasks(
         id TEXT PRIMARY KEY, type TEXT NOT NULL, integration TEXT NOT NULL, entity TEXT NOT NULL,
         document TEXT NOT NULL, received_at INTEGER NOT NULL, started_at INTEGER NOT NULL,
         finished_at INTEGER NOT NULL, state TEXT NOT NULL, result TEXT NOT NULL, outcome TEXT NOT NULL,
         error TEXT NOT NULL, rows_written INTEGER NOT NULL, rows_reverted INTEGER NOT NULL,
         changed INTEGER NOT NULL, body TEXT NOT NULL, plan TEXT NOT NULL DEFAULT '[]',
         revert TEXT NOT NULL DEFAULT '');
       CREATE INDEX tasks_by_state ON tasks(state, received_at);
       CREATE INDEX tasks_by_received ON tasks(received_at);
       CREATE TABLE statements(
         task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE, seq INTEGER NOT NULL,
         sql TEXT NOT NULL, state TEXT NOT NULL, changed INTEGER NOT NULL, doubt TEXT NOT NULL,
         doubt_sql TEXT NOT NULL, doubt_prefix TEXT NOT NULL, PRIMARY KEY(task_id, seq)) WITHOUT ROWID;
       CREATE TABLE undo(
         task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE, seq INTEGER NOT NULL,
         after_statement INTEGER NOT NULL, sql TEXT NOT NULL, prefix TEXT NOT NULL, must_match INTEGER NOT NULL,
         PRIMARY KEY(task_id, seq)) WITHOUT ROWID;)",
    // The body moves to a table of its own: SQLite writes a row whole, and the
    // task's row changes with every statement the task runs.
    R"(CREATE TABLE bodies(task_id TEXT PRIMARY KEY REFERENCES tasks(id) ON DELETE CASCADE, body TEXT NOT NULL);
       INSERT INTO bodies(task_id, body) SELECT id, body FROM tasks;
       ALTER TABLE tasks DROP COLUMN body;
       ALTER TABLE tasks ADD COLUMN client TEXT NOT NULL DEFAULT '';
       ALTER TABLE tasks ADD COLUMN body_digest TEXT NOT NULL DEFAULT '';
       ALTER TABLE tasks ADD COLUMN revert_plan TEXT NOT NULL DEFAULT '[]';
       ALTER TABLE tasks ADD COLUMN revert_done INTEGER NOT NULL DEFAULT 0;
       ALTER TABLE undo ADD COLUMN relative INTEGER NOT NULL DEFAULT 0;)",
    // Compare-and-set restores, recorded and in doubt.
    R"(ALTER TABLE undo ADD COLUMN checked INTEGER NOT NULL DEFAULT 0;
       ALTER TABLE statements ADD COLUMN doubt_checked INTEGER NOT NULL DEFAULT 0;)",
    // When the result was accepted, and a query's export.
    R"(ALTER TABLE tasks ADD COLUMN sent_at INTEGER NOT NULL DEFAULT 0;
       ALTER TABLE tasks ADD COLUMN export_rows INTEGER NOT NULL DEFAULT 0;
       ALTER TABLE tasks ADD COLUMN export_bytes INTEGER NOT NULL DEFAULT 0;
       ALTER TABLE tasks ADD COLUMN upload TEXT NOT NULL DEFAULT '';)",
};
// migrate indexes the list by the version found in the file, so the length and kSchemaVersion have
// to grow together. A step that has run on a file is not run there again: a schema change needs a
// new entry at the end, not an edit of an old one.
static_assert(std::size(kMigrations) == Ledger::kSchemaVersion);

// One prepared statement; bind by position from 1, read columns from 0.
class Stmt {
 public:
  // The -1 reads sql up to its terminating zero. When preparing fails s_ stays null, which
  // sqlite3_finalize accepts, so the destructor needs no check.
  Stmt(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &s_, nullptr); }
  ~Stmt() { sqlite3_finalize(s_); }
  bool ok() const { return rc_ == SQLITE_OK; }
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary such as planJson's result may be
  // gone before step() runs. An empty text must still have a data pointer: a null one is bound as
  // SQL NULL, which the NOT NULL columns refuse.
  Stmt& bind(int i, std::string_view v) {
    sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& bind(int i, int64_t v) {
    sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step() { return sqlite3_step(s_); }
  std::string text(int c) const {
    // The text is fetched before its length because sqlite3_column_text may convert the value, and
    // the length has to be that of the converted form. A NULL column gives a null pointer and
    // becomes "".
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(s_, c));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s_, c))) : std::string();
  }
  int64_t integer(int c) const { return sqlite3_column_int64(s_, c); }

 private:
  sqlite3_stmt* s_ = nullptr;
  int rc_;
};

// relative and checked are written only when true; planFrom reads an absent one as false, so the
// two functions must keep the same key names and defaults.
std::string planJson(const std::vector<task::Undo>& plan) {
  Json a = Json::array();
  for (const task::Undo& u : plan) {
    Json e = {{"sql", u.sql}, {"prefix", u.failurePrefix}, {"mustMatch", u.mustMatch}};
    if (u.relative) e["relative"] = true;
    if (u.checked) e["checked"] = true;
    a.push_back(std::move(e));
  }
  return a.dump();
}

std::vector<task::Undo> planFrom(const std::string& text) {
  std::vector<task::Undo> out;
  // With exceptions turned off, text that does not parse gives a discarded value. That is not an
  // array, so the result is an empty plan.
  Json a = Json::parse(text, nullptr, false);
  if (!a.is_array()) return out;
  for (const Json& u : a)
    if (u.is_object())
      out.push_back(
          {u.value("sql", ""), u.value("prefix", ""), u.value("mustMatch", false), u.value("relative", false),
           u.value("checked", false)});
  return out;
}

// The rows a task's applied statements wrote. Summed once, when the task
// ends, rather than kept up to date: one page less to write per statement.
constexpr const char* kAppliedRows =
    "(SELECT coalesce(sum(changed), 0) FROM statements WHERE task_id = tasks.id AND state = 'applied')";

static_assert(kTaskStates[1].second == "running" && kStatementStates[1].second == "applied",
              "the texts kAppliedRows and kTaskSelect spell");

// Without the body, which only the detail reads.
constexpr const char* kTaskColumns =
    "id, type, integration, entity, document, received_at, started_at, finished_at, state, result, outcome, error, "
    "rows_written, rows_reverted, changed, client, body_digest, sent_at, export_rows, export_bytes, upload";
// The same for reading: a running task's rows are summed from its statements.
const std::string kTaskSelect = [] {
  std::string columns = kTaskColumns;
  const std::string_view stored = "rows_written";
  // The expression takes the place of the column in the list, so positions stay as taskFrom
  // expects them. For a running task with applied statements of 3 and 4 rows it yields 7; once the
  // task is finished the stored sum is read.
  columns.replace(columns.find(stored), stored.size(),
                  std::string("CASE WHEN state = 'running' THEN ") + kAppliedRows + " ELSE rows_written END");
  return "SELECT " + columns + " FROM tasks";
}();

// Positions follow kTaskColumns. A column added there needs its line here and its bind in start at
// the same place. The body is not among them: detail fills it in.
TaskEntry taskFrom(const Stmt& s) {
  TaskEntry e;
  e.id = s.text(0);
  e.type = s.text(1);
  e.integration = s.text(2);
  e.entity = s.text(3);
  e.document = s.text(4);
  e.receivedAt = s.integer(5);
  e.startedAt = s.integer(6);
  e.finishedAt = s.integer(7);
  e.state = stateFrom(s.text(8), kTaskStates, TaskState::Received);
  e.result = s.text(9);
  e.outcome = s.text(10);
  e.error = s.text(11);
  e.rowsWritten = s.integer(12);
  e.rowsReverted = s.integer(13);
  e.changed = s.integer(14) != 0;
  e.client = s.text(15);
  e.bodyDigest = s.text(16);
  e.sentAt = s.integer(17);
  e.exportRows = s.integer(18);
  e.exportBytes = s.integer(19);
  e.upload = s.text(20);
  return e;
}

// Creates the file 0600 before SQLite does, so that it never exists readable
// by others; SQLite gives its -wal and -shm files the same mode.
Error createPrivate(const std::string& path) {
  // O_NOFOLLOW refuses a symbolic link at the path. The umask can only take bits away from 0600,
  // never add any, and without O_TRUNC a file that appeared in the meantime keeps its content.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Error::msg(std::strerror(errno));
  ::close(fd);
  return {};
}

}  // namespace

// Milliseconds of the wall clock, which can step backwards when the machine's time is set, so a
// later event may carry a smaller number.
int64_t systemNow() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

Ledger::Ledger(sqlite3* db, std::string path, Clock now) : db_(db), path_(std::move(path)), now_(std::move(now)) {}

// Runs before the members are destroyed, so the connection is closed while lock_ is still held. A
// null handle from a failed open is accepted too.
Ledger::~Ledger() { sqlite3_close_v2(db_); }

// sqlite3_errmsg describes the latest call on the connection, so the error has to be built before
// another call replaces the text. In a transaction the return value is made before Txn's
// destructor rolls back.
Error Ledger::fail(const std::string& what) const {
  return Error::format("task ledger {}: {}: {}", path_, what, sqlite3_errmsg(db_));
}

void Ledger::setBusyTimeout(int ms) { sqlite3_busy_timeout(db_, ms); }

void systemSleep(int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The order of steps matters: ownership, a private file, the lock, and only then SQLite, its
// settings and the migration. An error after the Ledger is built destroys it, which closes the
// connection and gives up the lock.
Expected<std::unique_ptr<Ledger>> Ledger::open(const std::string& path, Clock now, Sleep sleep) {
  if (Error e = checkOwnership(path); e.failed()) return e;
  // checkOwnership refused anything but a regular file already.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (Error e = createPrivate(path); e.failed())
      return Error::format("task ledger {}: cannot create: {}", path, e.text());
  }
  // Before SQLite looks at the file: a second agent must not even migrate it.
  auto lock = FileLock::take(path);
  if (!lock) return lock.error();
  sqlite3* db = nullptr;
  // SQLITE_OPEN_CREATE is left out on purpose: the file exists by now with its mode set, and
  // SQLite treats an empty file as a new database.
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
  // Takes over the handle before rc is looked at, because SQLite usually returns one even when
  // opening fails. It must be closed, and it holds the message that fail() quotes.
  std::unique_ptr<Ledger> l(new Ledger(db, path, std::move(now)));
  l->sleep_ = std::move(sleep);
  l->lock_.emplace(std::move(*lock));
  if (rc != SQLITE_OK) return l->fail("cannot open");
  // SQLite falls back to reading when it may not write; a ledger it cannot
  // write would fail every task.
  if (sqlite3_db_readonly(db, "main") != 0) return Error::format("task ledger {}: cannot be written (read-only)", path);
  // SQLite waits up to 5 seconds for another connection's lock before it reports the database as
  // busy. The pauses in write come on top of that.
  sqlite3_busy_timeout(db, 5000);
  // Stated here rather than assumed: a ledger that is not durable is not one.
  // Small pages, because every statement a writer runs commits one or two of
  // them (the SD cards of the small boards wear by the bytes written); the
  // size takes effect only on a new file, before WAL mode.
  const char* setup =
      "PRAGMA page_size=1024; PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON; "
      "PRAGMA secure_delete=ON;";
  // foreign_keys belongs to the connection, not to the file, and has no effect inside a
  // transaction, so it is set at each open and ahead of migrate. Without it, deleting a task in
  // start or in the pruning would leave its statements, undo and body behind.
  if (sqlite3_exec(db, setup, nullptr, nullptr, nullptr) != SQLITE_OK) return l->fail("cannot set up");
  if (Error e = l->migrate(); e.failed()) return e;
  return l;
}

Expected<std::unique_ptr<Ledger>> Ledger::openReadOnly(const std::string& path, bool olderToo) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr);
  std::unique_ptr<Ledger> l(new Ledger(db, path, systemNow));
  if (rc != SQLITE_OK) return l->fail("cannot open");
  sqlite3_busy_timeout(db, 5000);
  Stmt v(db, "PRAGMA user_version");
  if (!v.ok() || v.step() != SQLITE_ROW) return l->fail("cannot read");
  // The current version is 4. With olderToo, versions 1 to 3 pass as well; 0, which an empty file
  // reports, is refused either way. The task queries name columns of the current schema, so a
  // ledger let in as older is not one to read tasks from.
  if (v.integer(0) != kSchemaVersion && !(olderToo && v.integer(0) >= 1 && v.integer(0) < kSchemaVersion))
    return Error::format("task ledger {}: schema version {} (this agent reads {})", path, v.integer(0),
                         kSchemaVersion);
  return l;
}

Error Ledger::migrate() {
  Stmt v(db_, "PRAGMA user_version");
  if (!v.ok() || v.step() != SQLITE_ROW) return fail("cannot read the schema version (not a ledger?)");
  int64_t version = v.integer(0);
  if (version > kSchemaVersion)
    return Error::format("task ledger {}: schema version {} is newer than this agent's ({})", path_, version,
                         kSchemaVersion);
  // A new file reports version 0 and runs all the steps; one at version 2 runs kMigrations[2] and
  // kMigrations[3] and ends at 4.
  for (; version < kSchemaVersion; ++version) {
    std::string step = std::string("BEGIN IMMEDIATE;") + kMigrations[version] +
                       "; PRAGMA user_version=" + std::to_string(version + 1) + "; COMMIT;";
    if (sqlite3_exec(db_, step.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      // The message is taken first, since the ROLLBACK would replace it. sqlite3_exec stops at the
      // statement that failed, so the transaction begun by the step may still be open.
      Error e = fail("cannot migrate to schema version " + std::to_string(version + 1));
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return e;
    }
  }
  return {};
}

// An unknown id is an empty optional and not an error, so callers have two things to test. One
// step is enough because id is the primary key.
Expected<std::optional<TaskEntry>> Ledger::find(const std::string& id) {
  Stmt s(db_, (kTaskSelect + " WHERE id = ?").c_str());
  if (!s.ok()) return fail("cannot read");
  s.bind(1, id);
  int rc = s.step();
  if (rc == SQLITE_DONE) return std::optional<TaskEntry>();
  if (rc != SQLITE_ROW) return fail("cannot read");
  return std::optional<TaskEntry>(taskFrom(s));
}

namespace {
// A transaction that rolls back unless committed.
class Txn {
 public:
  // IMMEDIATE takes the write lock at the start, so a database held by another writer shows at
  // begun() and not halfway through the changes.
  explicit Txn(sqlite3* db) : db_(db) { ok_ = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK; }
  ~Txn() {
    if (ok_ && !done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  bool begun() const { return ok_; }
  bool commit() {
    done_ = true;
    return sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  }

 private:
  sqlite3* db_;
  bool ok_ = false, done_ = false;
};
}  // namespace

// Runs the transaction again from its beginning after a failure, so the callback must contain the
// whole unit of work and must not change its inputs. The pause doubles between attempts: a first
// pause of 50 ms would be followed by 100 and 200. No pause follows the last attempt.
Error Ledger::write(const std::function<Error()>& transaction) {
  if (broken_.failed())
    return Error::wrap("task ledger " + path_ + ": no longer written after an earlier failure: ", broken_);
  int64_t pause = kFirstRetryMs;
  Error e;
  for (int attempt = 1;; ++attempt) {
    e = transaction();
    if (e.ok()) return {};
    if (attempt == kWriteAttempts) break;
    sleep_(pause);
    pause *= 2;
  }
  // From here on write refuses at its first line, with this error wrapped in its message.
  // recoverInterrupted looks for it after each undo, since the journal's writes happen out of its
  // sight.
  broken_ = e;
  return e;
}

Error Ledger::start(const TaskEntry& e) {
  return write([&]() -> Error {
    Txn t(db_);
    if (!t.begun()) return fail("cannot write");
    // The cascade drops the statements, undo and body of a run that changed nothing.
    Stmt del(db_, "DELETE FROM tasks WHERE id = ?");
    if (!del.ok() || del.bind(1, e.id).step() != SQLITE_DONE) return fail("cannot write");
    // Builds one mark per column by counting commas: 21 names have 20 commas, and the first "?"
    // makes 21, matching binds 1 to 21 below. This holds only while kTaskColumns is a plain list
    // of names without commas inside an expression.
    static const std::string insert = [] {
      std::string values = "?";
      for (const char* c = kTaskColumns; *c; ++c)
        if (*c == ',') values += ",?";
      return std::string("INSERT INTO tasks(") + kTaskColumns + ") VALUES (" + values + ")";
    }();
    Stmt s(db_, insert.c_str());
    if (!s.ok()) return fail("cannot write");
    s.bind(1, e.id).bind(2, e.type).bind(3, e.integration).bind(4, e.entity).bind(5, e.document);
    s.bind(6, e.receivedAt).bind(7, e.startedAt).bind(8, e.finishedAt).bind(9, textOf(TaskState::Running));
    s.bind(10, e.result).bind(11, e.outcome).bind(12, e.error).bind(13, e.rowsWritten).bind(14, e.rowsReverted);
    s.bind(15, int64_t{e.changed}).bind(16, e.client).bind(17, e.bodyDigest).bind(18, e.sentAt);
    s.bind(19, e.exportRows).bind(20, e.exportBytes).bind(21, e.upload);
    if (s.step() != SQLITE_DONE) return fail("cannot write");
    // Comes after the task's row, which its foreign key refers to, and within the same
    // transaction, so that a task is not stored without its body.
    Stmt body(db_, "INSERT INTO bodies(task_id, body) VALUES (?, ?)");
    if (!body.ok() || body.bind(1, e.id).bind(2, e.body).step() != SQLITE_DONE || !t.commit())
      return fail("cannot write");
    return {};
  });
}

// Writes those parts of the batch that are set and leaves beginning and committing to the caller.
// One batch can settle the statement that ran, store its undo and announce the next statement, and
// all of it becomes visible at once.
Error Ledger::apply(const std::string& id, const Batch& b) {
  if (b.settle) {
    // A seq without a row updates nothing and is no error, so the statement must have been
    // recorded as pending by an earlier batch.
    Stmt s(db_, "UPDATE statements SET state = ?, changed = ? WHERE task_id = ? AND seq = ?");
    if (!s.ok() ||
        s.bind(1, textOf(b.settle->state)).bind(2, b.settle->changed).bind(3, id).bind(4, b.settle->seq).step() !=
            SQLITE_DONE)
      return fail("cannot write");
  }
  for (const UndoEntry& u : b.undo) {
    // An undo entry recorded again under the same seq overwrites the earlier one. A pending
    // statement below uses a plain INSERT, where a repeated seq fails.
    Stmt s(db_,
           "INSERT OR REPLACE INTO undo(task_id, seq, after_statement, sql, prefix, must_match, relative, checked) "
           "VALUES (?,?,?,?,?,?,?,?)");
    if (!s.ok() || s.bind(1, id)
                           .bind(2, u.seq)
                           .bind(3, u.afterStatement)
                           .bind(4, u.undo.sql)
                           .bind(5, u.undo.failurePrefix)
                           .bind(6, int64_t{u.undo.mustMatch})
                           .bind(7, int64_t{u.undo.relative})
                           .bind(8, int64_t{u.undo.checked})
                           .step() != SQLITE_DONE)
      return fail("cannot write");
  }
  if (b.plan) {
    // The plan is stored as one text and replaced whole, so a batch has to carry the complete plan
    // and not just an addition.
    Stmt s(db_, "UPDATE tasks SET plan = ? WHERE id = ?");
    if (!s.ok() || s.bind(1, planJson(*b.plan)).bind(2, id).step() != SQLITE_DONE) return fail("cannot write");
  }
  if (b.pending) {
    // The state is bound as pending whatever the entry says, and changed starts at 0 until the
    // statement is settled. Of ifInDoubt only sql, failurePrefix and checked are stored; detail
    // gives mustMatch and relative back as false.
    Stmt s(db_,
           "INSERT INTO statements(task_id, seq, sql, state, changed, doubt, doubt_sql, doubt_prefix, doubt_checked) "
           "VALUES (?,?,?,?,0,?,?,?,?)");
    const StatementEntry& p = *b.pending;
    if (!s.ok() || s.bind(1, id)
                           .bind(2, p.seq)
                           .bind(3, p.sql)
                           .bind(4, textOf(StatementState::Pending))
                           .bind(5, textOf(p.doubt))
                           .bind(6, p.ifInDoubt.sql)
                           .bind(7, p.ifInDoubt.failurePrefix)
                           .bind(8, int64_t{p.ifInDoubt.checked})
                           .step() != SQLITE_DONE)
      return fail("cannot write");
  }
  if (b.revertPlan) {
    // A new revert plan sets its progress back to 0, as the old count referred to the old plan. A
    // revertDone in the same batch is written after this and so is kept.
    Stmt s(db_, "UPDATE tasks SET revert_plan = ?, revert_done = 0 WHERE id = ?");
    if (!s.ok() || s.bind(1, planJson(*b.revertPlan)).bind(2, id).step() != SQLITE_DONE) return fail("cannot write");
  }
  if (b.revertDone) {
    Stmt s(db_, "UPDATE tasks SET revert_done = ? WHERE id = ?");
    if (!s.ok() || s.bind(1, *b.revertDone).bind(2, id).step() != SQLITE_DONE) return fail("cannot write");
  }
  if (b.revert || b.rowsReverted) {
    // Rows are added to the stored number: batches with 3 and then 2 leave 5. When b.revert is
    // unset, the first parameter stays unbound, which SQLite reads as NULL, and coalesce keeps the
    // stored state.
    Stmt s(db_, "UPDATE tasks SET revert = coalesce(?, revert), rows_reverted = rows_reverted + ? WHERE id = ?");
    if (!s.ok()) return fail("cannot write");
    if (b.revert) s.bind(1, textOf(*b.revert));
    if (s.bind(2, b.rowsReverted).bind(3, id).step() != SQLITE_DONE) return fail("cannot write");
  }
  return {};
}

Error Ledger::record(const std::string& id, const Batch& batch) {
  // Returns before write is reached, so an empty batch costs no transaction and succeeds even when
  // the ledger is broken.
  if (batch.empty()) return {};
  return write([&]() -> Error {
    Txn t(db_);
    if (!t.begun()) return fail("cannot write");
    if (Error e = apply(id, batch); e.failed()) return e;
    if (!t.commit()) return fail("cannot write");
    return {};
  });
}

Error Ledger::finish(const std::string& id, const Batch& last, const TaskEntry& o) {
  return write([&]() -> Error {
    Txn t(db_);
    if (!t.begun()) return fail("cannot write");
    // Has to come before the UPDATE, whose sum counts applied statements only. If 3 rows were
    // settled earlier and this batch settles 4 more, rows_written becomes 7; in the other order it
    // would be 3.
    if (Error e = apply(id, last); e.failed()) return e;
    // An outcome without a document keeps the one stored at start, which is what happens to a
    // recovered task. rows_written comes from the statements, so o.rowsWritten is not used.
    const std::string update =
        std::string(
            "UPDATE tasks SET state = ?, finished_at = ?, result = ?, outcome = ?, error = ?, changed = ?, "
            "document = CASE WHEN ? = '' THEN document ELSE ? END, export_rows = ?, export_bytes = ?, upload = ?, "
            "rows_written = ") +
        kAppliedRows + " WHERE id = ?";
    Stmt s(db_, update.c_str());
    if (!s.ok()) return fail("cannot write");
    s.bind(1, textOf(TaskState::Finished)).bind(2, o.finishedAt).bind(3, o.result).bind(4, o.outcome).bind(5, o.error);
    s.bind(6, int64_t{o.changed}).bind(7, o.document).bind(8, o.document).bind(9, o.exportRows);
    s.bind(10, o.exportBytes).bind(11, o.upload).bind(12, id);
    if (s.step() != SQLITE_DONE || !t.commit()) return fail("cannot write");
    return {};
  });
}

Error Ledger::markSent(const std::string& id) {
  return write([&]() -> Error {
    // The condition on the state lets only a finished task move on. A second call matches no row,
    // still succeeds and leaves the first sent_at in place. A single statement is its own
    // transaction, so no Txn is needed.
    Stmt s(db_, "UPDATE tasks SET state = ?, sent_at = ? WHERE id = ? AND state = ?");
    if (!s.ok() || s.bind(1, textOf(TaskState::ResultSent))
                           .bind(2, now_())
                           .bind(3, id)
                           .bind(4, textOf(TaskState::Finished))
                           .step() != SQLITE_DONE)
      return fail("cannot write");
    return {};
  });
}

// Oldest first. The rows are collected before returning, so a caller may write to the ledger while
// it goes through them, as recovery does.
Expected<std::vector<TaskEntry>> Ledger::inState(TaskState state) {
  Stmt s(db_, (kTaskSelect + " WHERE state = ? ORDER BY received_at").c_str());
  if (!s.ok()) return fail("cannot read");
  s.bind(1, textOf(state));
  std::vector<TaskEntry> out;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) out.push_back(taskFrom(s));
  // The loop also ends on an error; a list cut short is reported as a failure and not returned as
  // if it were complete.
  if (rc != SQLITE_DONE) return fail("cannot read");
  return out;
}

// Newest first. SQLite takes a negative limit as no limit at all.
Expected<std::vector<TaskEntry>> Ledger::recent(int limit, bool failedOnly) {
  // The rowid breaks ties between tasks received in the same millisecond.
  std::string q = kTaskSelect + (failedOnly ? " WHERE outcome = 'FAILED'" : "") +
                  " ORDER BY received_at DESC, rowid DESC LIMIT ?";
  Stmt s(db_, q.c_str());
  if (!s.ok()) return fail("cannot read");
  s.bind(1, int64_t{limit});
  std::vector<TaskEntry> out;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) out.push_back(taskFrom(s));
  if (rc != SQLITE_DONE) return fail("cannot read");
  return out;
}

// Newest first and without a limit, by exact match. An empty document finds the tasks recorded
// without one.
Expected<std::vector<TaskEntry>> Ledger::withDocument(const std::string& document) {
  Stmt s(db_, (kTaskSelect + " WHERE document = ? ORDER BY received_at DESC, rowid DESC").c_str());
  if (!s.ok()) return fail("cannot read");
  s.bind(1, document);
  std::vector<TaskEntry> out;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) out.push_back(taskFrom(s));
  if (rc != SQLITE_DONE) return fail("cannot read");
  return out;
}

Expected<std::optional<TaskDetail>> Ledger::detail(const std::string& id) {
  auto task = find(id);
  if (!task) return task.error();
  if (!*task) return std::optional<TaskDetail>();
  TaskDetail d;
  d.task = std::move(**task);
  // bodies has no column named id, so the id inside the subselect is that of the task's row. A
  // task without a body row reads as an empty text.
  Stmt p(db_,
         "SELECT plan, revert, revert_plan, revert_done, coalesce((SELECT body FROM bodies WHERE task_id = id), '') "
         "FROM tasks WHERE id = ?");
  if (!p.ok() || p.bind(1, id).step() != SQLITE_ROW) return fail("cannot read");
  d.plan = planFrom(p.text(0));
  d.revert = stateFrom(p.text(1), kRevertStates, RevertState::None);
  d.revertPlan = planFrom(p.text(2));
  d.revertDone = p.integer(3);
  d.task.body = p.text(4);
  Stmt s(db_,
         "SELECT seq, sql, state, changed, doubt, doubt_sql, doubt_prefix, doubt_checked FROM statements "
         "WHERE task_id = ? ORDER BY seq");
  if (!s.ok()) return fail("cannot read");
  s.bind(1, id);
  while (s.step() == SQLITE_ROW)
    d.statements.push_back({s.integer(0),
                            s.text(1),
                            stateFrom(s.text(2), kStatementStates, StatementState::Pending),
                            s.integer(3),
                            stateFrom(s.text(4), kInDoubt, InDoubt::Unknown),
                            {s.text(5), s.text(6), false, false, s.integer(7) != 0}});
  Stmt u(db_,
         "SELECT seq, after_statement, sql, prefix, must_match, relative, checked FROM undo WHERE task_id = ? "
         "ORDER BY seq");
  if (!u.ok()) return fail("cannot read");
  u.bind(1, id);
  while (u.step() == SQLITE_ROW)
    d.undo.push_back({u.integer(0),
                      u.integer(1),
                      {u.text(2), u.text(3), u.integer(4) != 0, u.integer(5) != 0, u.integer(6) != 0}});
  return std::optional<TaskDetail>(std::move(d));
}

// Removes tasks finished strictly before the given time in milliseconds, whether or not their
// result was accepted; received and running tasks stay. It does not go through write, so a failure
// is neither retried nor marks the ledger broken. sqlite3_changes counts the tasks alone, not the
// rows the cascade takes with them.
Expected<int64_t> Ledger::prune(int64_t before) {
  Stmt s(db_, "DELETE FROM tasks WHERE state IN (?, ?) AND finished_at < ?");
  if (!s.ok() || s.bind(1, textOf(TaskState::Finished)).bind(2, textOf(TaskState::ResultSent)).bind(3, before).step() !=
                     SQLITE_DONE)
    return fail("cannot prune");
  return static_cast<int64_t>(sqlite3_changes(db_));
}

// Counts pages in use rather than the file's size, because deleting moves pages to the freelist
// without shrinking the file. With 500 pages, 120 of them free, and a page size of 1024 the answer
// is 389120.
Expected<int64_t> Ledger::usedBytes() {
  Stmt s(db_,
         "SELECT (p.page_count - f.freelist_count) * z.page_size FROM pragma_page_count() p, "
         "pragma_freelist_count() f, pragma_page_size() z");
  if (!s.ok() || s.step() != SQLITE_ROW) return fail("cannot read");
  return s.integer(0);
}

// Measures, deletes the task that finished longest ago, and measures again until the size fits.
// Only tasks whose result was accepted are taken, so the ledger may stay above maxBytes when none
// of those is left.
Expected<int64_t> Ledger::pruneToSize(int64_t maxBytes) {
  int64_t removed = 0;
  for (;;) {
    auto used = usedBytes();
    if (!used) return used.error();
    if (*used <= maxBytes) return removed;
    Stmt s(db_, "DELETE FROM tasks WHERE id IN (SELECT id FROM tasks WHERE state = ? ORDER BY finished_at LIMIT 1)");
    if (!s.ok() || s.bind(1, textOf(TaskState::ResultSent)).step() != SQLITE_DONE) return fail("cannot prune");
    const int64_t n = sqlite3_changes(db_);
    // Nothing left to delete: without this exit the loop would go on measuring the same size for
    // ever.
    if (n == 0) return removed;
    removed += n;
  }
}

}  // namespace mavrel::ledger
