#pragma once
// What every ComputerEase writer works with.
//
// A writer is a plain step list over one task:
//   1. resolve what it needs with the lookups (lookups.h) and value functions
//      (values.h, tax.h); each lookup logs its SELECT;
//   2. build each row's statement with the dialect (sql_builder.h) and run it
//      through its `WriterSession` (writer_session.h), which logs it unless the
//      writer says otherwise and frames a failure with the table's name;
//   3. a failure after the first write runs the writer's revert (revert.h)
//      before the FAILED result goes back; one before it only fails.
// No writer opens a transaction; each statement takes effect on its own.
#include <string>
#include <string_view>

#include "computerease/statement/sql_builder.h"
#include "computerease/writer/payload.h"
#include "core/expected.h"
#include "sql/db.h"

namespace mavrel::computerease {

// The three members every writer record has. `Insert` creates one per task on
// its own stack; the writer owns nothing beyond the call.
struct Writer {
  sqlb::Dialect dialect;
  sql::DB& db;
  const Task& task;
};

struct CEDPurchaseOrder : Writer {};
struct CEDInvoice : Writer {};
struct CEDChangeOrder : Writer {};
struct CEDInventoryAdjustment : Writer {};

}  // namespace mavrel::computerease
