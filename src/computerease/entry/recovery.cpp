#include "computerease/entry/recovery.h"

#include <fmt/format.h>

#include <cctype>

#include "computerease/writer/revert.h"
#include "config/config.h"
#include "task/journal.h"
#include "task/records.h"

namespace mavrel::computerease {
namespace {

// The table a statement inserts into or deletes from, lower case; "" for others.
std::string tableOf(std::string_view sql, std::string_view verb) {
  size_t i = 0;
  auto blanks = [&] {
    while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
  };
  auto word = [&](std::string_view w) {
    blanks();
    if (sql.size() - i < w.size()) return false;
    for (size_t k = 0; k < w.size(); ++k)
      if (std::tolower(static_cast<unsigned char>(sql[i + k])) != w[k]) return false;
    i += w.size();
    return true;
  };
  std::string_view first = verb.substr(0, verb.find(' '));
  std::string_view second = verb.substr(verb.find(' ') + 1);
  if (!word(first) || !word(second)) return "";
  blanks();
  std::string name;
  while (i < sql.size() && !std::isspace(static_cast<unsigned char>(sql[i])) && sql[i] != '(') {
    char c = sql[i++];
    if (c == '"' || c == '`' || c == '[' || c == ']') continue;
    name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return name;
}

// Undone safely whether or not it took effect: an insert whose table the
// plan deletes from by the document's key.
bool safeEitherWay(const std::string& sql, const std::vector<task::Undo>& plan) {
  std::string table = tableOf(sql, "insert into");
  if (table.empty()) return false;
  for (const task::Undo& u : plan)
    if (tableOf(u.sql, "delete from") == table) return true;
  return false;
}

}  // namespace

ledger::Recovered undoInterrupted(const task::Runtime& rt, const ledger::TaskDetail& d) {
  using ledger::kStopped;
  ledger::Recovered r;
  const ledger::StatementEntry* last = d.statements.empty() ? nullptr : &d.statements.back();
  const bool inDoubt = last && last->state == ledger::StatementState::Pending;
  bool applied = false;
  for (const ledger::StatementEntry& s : d.statements) applied = applied || s.state == ledger::StatementState::Applied;
  if (!applied && !inDoubt) return {fmt::format("{}; it had written nothing", kStopped), false, 0};

  auto parsed = task::parseTask(d.task.body);
  const std::string clientId = parsed ? parsed->ClientId : "";
  const config::ClientConfig* client = rt.clientConfig(clientId);
  if (!client)
    return {fmt::format("{}; its writes could not be undone: no client configuration for client id \"{}\"", kStopped,
                        clientId),
            true, 0};
  auto db = rt.openDatabase(config::str(client->DBDriver), config::str(client->DBString));
  if (!db) return {fmt::format("{}; its writes could not be undone: {}", kStopped, db.error().text()), true, 0};

  // A revert cut short by the stop runs again whole: its deletes and restores
  // may already have found their rows, so none of them must match now.
  const bool relax = d.revert != ledger::RevertState::None;
  std::vector<RevertStatement> statements;
  for (const task::Undo& u : d.plan) statements.push_back(fromUndo(u));
  for (const ledger::UndoEntry& u : d.undo) statements.push_back(fromUndo(u.undo));
  if (relax)
    for (auto& s : statements) s.mustMatch = false;
  // Last, as the writer would have recorded it after the statement; it finds
  // its row whether or not the statement took effect.
  if (inDoubt && last->doubt == ledger::InDoubt::Undo)
    statements.push_back({last->ifInDoubt.sql, last->ifInDoubt.failurePrefix, false});

  struct Counter : task::Journal {
    int64_t rows = 0;
    void undone(int64_t changed) override { rows += changed; }
  } counter;
  Error e;
  {
    task::ScopedJournal scope(counter);
    e = makeRevert(**db, statements);
  }
  (*db)->close();
  r.rowsReverted = counter.rows;
  if (e.failed()) {
    r.message = fmt::format("{}; undoing its writes failed: {}", kStopped, e.text());
    r.changed = true;
    return r;
  }
  r.message = fmt::format("{}; at the next start its writes were undone ({} statements, {} rows)", kStopped,
                          statements.size(), counter.rows);
  if (inDoubt && last->doubt == ledger::InDoubt::Unknown && !safeEitherWay(last->sql, d.plan)) {
    r.message += fmt::format("; statement {} may have taken effect and needs a check by hand: {}", last->seq,
                             last->sql);
    r.changed = true;
  }
  return r;
}

}  // namespace mavrel::computerease
