// The writer session: a failed step reverts only what was written, frames
// the failure with its table, and never sends a statement that cannot be right.
#include "computerease/writer/writer_session.h"

#include <gtest/gtest.h>

#include <functional>

#include "computerease/writer/constants.h"
#include "testing/capture.h"
#include "testing/ce_database.h"

namespace mavrel::computerease {
namespace {

using testing::CeDatabase;

// Runs each test once per driver. The row seeded under OTHER belongs to nobody's write, so a
// revert with too wide a condition shows up as its loss.
class Session : public ::testing::TestWithParam<std::string> {
public:  // the case table calls back into the fixture
  Session() {
    task.Id = "t1";
    ce.exec("INSERT INTO icpohist (ponum, des) VALUES ('OTHER', 'keep');");
  }
  // Only builds the statement; nothing reaches the database until a session runs it. A build error
  // travels in the same return value.
  Expected<std::string> history(const std::string& des) {
    return d.insertInto("icpohist").values({{"ponum", "P1"}, {"des", des}}).toSQL();
  }
  std::string ours() const { return ce.scalar("SELECT COUNT(*) FROM icpohist WHERE ponum = 'P1'"); }

  // The order of these members matters: they are initialized from top to bottom, db is opened from
  // ce, and po is built from d, db and task.
  CeDatabase ce;
  std::shared_ptr<sql::DB> db = ce.open(GetParam());
  sqlb::Dialect d = sqlb::registerDialect(DialectName);
  Task task;
  CEDPurchaseOrder po{{d, *db, task}};
};

TEST_P(Session, FailureRevertsOnlyAfterAWrite) {
  // The undo exactly as the log shows it, since the check below looks for a whole matching line.
  const std::string undo = R"(DELETE FROM "icpohist" WHERE ("ponum" = 'P1'))";
  struct Case {
    const char* name;
    int writesBefore;  // successful statements before the failing one
    std::function<Expected<std::string>(Session&)> failing;
    const char* message;  // the failure after the frame starts with this
  } cases[] = {
      {"build fails before any write", 0, [](Session&) -> Expected<std::string> { return Error::msg("bad value"); },
       "bad value"},
      {"run fails before any write", 0, [](Session& t) { return t.history("refused"); }, ""},
      {"build fails after a write", 1, [](Session&) -> Expected<std::string> { return Error::msg("bad value"); },
       "bad value"},
      {"run fails after writes", 2, [](Session& t) { return t.history("refused"); }, ""},
      {"empty statement", 1, [](Session&) -> Expected<std::string> { return std::string(); }, "empty statement"},
  };
  // Makes the database itself refuse the row, so the run cases fail on execution and not while
  // building. Their expected message is empty because only the frame in front of the driver's text
  // is compared.
  ce.forceFailure("INSERT", "icpohist", "NEW.des = 'refused'", "history refused");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new session for each case, because whether anything was written is remembered per session
    // and decides if the plan runs.
    WriterSession s(po);
    s.setRevertPlan([&] { return std::vector<RevertStatement>{*revertDelete(d, "icpohist", {{"ponum", "P1"}})}; });
    mavrel::testing::CaptureOutput out;
    for (int i = 0; i < c.writesBefore; ++i) ASSERT_TRUE(s.run("icpohist", history("ok")).ok());
    EXPECT_EQ(s.wroteAnything(), c.writesBefore > 0);
    Outcome failed = s.run("icpohist", c.failing(*this));
    ASSERT_TRUE(failed.failed());
    EXPECT_EQ(failed.result().Result, "FAILED");
    EXPECT_EQ(failed.result().ErrorMessage.rfind(std::string("Unable to insert icpohist query:") + c.message, 0), 0u)
        << failed.result().ErrorMessage;
    const auto lines = out.logLines();
    const bool reverted = std::find(lines.begin(), lines.end(), undo) != lines.end();
    EXPECT_EQ(reverted, c.writesBefore > 0) << "a delete before the first write could only reach others' rows";
    // Holds in both kinds of case: either nothing was written or the undo removed it. It also
    // leaves the table clean for the next case.
    EXPECT_EQ(ours(), "0");
    EXPECT_EQ(ce.scalar("SELECT COUNT(*) FROM icpohist WHERE ponum = 'OTHER'"), "1");
  }
}

TEST_P(Session, RevertRunsThePlanThenTheRecordedListAndReportsItsOwnFailure) {
  WriterSession s(po, FailureFrame::Bare);
  ASSERT_TRUE(s.run("icpohist", history("a")).ok());
  s.setRevertPlan([&] { return std::vector<RevertStatement>{*revertDelete(d, "icpohist", {{"ponum", "P1"}})}; });
  // This condition matches no row, which makes the second revert step fail after the plan's delete
  // has already succeeded.
  s.addRevert({R"(DELETE FROM "icpohist" WHERE ("ponum" = 'NONE'))", "unable to revert co insert:", true});
  mavrel::testing::CaptureOutput out;
  Outcome failed = s.fail("Could not find ce po item from modified item");
  ASSERT_TRUE(failed.failed());
  // The failure of the revert takes the place of the text given to fail(). It is put together from
  // the general prefix, the label recorded with the statement and the cause.
  EXPECT_EQ(failed.result().ErrorMessage,
            R"(Unable to revert:unable to revert co insert:no row matched DELETE FROM "icpohist" WHERE ("ponum" = 'NONE'))")
      << "a restore that finds nothing did not put things back";
  EXPECT_EQ(out.logLines(), (std::vector<std::string>{R"(DELETE FROM "icpohist" WHERE ("ponum" = 'P1'))",
                                                      R"(DELETE FROM "icpohist" WHERE ("ponum" = 'NONE'))"}));
  // The plan's delete stays in effect even though the step after it failed.
  EXPECT_EQ(ours(), "0");

  // This session has written nothing, so no revert runs, and the bare frame passes the message on
  // without the table name.
  WriterSession bare(po, FailureFrame::Bare);
  EXPECT_EQ(bare.failAt("icpoitem", "driver said no").result().ErrorMessage, "driver said no");
}

TEST_P(Session, CountsChangedRowsAndLogsOnlyWhenAsked) {
  WriterSession s(po);
  mavrel::testing::CaptureOutput out;
  ASSERT_TRUE(s.run("icpohist", history("a"), Logging::Quiet).ok());
  EXPECT_TRUE(out.logLines().empty());
  // The quiet insert above supplies the one row that this update changes; the log then holds the
  // update alone.
  auto changed = s.runCounted(d.update("icpohist").set({{"des", "b"}}).where(sqlb::eq("ponum", "P1")).toSQL());
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, 1);
  EXPECT_EQ(out.logLines(), (std::vector<std::string>{R"(UPDATE "icpohist" SET "des"='b' WHERE ("ponum" = 'P1'))"}));
}

// The errors arise in toSQL(), before a statement exists, so no database is needed here. An update
// without values or a delete without a condition never gets as far as being sent.
TEST(StatementSafety, HarmfulStatementsFailAtBuild) {
  sqlb::Dialect d(DialectName);
  EXPECT_EQ(d.update("icpo").set({}).where(sqlb::eq("ponum", "P1")).toSQL().error().text(),
            "sql: no values to update in icpo");
  EXPECT_EQ(d.deleteFrom("icpo").toSQL().error().text(), "sql: refusing to delete from icpo without a condition");
  // An empty expression adds no condition, so it is refused just like a missing where().
  EXPECT_FALSE(d.deleteFrom("icpo").where(sqlb::ex({})).toSQL());
  EXPECT_TRUE(d.deleteFrom("icpo").where(sqlb::eq("ponum", "")).toSQL()) << "an empty value is still a condition";
}

// The driver name becomes part of the test name, so it may hold only letters, digits and
// underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Drivers, Session, ::testing::ValuesIn(testing::kDrivers),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace mavrel::computerease
