/*
 * Maps an integration's name to the functions that run its queries and inserts, and to those that
 * judge whether an insert changed data and describe one that was interrupted. Small adapters give
 * the shared SQL functions and the Sage entry the signature the table expects. Callers reach the
 * entries through integrationNamed, whose reference stays valid for the life of the process.
 */
#include "service/integrations.h"

#include <fmt/format.h>

#include <array>

#include "computerease/entry/document_number.h"
#include "computerease/entry/entry.h"
#include "computerease/entry/recovery.h"
#include "quickbooks/quickbooks.h"
#include "sage/sage.h"
#include "task/sql_tasks.h"

namespace mavrel::service {
namespace {

task::Result genericQuery(const task::Runtime& rt, const task::Task& t) { return task::query(rt, t); }
task::Result genericInsert(const task::Runtime& rt, const task::Task& t) { return task::insert(rt, t); }
// ComputerEase keeps its texts in Windows-1252.
task::Result computerEaseQuery(const task::Runtime& rt, const task::Task& t) {
  return task::query(rt, t, task::SerializerConfig{.ConvertFromWindows1252 = true});
}
task::Result sageInsert(const task::Runtime&, const task::Task& t) { return sage::RunInsert(t); }

// A writer undoes what it wrote when it fails, so only a success or an
// incomplete undo leaves data changed.
bool writerChanged(bool success, bool leftChanges) { return success || leftChanges; }
// A hand-off that failed was refused before it reached the other program.
bool handOffChanged(bool success, bool) { return success; }
// A batch of commands can fail half-way.
bool commandsChanged(bool, bool) { return true; }

// Neither argument is examined: the text reports a possible hand-off, not a confirmed one.
ledger::Recovered handOffUndone(const task::Runtime&, const ledger::TaskDetail&) {
  return {fmt::format("{}; the hand-off may have happened", ledger::kStopped), true};
}
ledger::Recovered commandsUndone(const task::Runtime&, const ledger::TaskDetail&) {
  return {fmt::format("{}; its commands may have run in part", ledger::kStopped), true};
}

const Integration kGeneric{.name = "",
                           .query = genericQuery,
                           .insert = genericInsert,
                           .insertMayHaveChanged = commandsChanged,
                           .undoInsert = commandsUndone};

// The row count is part of the type, so a fourth row needs the 3 raised too. Initializers must
// follow the order in which Integration declares its fields. Sage names a hand-off for inserts
// alone, because its queries run through the generic SQL path.
const std::array<Integration, 3> kIntegrations{{
    {.name = "computerEaseDirect",
     .query = computerEaseQuery,
     .insert = computerease::RunInsertTask,
     .insertMayHaveChanged = writerChanged,
     .undoInsert = computerease::undoInterrupted,
     .documentNumber = computerease::documentNumberOf},
    {.name = "quickbooksDesktop",
     .query = quickbooks::Query,
     .insert = quickbooks::RunInsert,
     .queryHandOff = "QuickBooks Desktop",
     .insertHandOff = "QuickBooks Desktop",
     .insertMayHaveChanged = handOffChanged,
     .undoInsert = handOffUndone},
    {.name = "sage300CREDirect",
     .query = genericQuery,
     .insert = sageInsert,
     .insertHandOff = "Sage 300 CRE",
     .insertMayHaveChanged = handOffChanged,
     .undoInsert = handOffUndone},
}};

}  // namespace

// The match is exact, letter case included: "sage300CREDirect" finds its row, while
// "Sage300CREDirect" or an empty name gets the generic entry.
const Integration& integrationNamed(std::string_view name) {
  for (const Integration& i : kIntegrations)
    if (i.name == name) return i;
  return kGeneric;
}

}  // namespace mavrel::service
