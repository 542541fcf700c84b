#pragma once
// Proof, before a writer's first write, that its revert can only remove what
// the task itself wrote.
//
// The purchase order and invoice reverts delete by document keys (a PO
// number; an invoice number with its vendor or PO; a voucher number). Those
// keys are not unique in every table they are deleted from: another
// document's rows can carry the same key (an invoice's job cost under a PO
// number, another vendor of the same name). A writer therefore names each
// table and key its revert deletes by, and refuses the task while any of them
// already matches a row:
//   std::vector<DocumentKey> keys = {{"jcdetail", {{"ponum", poNum}}}, ...};
//   if (Error e = checkRevertScope(db, dialect, keys)) return s.fail(e.text());
// Each check logs its SELECT. A check that cannot run refuses as well.
#include <cstdint>
#include <string>
#include <vector>

#include "computerease/statement/sql_builder.h"
#include "core/expected.h"
#include "sql/db.h"

namespace mavrel::computerease {

// A table and the equalities its revert's DELETE matches rows by.
struct DocumentKey {
  std::string table;
  sqlb::Record key;
};

// How many rows of `table` the condition matches (SELECT COUNT(*), logged).
Expected<int64_t> countRows(sql::DB& db, const sqlb::Dialect& d, const std::string& table, const sqlb::Cond& where);

// None when no key matches a row yet. Otherwise, for the first key that does,
// "<table> already has <n> row(s) where <condition>; nothing was written",
// or "Error while checking <table> where <condition>:<error>" when the count
// fails. Keys are checked in the order given.
Error checkRevertScope(sql::DB& db, const sqlb::Dialect& d, const std::vector<DocumentKey>& keys);

}  // namespace mavrel::computerease
