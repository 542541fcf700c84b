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

TEST_P(UndoInDoubt, RestoresTheValuesFromBeforeTheTasksFirstUpdateOfTheRow) {
  const std::string update =
      R"(UPDATE "icpodist" SET "outstanding"="outstanding" - 4,"received"="received" + 4 WHERE ("ponum" = 'P1'))";
  // The undo recorded after an earlier update took effect; the ledger runs it before the undo in doubt.
  const std::string inverse =
      R"(UPDATE "icpodist" SET "outstanding"="outstanding" + 4,"received"="received" - 4 WHERE ("ponum" = 'P1'))";
  const sqlb::Record key = {{"ponum", "P1"}};
  struct Case {
    const char* name;
    const char* rows;   // icpodist rows (ponum, itemid, outstanding, received)
    int earlier;        // updates of the row that took effect before the one in doubt
    bool ran;           // the update in doubt took effect
    const char* given;  // the undo in doubt: "restore", "covered" or "none"
  } cases[] = {
      {"one row, the update took effect", "('P1', 1, 10, 0)", 0, true, "restore"},
      {"one row, the update did not take effect", "('P1', 1, 10, 0)", 0, false, "restore"},
      {"the row's second update took effect", "('P1', 1, 10, 0)", 1, true, "restore"},
      {"the row's second update did not take effect", "('P1', 1, 10, 0)", 1, false, "restore"},
      {"rows with the same values", "('P1', 1, 10, 0), ('P1', 2, 10, 0)", 0, true, "restore"},
      {"no row: nothing to undo", "('P2', 1, 10, 0)", 0, true, "covered"},
      {"rows that differ cannot be put back by one update", "('P1', 1, 10, 0), ('P1', 2, 7, 3)", 0, true, "none"},
  };
  const std::string read = R"(SELECT "outstanding", "received" FROM "icpodist" WHERE ("ponum" = 'P1'))";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ce.exec("DELETE FROM icpodist;");
    ce.exec(std::string("INSERT INTO icpodist (ponum, itemid, outstanding, received) VALUES ") + c.rows + ";");
    const auto before = ce.rows("SELECT itemid, outstanding, received FROM icpodist ORDER BY itemid");
    WriterSession s(co);
    RestoresInDoubt restores;
    mavrel::testing::CaptureOutput out;
    for (int i = 0; i < c.earlier; ++i) {
      ASSERT_TRUE(
          restores.before(s, "icpodist", {"outstanding", "received"}, key, "unable to revert icpo query:").ok());
      ASSERT_TRUE(s.runCounted(update));
    }
    journal.given.reset();
    ASSERT_TRUE(restores.before(s, "icpodist", {"outstanding", "received"}, key, "unable to revert icpo query:").ok());
    const std::vector<std::string> lines = out.logLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), read);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), read), 1) << "read once, at the first update";
    if (c.ran) {
      ASSERT_TRUE(s.runCounted(update));
    } else {
      ASSERT_TRUE(s.runCounted(std::string("UPDATE nosuchtable SET x = 1")).error().failed());
    }
    const std::string given = !journal.given ? "none" : journal.given->sql.empty() ? "covered" : "restore";
    EXPECT_EQ(given, c.given);
    if (given != "restore") continue;
    for (int i = 0; i < c.earlier; ++i) ASSERT_TRUE(db->exec(inverse));
    ASSERT_TRUE(db->exec(journal.given->sql));
    EXPECT_EQ(ce.rows("SELECT itemid, outstanding, received FROM icpodist ORDER BY itemid"), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, UndoInDoubt, ::testing::ValuesIn(testing::kDrivers),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace mavrel::computerease
