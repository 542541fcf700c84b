// Row records are read by column name: the order in which a database returns
// the columns does not matter, and a missing column is an error, never a
// shifted value.
#include "computerease/writer/rows.h"

#include <gtest/gtest.h>

#include "computerease/writer/constants.h"
#include "testing/ce_database.h"

namespace mavrel::computerease {
namespace {

using testing::CeDatabase;

// The parameter is the driver name, so each case runs once for every entry in testing::kDrivers.
class RowsByName : public ::testing::TestWithParam<std::string> {
 protected:
  // Without seed rows the tables exist but taxcode is empty, which the expected count of two rows
  // further down relies on. Declared before db, because members are initialised in that order and
  // db is opened from ce.
  CeDatabase ce{CeDatabase::Seed::No};
  std::shared_ptr<sql::DB> db = ce.open(GetParam());
};

TEST_P(RowsByName, ColumnsInAnotherOrderFillTheRightFields) {
  // A table whose columns stand in another order than the record's fields.
  ce.exec("CREATE TABLE taxcode_shuffled (taxfreight INTEGER, \"limit\" REAL, alsopay TEXT, name TEXT, taxrate REAL,"
          " status INTEGER, taxnum TEXT, limit2 REAL, limittype INTEGER);"
          "INSERT INTO taxcode_shuffled VALUES (1, 500, 'UT', 'State tax', 6.25, 2, 'ST', 900, 3);");
  // SELECT * returns the table's own order and lower-case names, so fields are matched without
  // regard to case. The small integers 1, 2 and 3 differ on purpose of position: a swap of
  // TaxFreight, Status and LimitType would show.
  auto row = queryRecord<TaxRow>(*db, "SELECT * FROM taxcode_shuffled");
  ASSERT_TRUE(row) << row.error().text();
  EXPECT_EQ(row->TaxNum, "ST");
  EXPECT_EQ(row->Name, "State tax");
  EXPECT_EQ(row->TaxRate, 6.25);
  EXPECT_EQ(row->Status, 2);
  EXPECT_EQ(row->AlsoPay, "UT");
  EXPECT_EQ(row->LimitType, 3);
  EXPECT_EQ(row->Limit, 500);
  EXPECT_EQ(row->Limit2, 900);
  EXPECT_EQ(row->TaxFreight, 1);
}

TEST_P(RowsByName, MissingOrMistypedColumnsAreErrors) {
  // The first table lacks only taxfreight. The second is copied from it with that column added and
  // the rate turned into the text 'six', so the type is its single defect.
  ce.exec("CREATE TABLE taxcode_short (taxnum TEXT, name TEXT, taxrate REAL, status INTEGER, alsopay TEXT,"
          " limittype INTEGER, \"limit\" REAL, limit2 REAL);"
          "INSERT INTO taxcode_short VALUES ('ST', 'State', 6, 1, '', 0, 0, 0);"
          "CREATE TABLE taxcode_text AS SELECT taxnum, name, 'six' AS taxrate, status, alsopay, limittype, \"limit\","
          " limit2, 0 AS taxfreight FROM taxcode_short;");
  // The message names the record's field, TaxFreight, not a column of the table.
  EXPECT_EQ(queryRecord<TaxRow>(*db, "SELECT * FROM taxcode_short").error().text(),
            "sql: missing column \"TaxFreight\" in the result");
  auto mistyped = queryRecord<TaxRow>(*db, "SELECT * FROM taxcode_text");
  ASSERT_FALSE(mistyped);
  EXPECT_NE(mistyped.error().text().find("name \"taxrate\""), std::string::npos) << mistyped.error().text();
}

TEST_P(RowsByName, SelectListAndEveryRow) {
  sqlb::Dialect d(DialectName);
  auto text = d.from("taxcode").select(selectColumns<TaxRow>()).orderBy("taxnum").toSQL();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"(SELECT "taxnum" AS "TaxNum", "name" AS "Name", "taxrate" AS "TaxRate", "status" AS "Status", )"
                   R"("alsopay" AS "AlsoPay", "limittype" AS "LimitType", "limit" AS "Limit", "limit2" AS "Limit2", )"
                   R"("taxfreight" AS "TaxFreight" FROM "taxcode" ORDER BY "taxnum" ASC)");
  // B is inserted before A, so the order checked below can come only from the ORDER BY.
  ce.exec("INSERT INTO taxcode (taxnum, name, taxrate, status, alsopay, limittype, \"limit\", limit2, taxfreight)"
          " VALUES ('B', 'b', 1, 0, '', 0, 0, 0, 0), ('A', 'a', 2, 0, 'B', 0, 0, 0, 0);");
  auto rows = queryRecords<TaxRow>(*db, *text);
  ASSERT_TRUE(rows) << rows.error().text();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].TaxNum, "A");
  EXPECT_EQ((*rows)[0].AlsoPay, "B");
  EXPECT_EQ((*rows)[1].TaxRate, 1);
}

// The driver name becomes part of the test name, where GoogleTest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Drivers, RowsByName, ::testing::ValuesIn(testing::kDrivers),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace mavrel::computerease
