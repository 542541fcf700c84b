// Undos in doubt read before the statement: each is run after the statement
// took effect and after it did not, and must leave the table as before the
// statement either way, never touching a row the statement did not write.
#include "computerease/writer/undo_in_doubt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "computerease/writer/constants.h"
#include "task/journal.h"
#include "testing/capture.h"
#include "testing/ce_database.h"

namespace mavrel::computerease {
namespace {

using testing::CeDatabase;

// What the session hands the ledger with each statement.
struct InDoubtJournal : task::Journal {
  bool recording() const override { return true; }
  bool statement(std::string_view, const task::Undo* ifInDoubt) override {
    given = ifInDoubt ? std::optional<task::Undo>(*ifInDoubt) : std::nullopt;
    return true;
  }
  std::optional<task::Undo> given;
};

class UndoInDoubt : public ::testing::TestWithParam<std::string> {
 public:
  std::string count(const std::string& where) const {
    return ce.scalar("SELECT COUNT(*) FROM jcdetail WHERE " + where);
  }

  CeDatabase ce;
  std::shared_ptr<sql::DB> db = ce.open(GetParam());
  sqlb::Dialect d = sqlb::registerDialect(DialectName);
  Task task;
  CEDChangeOrder co{{d, *db, task}};
  InDoubtJournal journal;
  task::ScopedJournal scope{journal};
};

const sqlb::Record kCostRow = {{"jobnum", "J1"}, {"ponum", "P1"}, {"type", 20}, {"cost", 12.5}, {"des1", "pipe"}};

TEST_P(UndoInDoubt, DeletesOnlyTheInsertedRowPastTheMark) {
  struct Case {
    const char* name;
    bool inserted;         // the statement took effect
    const char* laterRow;  // written by another program after the mark ("" none)
    const char* kept;      // rows of P1 left after the undo
  } cases[] = {
      {"the insert took effect", true, "", "1"},
      {"the insert did not take effect", false, "", "1"},
      {"another value past the mark stays", true, "('J1', 'P1', 20, 99, 'pipe')", "2"},
      {"two rows past the mark with the values: none deleted", true, "('J1', 'P1', 20, 12.5, 'pipe')", "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ce.exec("DELETE FROM jcdetail;");
    // The same values before the mark: a row the task did not write.
    ce.exec("INSERT INTO jcdetail (jobnum, ponum, type, cost, des1) VALUES ('J1', 'P1', 20, 12.5, 'pipe');");
    const std::string earlier = ce.scalar("SELECT MAX(serialnum) FROM jcdetail");
    WriterSession s(co);
    mavrel::testing::CaptureOutput out;
    ASSERT_TRUE(deleteNewRowIfInDoubt(s, "jcdetail", "serialnum", kCostRow, "unable to revert co insert:").ok());
    EXPECT_EQ(out.logLines(), std::vector<std::string>{R"(SELECT COALESCE(MAX("serialnum"), 0) AS "Highest" FROM "jcdetail")"});
    if (*c.laterRow) ce.exec(std::string("INSERT INTO jcdetail (jobnum, ponum, type, cost, des1) VALUES ") + c.laterRow + ";");
    if (c.inserted) {
      ASSERT_TRUE(s.run("jcdetail", d.insertInto("jcdetail").values(kCostRow).toSQL()).ok());
    } else {
      ASSERT_TRUE(s.runCounted(d.insertInto("nosuchtable").values(kCostRow).toSQL()).error().failed());
    }
    ASSERT_TRUE(journal.given.has_value());
    EXPECT_EQ(journal.given->failurePrefix, "unable to revert co insert:");
    ASSERT_TRUE(db->exec(journal.given->sql));
    EXPECT_EQ(count("ponum = 'P1'"), c.kept);
    EXPECT_EQ(count("serialnum = " + earlier), "1") << "the row before the mark is never reached";
  }
}

TEST(UndoInDoubtText, NamesTheMarkEveryValueAndAtMostOneRow) {
  const sqlb::Dialect d(DialectName);
  auto undo = newRowDelete(d, {"icpohist", "_tempid", 7}, {{"_tempid", 3}, {"ponum", "P1"}, {"amount", 5.25}},
                           "unable to revert co insert:");
  ASSERT_TRUE(undo);
  EXPECT_EQ(undo->sql,
            R"(DELETE FROM "icpohist" WHERE ((("_tempid" > 7) AND (("amount" = 5.25) AND ("ponum" = 'P1'))) AND )"
            R"(((SELECT COUNT(*) FROM "icpohist" WHERE (("_tempid" > 7) AND (("amount" = 5.25) AND ("ponum" = 'P1')))) = 1)))");
  EXPECT_TRUE(undo->mustMatch);
}

// The restores of an updated row, as the ledger runs them after a stop: the
// one in doubt first, then the one recorded for the row's earlier updates.
// Either order of events leaves the row as before the task; a row another
// program changed after the stop is left alone and reported; run twice, they
// change nothing more.
TEST_P(UndoInDoubt, CompareAndSetRestoresPutBackOnlyWhatTheTaskWrote) {
  const RowChange change{"icpodist",
                         {{"outstanding", sqlb::lit("outstanding - ?", 4)}, {"received", sqlb::lit("received + ?", 4)}},
                         sqlb::eq("ponum", "P1")};
  struct Case {
    const char* name;
    const char* rows;   // icpodist rows (ponum, itemid, outstanding, received)
    int earlier;        // updates of the row that took effect before the one in doubt
    bool ran;           // the update in doubt took effect
    const char* other;  // another program's change after the stop ("" none)
    const char* given;  // the undo in doubt: "restore", "covered" or "none"
    size_t leftAlone;   // restores that found the row changed by someone else
  } cases[] = {
      {"one row, the update took effect", "('P1', 1, 10, 0)", 0, true, "", "restore", 0},
      {"one row, the update did not take effect", "('P1', 1, 10, 0)", 0, false, "", "restore", 0},
      {"the row's second update took effect", "('P1', 1, 10, 0)", 1, true, "", "restore", 0},
      {"the row's second update did not take effect", "('P1', 1, 10, 0)", 1, false, "", "restore", 0},
      {"the row's third update took effect", "('P1', 1, 10.1, 0.2)", 2, true, "", "restore", 0},
      {"rows with the same values", "('P1', 1, 10, 0), ('P1', 2, 10, 0)", 0, true, "", "restore", 0},
      {"a receipt booked after the stop stays", "('P1', 1, 10, 0)", 0, true, "received = received + 3", "restore", 1},
      {"a receipt booked after the stop stays, earlier updates too", "('P1', 1, 10, 0)", 1, true,
       "received = received + 3", "restore", 2},
      {"no row: nothing to undo", "('P2', 1, 10, 0)", 0, true, "", "covered", 0},
      {"rows that differ cannot be put back by one update", "('P1', 1, 10, 0), ('P1', 2, 7, 3)", 0, true, "", "none",
       0},
  };
  const auto update = updateOf(d, change);
  ASSERT_TRUE(update);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ce.exec("DELETE FROM icpodist;");
    ce.exec(std::string("INSERT INTO icpodist (ponum, itemid, outstanding, received) VALUES ") + c.rows + ";");
    const auto before = ce.rows("SELECT itemid, outstanding, received FROM icpodist ORDER BY itemid");
    WriterSession s(co);
    RowRestores restores;
    const RevertStatement inverse{"UPDATE icpodist SET outstanding = outstanding + 4, received = received - 4",
                                  "unable to revert icpo query:", true, true};
    for (int i = 0; i < c.earlier; ++i) {
      ASSERT_TRUE(restores.before(s, change, "unable to revert icpo query:").ok());
      ASSERT_TRUE(s.runCounted(update));
      restores.after(s, inverse);
    }
    EXPECT_LE(s.recordedReverts().size(), 1u) << "one restore for the row";
    journal.given.reset();
    ASSERT_TRUE(restores.before(s, change, "unable to revert icpo query:").ok());
    if (c.ran) {
      ASSERT_TRUE(s.runCounted(update));
    } else {
      ASSERT_TRUE(s.runCounted(std::string("UPDATE nosuchtable SET x = 1")).error().failed());
    }
    const std::string given = !journal.given ? "none" : journal.given->sql.empty() ? "covered" : "restore";
    EXPECT_EQ(given, c.given);
    if (given != "restore") continue;
    EXPECT_TRUE(journal.given->checked);
    if (*c.other) ce.exec(std::string("UPDATE icpodist SET ") + c.other + ";");
    const auto stopped = ce.rows("SELECT itemid, outstanding, received FROM icpodist ORDER BY itemid");

    std::vector<RevertStatement> undo = {fromUndo(*journal.given)};
    for (const RevertStatement& r : s.recordedReverts()) undo.push_back(r);
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      RevertReport report;
      ASSERT_TRUE(makeRevert(*db, undo, 0, &report).ok());
      EXPECT_EQ(report.leftAlone.size(), c.leftAlone);
      EXPECT_EQ(ce.rows("SELECT itemid, outstanding, received FROM icpodist ORDER BY itemid"),
                c.leftAlone ? stopped : before);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, UndoInDoubt, ::testing::ValuesIn(testing::kDrivers),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace mavrel::computerease
