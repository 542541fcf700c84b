/*
 * Runs revertAndFail against a SQLite test database and checks both the rows left behind and the
 * failed Result. The undo statements come from revertDelete or withPrefix, each carrying its SQL
 * and the prefix for its own failure. If they all succeed, the Result reports the original
 * failure; if one fails, its error takes that place.
 */
#include "computerease/writer/revert.h"

#include <gtest/gtest.h>

#include "computerease/writer/constants.h"
#include "testing/capture.h"
#include "testing/ce_database.h"

namespace mavrel::computerease {
namespace {

using testing::CeDatabase;

TEST(Revert, RunsInOrderAndFramesTheFailure) {
  CeDatabase ce;
  auto db = ce.open("sqlite3");
  const sqlb::Dialect d(DialectName);
  ce.exec("INSERT INTO icpohist (ponum, des) VALUES ('P1', 'h'); INSERT INTO icpo (serialnum, ponum) VALUES (1, 'P1');");
  Task task;
  task.Id = "t1";
  std::vector<RevertStatement> steps;
  for (const char* table : {"icpo", "icpohist"}) steps.push_back(*revertDelete(d, table, {{"ponum", "P1"}}));
  EXPECT_EQ(steps[0].sql, R"(DELETE FROM "icpo" WHERE ("ponum" = 'P1'))");
  EXPECT_EQ(steps[0].failurePrefix, "unable to revert icpo query:");

  mavrel::testing::CaptureOutput out;
  Result r = revertAndFail(task, *db, steps, insertFailureMessage("icpodist", "disk full"));
  EXPECT_EQ(r, (Result{"t1", "FAILED", "", "", "Unable to insert icpodist query:disk full", ""}));
  EXPECT_EQ(out.logLines(), (std::vector<std::string>{steps[0].sql, steps[1].sql}));
  // The counts are text, so + joins them: "0" and "0" give "00", which shows both tables empty.
  EXPECT_EQ(ce.scalar("SELECT COUNT(*) FROM icpo") + ce.scalar("SELECT COUNT(*) FROM icpohist"), "00");

  // With no statements to run the message passes through unchanged. The empty table name leaves
  // two spaces before "query".
  EXPECT_EQ(revertAndFail(task, *db, {}, insertFailureMessage("", "Cannot find PO item associated with given Invoice item.")).ErrorMessage,
            "Unable to insert  query:Cannot find PO item associated with given Invoice item.");
  EXPECT_EQ(revertAndFail(task, *db, {}, "Could not find ce po item from modified item").ErrorMessage,
            "Could not find ce po item from modified item");
}

TEST(Revert, FirstFailingStatementStopsIt) {
  CeDatabase ce;
  auto db = ce.open("sqlite3");
  ce.exec("INSERT INTO icpohist (ponum) VALUES ('P1'); INSERT INTO icpo (serialnum, ponum) VALUES (1, 'P1');");
  Task task;
  task.Id = "t2";
  auto steps = withPrefix({R"(DELETE FROM "icpohist" WHERE ("ponum" = 'P1'))", R"(DELETE FROM "nosuchtable")",
                           R"(DELETE FROM "icpo" WHERE ("ponum" = 'P1'))"},
                          "unable to revert co insert:");
  mavrel::testing::CaptureOutput out;
  Result r = revertAndFail(task, *db, steps, "first failure");
  EXPECT_EQ(r.Result, "FAILED");
  EXPECT_EQ(r.ErrorMessage.rfind("Unable to revert:unable to revert co insert:", 0), 0u) << r.ErrorMessage;
  EXPECT_NE(r.ErrorMessage.find("nosuchtable"), std::string::npos) << "the database's text follows";
  // The delete that ran before the failing one stays in effect; it is not rolled back.
  EXPECT_EQ(ce.scalar("SELECT COUNT(*) FROM icpohist"), "0");
  EXPECT_EQ(ce.scalar("SELECT COUNT(*) FROM icpo"), "1") << "statements after the failing one do not run";
  // The failing statement is logged as well: one line for the delete that worked, one for the
  // failure, none for the third.
  EXPECT_EQ(out.logLines().size(), 2u);
}

}  // namespace
}  // namespace mavrel::computerease
