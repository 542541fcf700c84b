/*
 * Runs the writer's single-value queries, the counter reads and updates, and the committed cost
 * insert against a database, once for each driver in kDrivers. Each of these tests starts with a
 * new CeDatabase, calls the writer through db and the dialect, and uses ce to change or read the
 * tables directly. A lookup gives either a value or an error, whose text is compared literally.
 * The last test needs no database and compares the insert statement as text.
 */
#include "computerease/writer/lookups.h"

#include <gtest/gtest.h>

#include "computerease/writer/constants.h"
#include "computerease/writer/rows.h"
#include "computerease/writer/writer.h"
#include "testing/capture.h"
#include "testing/ce_database.h"

namespace mavrel::computerease {
namespace {

using testing::CeDatabase;

class Lookups : public ::testing::TestWithParam<std::string> {
 protected:
  CeDatabase ce;
  std::shared_ptr<sql::DB> db = ce.open(GetParam());
  sqlb::Dialect d = sqlb::registerDialect(DialectName);
  // Declared last, so nothing logged while the database opens is captured, and the first line a
  // test sees comes from its own calls.
  mavrel::testing::CaptureOutput out;
};

TEST_P(Lookups, SingleValueLookups) {
  EXPECT_EQ(*getVendorName(*db, d, "V100"), "Acme Supply");
  // The number follows the text results said before, which stays its prefix.
  EXPECT_EQ(getVendorName(*db, d, "NOPE").error().text(), "vendor not found in database: NOPE");
  EXPECT_EQ(getVendorName(*db, d, "").error().text(), "vendor not found in database: (no vendor number given)");
  EXPECT_EQ(*getJobNumber(*db, d, "J100"), "J100");
  EXPECT_EQ(getJobNumber(*db, d, "J999").error().text(), "given job not found in database");
  EXPECT_TRUE(validateLocation(*db, d, "WH2").ok());
  EXPECT_EQ(validateLocation(*db, d, "wh9").text(), "selected location not found in ComputerEase");
  EXPECT_EQ(*getDefaultPrimaryLocation(*db, d), "MAIN");
  EXPECT_EQ(*getCostTypeId(*db, d, "M"), 2);
  EXPECT_EQ(getCostTypeId(*db, d, "Q").error().text(), "cost type not found in database");
  EXPECT_EQ(*getDefaultAccountingPeriod(*db, d), 202405);
  EXPECT_EQ(out.logLines().front(), R"(SELECT "name" FROM "vendor" WHERE ("vennum" = 'V100'))") << "logged before it runs";

  // Empty tables give these lookups their own not-found texts, unlike the counter read, which
  // passes on the plain no-rows error.
  ce.exec("DELETE FROM glinfo; DELETE FROM icinfo;");
  EXPECT_EQ(getDefaultAccountingPeriod(*db, d).error().text(), "default accounting period not found in database");
  EXPECT_EQ(getDefaultPrimaryLocation(*db, d).error().text(), "main location not found in database");
}

TEST_P(Lookups, PrimaryLocation) {
  EXPECT_EQ(*getPrimaryLocation(*db, d, "wh2"), "WH2") << "upper-cased and validated";
  EXPECT_EQ(getPrimaryLocation(*db, d, "nowhere").error().text(), "selected location not found in ComputerEase");
  ce.exec("UPDATE icinfo SET mainlocation = 'lower'");
  EXPECT_EQ(*getPrimaryLocation(*db, d, ""), "lower") << "the main location as stored, not validated";
}

TEST_P(Lookups, CostTypeCodeRequiredWithoutAQuery) {
  auto id = getCostTypeId(*db, d, "");
  EXPECT_EQ(id.error().text(), "cost type code not provided");
  EXPECT_TRUE(out.logLines().empty()) << "no statement";
}

TEST_P(Lookups, NullInALookedUpColumnIsAConversionError) {
  ce.exec("CREATE TABLE v2 AS SELECT * FROM vendor; DROP TABLE vendor;"
          "CREATE TABLE vendor (vennum VARCHAR(10), name VARCHAR(30)); INSERT INTO vendor VALUES ('V1', NULL);");
  // The vendor row exists, so this is not reported as a missing vendor; the NULL name comes back
  // as the scan error.
  auto name = getVendorName(*db, d, "V1");
  ASSERT_FALSE(name);
  EXPECT_EQ(name.error().text(), R"(sql: Scan error on column index 0, name "name": converting NULL to string is unsupported)");
}

TEST_P(Lookups, CounterReadAndUpdate) {
  EXPECT_EQ(*getJcLastUsedValue(*db, d), 1000);
  EXPECT_EQ(*getEcLastUsedValue(*db, d), 1000);
  auto before = out.logLines().size();
  // The flag chooses whether ecunique is written along with jcunique. The number is stored as
  // given: 42 replaces 1000 although it is lower.
  ASSERT_TRUE(updateNextValueUsed(*db, d, false, 42).ok());
  EXPECT_EQ(out.logLines().size(), before) << "the counter update is not logged";
  EXPECT_EQ(ce.scalar("SELECT lastused FROM jcunique"), "42");
  EXPECT_EQ(ce.scalar("SELECT lastused FROM ecunique"), "1000");
  ASSERT_TRUE(updateNextValueUsed(*db, d, true, 43).ok());
  EXPECT_EQ(ce.scalar("SELECT lastused FROM jcunique"), "43");
  EXPECT_EQ(ce.scalar("SELECT lastused FROM ecunique"), "43");

  ce.exec("DROP TABLE ecunique");
  // jcunique is written first, and the failure on ecunique does not undo it, so after an error the
  // two counters can differ.
  Error e = updateNextValueUsed(*db, d, true, 44);
  EXPECT_TRUE(e.failed());
  EXPECT_EQ(ce.scalar("SELECT lastused FROM jcunique"), "44") << "jcunique stays advanced";

  ce.exec("DELETE FROM jcunique");
  auto none = getJcLastUsedValue(*db, d);
  ASSERT_FALSE(none);
  EXPECT_TRUE(sql::isNoRows(none.error()));
  EXPECT_EQ(none.error().text(), "sql: no rows in result set");
}

TEST_P(Lookups, CommittedCostRowRunsAgainstTheSchema) {
  JCDetailArgs a{.date = *parseTimestamp("2024-05-01T13:45:00.000Z"),
                 .poNum = "P100",
                 .jobCode = "J100",
                 .lotSW = POItem,
                 .quantity = 7,
                 .phaseCodeCode = "100",
                 .costCategoryCode = "20",
                 .description = "Copper pipe, type L, 3/4 in, 20 ft",
                 .cost = 12.345,
                 .vendorName = "Acme Supply",
                 .accountingPeriod = 202405,
                 .nextValueUsed = 1001,
                 .costTypeId = 2,
                 .reportType = DefaultCommittedReportType};
  auto text = getInsertJCDetailSQL(d, a);
  ASSERT_TRUE(text) << text.error().text();
  // Running the text shows that its columns exist in the schema, which comparing strings cannot.
  ASSERT_TRUE(db->exec(*text));
  auto rows = ce.rows("SELECT catnum, cost, date, dateposted, des1, glperiod, invnum, jcunique, jobnum, phasenum, ponum, "
                      "quantity, subtype, type, who FROM jcdetail");
  ASSERT_EQ(rows.size(), 1u);
  // The cost 12.345 is rounded to 12.35, the 34 characters of the description are cut to 30, and
  // the time of day is dropped from both dates. Near the end, the cost type id 2 is stored as
  // subtype and the report type 20 as type.
  EXPECT_EQ(rows[0], (std::vector<std::string>{"20", "12.35", "2024-05-01", "2024-05-01", "Copper pipe, type L, 3/4 in, 2",
                                                "202405", "", "1001", "J100", "100", "P100", "7.0", "2", "20",
                                                "Acme Supply"}));
}

INSTANTIATE_TEST_SUITE_P(Drivers, Lookups, ::testing::ValuesIn(testing::kDrivers));

TEST(CommittedCostRow, Text) {
  const sqlb::Dialect d(DialectName);
  // The inputs sit at the edges: 31 characters lose one, 12.344999 lies just below the half and
  // rounds down to 12.34, and the quote in it's is doubled.
  JCDetailArgs a{.date = *parseTimestamp("2024-05-01T00:00:00.000Z"), .poNum = "P1", .jobCode = "J1", .lotSW = POLotGroup,
                 .quantity = 7, .phaseCodeCode = "P", .costCategoryCode = "C", .description = std::string(31, 'd'),
                 .cost = 12.344999, .vendorName = "it's", .accountingPeriod = 202405, .nextValueUsed = 5,
                 .costTypeId = 2, .reportType = DefaultCommittedToBillReportType};
  EXPECT_EQ(*getInsertJCDetailSQL(d, a),
            "INSERT INTO \"jcdetail\" (\"catnum\", \"cost\", \"date\", \"dateposted\", \"des1\", \"glperiod\", \"invnum\", "
            "\"jcunique\", \"jobnum\", \"phasenum\", \"ponum\", \"quantity\", \"subtype\", \"type\", \"who\") VALUES ('C', "
            "12.34, {d '2024-05-01'}, {d '2024-05-01'}, '" + std::string(30, 'd') +
                "', 202405, '', 5, 'J1', 'P', 'P1', 1, 2, 22, 'it''s')")
      << "a lot group writes quantity 1";
  for (int8_t sw : {int8_t(POItem), int8_t(POLotItem)}) {
    a.lotSW = sw;
    // The searched piece spans ponum, quantity, subtype and type, so it matches only if the
    // quantity 7 is written as given.
    EXPECT_NE(getInsertJCDetailSQL(d, a)->find("'P1', 7, 2, 22"), std::string::npos);
  }
  // A cost of this size gives an error instead of a statement, so a caller has to check the result
  // before using the text.
  a.cost = 1000000000;
  EXPECT_EQ(getInsertJCDetailSQL(d, a).error().text(), "unable to calculate roundedCost for jcdetail");
}

}  // namespace
}  // namespace mavrel::computerease
