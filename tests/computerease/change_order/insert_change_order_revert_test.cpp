// The revert list of a change order: a failure forced at each of its
// statements undoes every change made before it, first change first; a revert
// statement that fails or finds nothing stops the revert and is reported.
#include <algorithm>

#include "computerease/change_order/insert_change_order_orders.h"

namespace mavrel::computerease::testing {
namespace {

using COWriterRevert = COWriterTest;

// What each driver reports for a statement refused by a trigger.
std::string forcedFailure(const std::string& driver) {
  // The ODBC driver puts its own prefix and an error code around the trigger's text, while any
  // other driver is expected to pass the text on bare. A full message can therefore only be
  // compared once the driver is known.
  return driver == "odbc" ? "SQLExecDirect: {HY000} [SQLite]forced failure (19)" : "forced failure";
}

// The deletes and restores of the sample change order's revert list, in the
// order they run (the PO's own rows have serial numbers 1 to 4).
const std::vector<std::string> kLine3Reverts = {
    R"(DELETE FROM "icpoitem" WHERE (("itemid" = 3) AND ("ponum" = 'PO-100')))",
    R"(DELETE FROM "icpodist" WHERE (("itemid" = 3) AND ("ponum" = 'PO-100')))",
    R"(DELETE FROM "jcdetail" WHERE (("jcunique" = 1003) AND ("ponum" = 'PO-100') AND ("serialnum" = 5) AND ("type" = 20)))",
    R"(DELETE FROM "jcdetail" WHERE (("jcunique" = 1003) AND ("ponum" = 'PO-100') AND ("serialnum" = 6) AND ("type" = 22)))",
};
const std::vector<std::string> kLine4Reverts = {
    R"(DELETE FROM "icpoitem" WHERE (("itemid" = 4) AND ("ponum" = 'PO-100')))",
    R"(DELETE FROM "icpodist" WHERE (("itemid" = 4) AND ("ponum" = 'PO-100')))",
    R"(DELETE FROM "jcdetail" WHERE (("jcunique" = 1004) AND ("ponum" = 'PO-100') AND ("serialnum" = 7) AND ("type" = 20)))",
    R"(DELETE FROM "jcdetail" WHERE (("jcunique" = 1004) AND ("ponum" = 'PO-100') AND ("serialnum" = 8) AND ("type" = 22)))",
};
const std::vector<std::string> kLine2Reverts = {
    R"(UPDATE "icpoitem" SET "outstanding"=40,"receiveprice"=2.5,"unitprice"=2.5 WHERE (("itemid" = 2) AND ("ponum" = 'PO-100')))",
    R"(UPDATE "icpodist" SET "outstanding"=40,"outstandingtax"=7.5 WHERE (("itemid" = 2) AND ("ponum" = 'PO-100')))",
    R"(UPDATE "jcdetail" SET "cost"=107.5,"quantity"=40 WHERE (("jcunique" = 1002) AND ("serialnum" = 3) AND ("type" = 20)))",
    R"(DELETE FROM "jcdetail" WHERE (("jcunique" = 1002) AND ("ponum" = 'PO-100') AND ("serialnum" = 9) AND ("type" = 22)))",
};
// The header is updated after all the lines, so its restore comes after theirs in the list.
const std::string kHeaderRevert =
    R"(UPDATE "icpo" SET "complexdistsw"=0,"outstandingtax"=22.5,"total"=322.5,"totaltax"=22.5 WHERE ("ponum" = 'PO-100'))";

// Lets a case give its expected reverts as whole lines followed by the first few statements of the
// line that failed.
std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The log lines from the first revert statement on.
std::vector<std::string> revertLines(const std::vector<std::string>& log, size_t writes) {
  // The count is capped at the number of writes, so a log shorter than expected gives an empty
  // list and a failed comparison instead of an iterator past the end.
  std::vector<std::string> w = writesIn(log);
  return std::vector<std::string>(w.begin() + std::min(writes, w.size()), w.end());
}

TEST_P(COWriterRevert, AFailureAtEachStatementUndoesEverythingBeforeIt) {
  struct Case {
    const char* name;
    const char* op;
    const char* table;
    // Picks one statement among several on the same table. The values are ones no revert writes
    // back: outstanding = 60 is refused, while the restore to 40 would pass.
    const char* when;
    std::string message;  // followed by the driver's error unless `bare`
    bool bare;
    // A line's rows go in before its counters move, and jcunique moves before ecunique. Refusing
    // 1003 in jcunique leaves 1002, but refusing 1003 in ecunique leaves jcunique at 1003.
    const char* counter;  // the job-cost counter keeps what it was advanced to
    // The refused statement has no entry here, because it changed nothing that needs undoing.
    std::vector<std::string> reverts;
  } cases[] = {
      {"line 3 PO line", "INSERT", "icpoitem", "NEW.itemid = 3", "icpoitemInsert failed:", false, "1002", {}},
      {"line 3 distribution", "INSERT", "icpodist", "NEW.itemid = 3", "icpodistInsert failed:", false, "1002",
       {kLine3Reverts[0]}},
      {"line 3 committed cost", "INSERT", "jcdetail", "NEW.jcunique = 1003 AND NEW.type = 20",
       "jcdetailCommittedInsert failed:", false, "1002", {kLine3Reverts[0], kLine3Reverts[1]}},
      {"line 3 committed-to-bill cost", "INSERT", "jcdetail", "NEW.jcunique = 1003 AND NEW.type = 22",
       "jcdetailCommittedToBillInsert failed:", false, "1002",
       {kLine3Reverts[0], kLine3Reverts[1], kLine3Reverts[2]}},
      {"line 3 counter", "UPDATE", "jcunique", "NEW.lastused = 1003", "Unable to increment jcunique", true, "1002",
       kLine3Reverts},
      {"line 3 equipment counter", "UPDATE", "ecunique", "NEW.lastused = 1003", "Unable to increment jcunique", true,
       "1003", kLine3Reverts},
      {"line 4 PO line", "INSERT", "icpoitem", "NEW.itemid = 4", "icpoitemInsert failed:", false, "1003",
       kLine3Reverts},
      {"line 4 distribution", "INSERT", "icpodist", "NEW.itemid = 4", "icpodistInsert failed:", false, "1003",
       concat({kLine3Reverts, {kLine4Reverts[0]}})},
      {"line 4 committed cost", "INSERT", "jcdetail", "NEW.jcunique = 1004 AND NEW.type = 20",
       "jcdetailCommittedInsert failed:", false, "1003", concat({kLine3Reverts, {kLine4Reverts[0], kLine4Reverts[1]}})},
      {"line 4 committed-to-bill cost", "INSERT", "jcdetail", "NEW.jcunique = 1004 AND NEW.type = 22",
       "jcdetailCommittedToBillInsert failed:", false, "1003",
       concat({kLine3Reverts, {kLine4Reverts[0], kLine4Reverts[1], kLine4Reverts[2]}})},
      {"line 4 counter", "UPDATE", "jcunique", "NEW.lastused = 1004", "Unable to increment jcunique", true, "1003",
       concat({kLine3Reverts, kLine4Reverts})},
      {"line 2 PO line", "UPDATE", "icpoitem", "NEW.outstanding = 60", "updateIcPOItemSQL failed:", false, "1004",
       concat({kLine3Reverts, kLine4Reverts})},
      {"line 2 distribution", "UPDATE", "icpodist", "NEW.outstanding = 60", "updateIcPODistSQL failed:", false, "1004",
       concat({kLine3Reverts, kLine4Reverts, {kLine2Reverts[0]}})},
      {"line 2 committed cost", "UPDATE", "jcdetail", "NEW.cost = 159", "updateCommittedReportJCDetailSQL failed:",
       false, "1004", concat({kLine3Reverts, kLine4Reverts, {kLine2Reverts[0], kLine2Reverts[1]}})},
      {"line 2 committed-to-bill difference", "INSERT", "jcdetail", "NEW.jcunique = 1002",
       "jcdetailCommittedToBillInsertSQL insert failed: ", false, "1004",
       concat({kLine3Reverts, kLine4Reverts, {kLine2Reverts[0], kLine2Reverts[1], kLine2Reverts[2]}})},
      {"header", "UPDATE", "icpo", "NEW.total > 400", "updateIcPOSQL failed:", false, "1004",
       concat({kLine3Reverts, kLine4Reverts, kLine2Reverts})},
      {"history", "INSERT", "icpohist", "", "insertIcPOHist failed:", false, "1004",
       concat({kLine3Reverts, kLine4Reverts, kLine2Reverts, {kHeaderRevert}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The order is rebuilt before the failure is armed and the capture begins, so the purchase
    // order's own writes neither hit the trigger nor count in this case's log.
    resetOrder();
    const CeDatabase::Snapshot before = state();
    ce.forceFailure(c.op, c.table, c.when);
    mavrel::testing::CaptureOutput caseOut;

    const std::string message = c.bare ? c.message : c.message + forcedFailure(GetParam());
    EXPECT_EQ(write(), (Result{"task-co-1", "FAILED", "", "", message, ""}));
    // The statement that failed is the last write before the reverts.
    const std::vector<std::string> writes = writesIn(caseOut.logLines());
    // With two expected reverts, the last two writes must be exactly those. Should there be fewer
    // writes than reverts, the unsigned difference wraps to a huge number, which revertLines caps,
    // so the check fails cleanly.
    const size_t forward = writes.size() - c.reverts.size();
    EXPECT_EQ(revertLines(caseOut.logLines(), forward), c.reverts);
    ce.clearForcedFailures();
    EXPECT_EQ(state(), before);
    // state() leaves the counters out, so they need this check of their own.
    EXPECT_EQ(counter(), c.counter) << "the counter is never turned back";
  }
}

// A revert statement that fails stops the revert: later changes stay.
TEST_P(COWriterRevert, AFailingRevertStatementStopsTheRevert) {
  ce.forceFailure("INSERT", "icpohist");
  ce.forceFailure("DELETE", "icpodist", "", "icpodist is locked");

  const std::string locked = GetParam() == "odbc" ? "SQLExecDirect: {HY000} [SQLite]icpodist is locked (19)" : "icpodist is locked";
  // The error of the revert takes the place of the one that set it off: the message names the
  // locked table and not the history insert.
  EXPECT_EQ(write(), (Result{"task-co-1", "FAILED", "", "", "Unable to revert:unable to revert co insert:" + locked, ""}));
  const std::vector<std::string> writes = writesIn(out.logLines());
  // Stops the test before end() - 2 could reach in front of the first write.
  ASSERT_GE(writes.size(), 2u);
  // The refused delete is logged as well, and no statement may follow it.
  EXPECT_EQ(std::vector<std::string>(writes.end() - 2, writes.end()),
            (std::vector<std::string>{kLine3Reverts[0], kLine3Reverts[1]}));
  EXPECT_EQ(ce.rows("SELECT itemid FROM icpoitem ORDER BY itemid"), (Rows{{"1"}, {"2"}, {"4"}}));
  EXPECT_EQ(ce.rows("SELECT itemid FROM icpodist ORDER BY itemid"), (Rows{{"1"}, {"2"}, {"3"}, {"4"}}));
  EXPECT_EQ(ce.scalar("SELECT outstanding FROM icpoitem WHERE itemid = 2"), "60.0");
  EXPECT_EQ(ce.scalar("SELECT total FROM icpo"), "403.525");
}

// A revert that finds nothing to delete has not undone the change (here
// another program removed the added line meanwhile): that is a revert failure.
TEST_P(COWriterRevert, ARevertDeleteThatMatchesNoRowIsARevertFailure) {
  ce.exec("CREATE TRIGGER someone_else AFTER INSERT ON jcdetail WHEN NEW.jcunique = 1003 AND NEW.type = 22 "
          "BEGIN DELETE FROM icpoitem WHERE itemid = 3; END;");
  ce.forceFailure("INSERT", "icpohist");

  EXPECT_EQ(write(), (Result{"task-co-1", "FAILED", "", "",
                             "Unable to revert:unable to revert co insert:no row matched " + kLine3Reverts[0], ""}));
  EXPECT_EQ(writesIn(out.logLines()).back(), kLine3Reverts[0]) << "the revert stops there";
  // Distribution row 3 is still there, although its delete was next in the list.
  EXPECT_EQ(ce.rows("SELECT itemid FROM icpodist ORDER BY itemid"), (Rows{{"1"}, {"2"}, {"3"}, {"4"}}));
}

// The history row cannot be found again to build its delete (here another
// program rewrote it): everything else is undone, the history row stays.
TEST_P(COWriterRevert, AHistoryRowThatCannotBeFoundAgainStays) {
  CeDatabase::Snapshot before = state();
  ce.exec("CREATE TRIGGER someone_else AFTER INSERT ON icpohist "
          "BEGIN UPDATE icpohist SET des = 'rewritten' WHERE _tempid = NEW._tempid; END;");

  // No failure is forced here. The history insert succeeds, and it is building the delete for it
  // that makes the change order fail and revert.
  EXPECT_EQ(write(), (Result{"task-co-1", "FAILED", "", "",
                             "Generate ichistory revert query failed:error fetching most recent icpohist entry", ""}));
  const auto log = out.logLines();
  EXPECT_NE(std::find(log.begin(), log.end(), "revertIcPOHist failed:error fetching most recent icpohist entry"),
            log.end());
  EXPECT_EQ(revertLines(log, writesIn(log).size() - 13),
            concat({kLine3Reverts, kLine4Reverts, kLine2Reverts, {kHeaderRevert}}));
  ce.exec("DROP TRIGGER someone_else;");
  CeDatabase::Snapshot after = state();
  // One row from the purchase order and one from the change order. The size is asserted first
  // because the next check indexes the second row.
  ASSERT_EQ(after["icpohist"].size(), 2u);
  EXPECT_EQ(after["icpohist"][1][4], "rewritten");
  // With the leftover history row taken off, all other tables must match the state before the
  // change order.
  after["icpohist"].pop_back();
  EXPECT_EQ(after, before);
}

// The driver name doubles as the test name's suffix, where googletest accepts only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Drivers, COWriterRevert, ::testing::ValuesIn(kDrivers),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace mavrel::computerease::testing
