#include "computerease/entry/recovery.h"

#include <fmt/format.h>

#include <algorithm>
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
  if (!applied && !inDoubt) return {fmt::format("{}; it had written nothing", kStopped), false};

  // Entries recorded before the client had a column of its own name it in the body only.
  std::string clientId = d.task.client;
  if (clientId.empty())
    if (auto parsed = task::parseTask(d.task.body)) clientId = parsed->ClientId;
  const config::ClientConfig* client = rt.clientConfig(clientId);
  if (!client)
    return {fmt::format("{}; its writes could not be undone: no client configuration for client id \"{}\"", kStopped,
                        clientId),
            true};
  auto db = rt.openDatabase(config::str(client->DBDriver), config::str(client->DBString));
  if (!db) return {fmt::format("database unavailable: {}", db.error().text()), true, /*retry=*/true};

  // A revert that had started runs on from the statement it was at: the ones
  // before it ran, and running a relative restore twice would move the row
  // twice. The statement it was at may have run: it must not need to match.
  std::vector<RevertStatement> statements;
  size_t from = 0;
  std::string uncertain;  // a relative restore that may have run: left for a check by hand
  task::Journal& journal = task::currentJournal();
  if (d.revert == ledger::RevertState::Started && !d.revertPlan.empty()) {
    for (const task::Undo& u : d.revertPlan) statements.push_back(fromUndo(u));
    from = static_cast<size_t>(std::min<int64_t>(d.revertDone, static_cast<int64_t>(statements.size())));
    if (from < statements.size() && statements[from].relative) {
      uncertain = statements[from].sql;
      ++from;
    } else if (from < statements.size()) {
      statements[from].mustMatch = false;
    }
  } else {
    for (const task::Undo& u : d.plan) statements.push_back(fromUndo(u));
    // The statement in doubt was the task's last change, so its undo comes
    // before the recorded ones: a compare-and-set restore of a row the task
    // changed before finds the row as that earlier change left it. It finds
    // its row whether or not the statement took effect.
    if (inDoubt && last->doubt == ledger::InDoubt::Undo) {
      RevertStatement undo = fromUndo(last->ifInDoubt);
      undo.mustMatch = false;
      statements.push_back(std::move(undo));
    }
    for (const ledger::UndoEntry& u : d.undo) statements.push_back(fromUndo(u.undo));
    // A revert of a ledger written before its statements were recorded one
    // by one: its deletes and restores may already have found their rows.
    if (d.revert != ledger::RevertState::None)
      for (auto& s : statements) s.mustMatch = false;
    if (!journal.reverting(toUndo(statements)))
      return {fmt::format("{}; the task ledger could not record the undo's start; nothing was undone", kStopped), true};
  }

  RevertReport report;
  Error e = makeRevert(**db, statements, from, &report);
  (*db)->close();
  if (e.failed()) {
    // A statement that found no row will find none later; any other failure
    // is the database's (locked, gone) and the undo is tried again.
    if (!e.find<NoRowMatched>()) return {fmt::format("database unavailable: {}", e.text()), true, /*retry=*/true};
    r.message = fmt::format("{}; undoing its writes failed: {}", kStopped, e.text());
    r.changed = true;
    return r;
  }
  r.message = fmt::format("{}; at the next start its writes were undone ({} statements, {} rows)", kStopped,
                          statements.size(), report.rows);
  for (const std::string& left : report.leftAlone) {
    r.message += "; " + left;
    r.changed = true;
  }
  if (!uncertain.empty()) {
    r.message += fmt::format("; undo statement {} may have run before the stop and needs a check by hand: {}", from,
                             uncertain);
    r.changed = true;
  }
  if (inDoubt && last->doubt == ledger::InDoubt::Unknown && !safeEitherWay(last->sql, d.plan)) {
    r.message += fmt::format("; statement {} may have taken effect and needs a check by hand: {}", last->seq,
                             last->sql);
    r.changed = true;
  }
  return r;
}

}  // namespace mavrel::computerease
