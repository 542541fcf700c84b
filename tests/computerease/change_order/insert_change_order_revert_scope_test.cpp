// The committed-cost update of a modified line matches its row by job-cost
// number and type, and its revert restores one row: a line whose number
// carries several committed rows is refused. So is a change order whose
// "invoice already linked" check cannot run.
#include <functional>

#include "computerease/change_order/insert_change_order_orders.h"

namespace mavrel::computerease::testing {
namespace {

using CORevertScope = COWriterTest;

const char* kValidation = "mavrel validation failed for change order insert: ";

TEST_P(CORevertScope, Table) {
  struct Case {
    const char* name;
    std::function<void(Task&)> tweak;
    const char* seed;          // run on the company after PO-100 was written
    std::string message;       // the refusal starts with this; empty: the change order is applied
    bool beforeAnyWrite = true;
  } cases[] = {
      // Another order's committed row under line 2's job-cost number 1002.
      {"two committed cost rows for one modified line", [](Task&) {},
       "INSERT INTO jcdetail (jobnum, ponum, type, jcunique, cost, quantity, who) VALUES "
       "('J200', 'PO-099', 20, 1002, 50, 5, 'Builders Depot');",
       std::string(kValidation) +
           "Line 2 has 2 committed cost rows in jcdetail (jcunique 1002). Change orders can only update a line whose "
           "committed cost is exactly one row."},
      {"committed cost that cannot be counted", [](Task&) {}, "ALTER TABLE jcdetail RENAME TO jcdetail_moved;",
       std::string(kValidation) + "Unable to check the committed cost of line 2:"},
      {"invoice check that cannot run", [](Task&) {}, "ALTER TABLE apvoucher RENAME TO apvoucher_moved;",
       std::string(kValidation) + "Unable to check for an invoice linked to this Purchase Order:"},
      // The counter set back: added line 3 takes 1002, line 2's number, before
      // line 2 is changed. The added rows are deleted again.
      {"a committed row added under the modified line's number", [](Task&) {},
       "UPDATE jcunique SET lastused = 1001; UPDATE ecunique SET lastused = 1001;",
       "Line 2 has 2 committed cost rows in jcdetail (jcunique 1002). Change orders can only update a line whose "
       "committed cost is exactly one row.",
       false},
      {"a line that changes no cost ignores its shared number",
       [](Task& t) {
         t.Data.ChangeOrder->ModifiedItems = {lineChange(2)};
         t.Data.ChangeOrder->ModifiedItems[0].Description = "Elbow fitting, 90 degrees";
       },
       "INSERT INTO jcdetail (jobnum, ponum, type, jcunique, cost, quantity, who) VALUES "
       "('J200', 'PO-099', 20, 1002, 50, 5, 'Builders Depot');",
       ""},
      {"the sample change order", [](Task&) {},
       "INSERT INTO jcdetail (jobnum, ponum, type, jcunique, cost, quantity, who) VALUES "
       "('J200', 'PO-099', 20, 1009, 50, 5, 'Builders Depot');",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetOrder();
    ce.exec(c.seed);
    const auto before = exactSnapshot(ce);
    const auto beforeButCounters = exactSnapshot(ce, {"jcunique", "ecunique", "sqlite_sequence"});
    task = sampleChangeOrderTask();
    c.tweak(task);
    if (c.message.empty()) {
      // A positive case fails last first: the revert still undoes everything it did.
      ce.forceFailure("INSERT", "icpohist", "NEW.ponum = 'PO-100'");
      mavrel::testing::CaptureOutput failing;
      EXPECT_TRUE(startsWith(write().ErrorMessage, "insertIcPOHist failed:"));
      ce.clearForcedFailures();
      EXPECT_EQ(exactSnapshot(ce, {"jcunique", "ecunique", "sqlite_sequence"}), beforeButCounters);
      mavrel::testing::CaptureOutput log;
      EXPECT_EQ(write(), (Result{"task-co-1", "SUCCESS", "", "", "", ""}));
      continue;
    }
    mavrel::testing::CaptureOutput log;
    Result r = write();
    EXPECT_EQ(r.Result, "FAILED");
    EXPECT_TRUE(startsWith(r.ErrorMessage, c.message)) << r.ErrorMessage;
    if (c.beforeAnyWrite) {
      EXPECT_EQ(writesIn(log.logLines()), std::vector<std::string>{}) << "refused before any write";
      EXPECT_EQ(exactSnapshot(ce), before) << "the seeded rows are untouched";
    } else {
      EXPECT_TRUE(statementsIn(log.logLines(), R"(UPDATE "jcdetail")").empty()) << "refused before that write";
      EXPECT_EQ(exactSnapshot(ce, {"jcunique", "ecunique", "sqlite_sequence"}), beforeButCounters);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, CORevertScope, ::testing::ValuesIn(kDrivers),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace mavrel::computerease::testing
