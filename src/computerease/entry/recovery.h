#pragma once
// How a ComputerEase insert interrupted by a stop of the agent is undone at
// the next start, from what the task ledger recorded of it.
//
// It is undone from its recorded undo, exactly as a failure after its last
// recorded statement would have undone it: the writer's deletes by document
// key, then the recorded restores and deletes in order. A statement in doubt
// (recorded, outcome unknown) is undone only when that is safe whether or not
// it took effect: the writer gave an undo for that case (a delete by key, a
// restore of recorded values), or said the undo already recorded covers it, or
// the plan deletes from its table by the document's key. Otherwise the result
// names it for a check by hand.
#include "ledger/recovery.h"
#include "task/runtime.h"

namespace mavrel::computerease {

// The client's database is reached through `rt`, as the task reached it.
ledger::Recovered undoInterrupted(const task::Runtime& rt, const ledger::TaskDetail& detail);

}  // namespace mavrel::computerease
