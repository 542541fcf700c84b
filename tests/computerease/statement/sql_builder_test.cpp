/*
 * Compares the SQL text built for single values, conditions and whole statements with exact
 * strings; no database is opened. Values are rendered first on their own, then inside statements,
 * where one that has no SQL form must turn the whole toSQL() result into an error. The statement
 * tests share one constant dialect object. Much of what they fix is ordering: columns and map
 * conditions come out sorted by name, while conditions passed one by one keep their given order.
 */
#include "computerease/statement/sql_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "computerease/writer/values.h"

namespace mavrel::computerease {
namespace {

using sqlb::Value;

// Uses EXPECT because GoogleTest's ASSERT macros cannot be used in a function that returns a
// value. After a failure it returns whatever text was written so far, and the caller's comparison
// reports that as well.
std::string rendered(const Value& v) {
  std::string s;
  Error e = v.render(s);
  EXPECT_TRUE(e.ok()) << e.text();
  return s;
}

// Constant and shared by the tests below, so none of them can change it for the next.
const sqlb::Dialect d("computereasedirect");

// Covers text, numbers, nulls, booleans, dates and raw SQL pieces, each rendered without a
// statement around it.
TEST(SqlText, ValueRendering) {
  struct Case {
    const char* name;
    Value value;
    std::string want;
  };
  // Has no fraction of a second, so its text ends in 00Z; the zoned case below adds half a second
  // and must show .5.
  const DateTime when = DateTime::make(2024, 5, 1, 13, 45, 0);
  // Only the single quote is doubled; a backslash is ordinary text. 9007199254740993 is 2^53 + 1,
  // which a double cannot hold, so it would come out changed if integers passed through one. The
  // EST case crosses midnight: 23:30 plus 5 hours is 04:30 on May 2. The byte strings are split
  // into two literals because a hex escape would otherwise swallow the b that follows it.
  const Case cases[] = {
      {"text", Value("P100"), "'P100'"},
      {"text with quotes keeps the double quote", Value("it's \"x\" 'y'"), "'it''s \"x\" ''y'''"},
      {"backslash stays single", Value("a\\b\\'"), "'a\\b\\'''"},
      {"invalid UTF-8 becomes U+FFFD", Value(std::string("a\xff" "b\xc3")), "'a\xEF\xBF\xBD" "b\xEF\xBF\xBD'"},
      {"valid UTF-8 copied", Value("Café ☕"), "'Café ☕'"},
      {"empty text", Value(""), "''"},
      {"negative integer", Value(-12), "-12"},
      {"int8", Value(int8_t{2}), "2"},
      {"int64", Value(int64_t{9007199254740993}), "9007199254740993"},
      {"float with fraction", Value(12.5), "12.5"},
      {"whole float", Value(3.0), "3"},
      {"tiny float without exponent", Value(0.0000001), "0.0000001"},
      {"huge float without exponent", Value(1e21), "1000000000000000000000"},
      {"shortest round trip", Value(0.1 + 0.2), "0.30000000000000004"},
      {"negative float", Value(-2.75), "-2.75"},
      {"null", Value(), "NULL"},
      {"absent nullable time", Value(std::optional<DateTime>()), "NULL"},
      {"present nullable time", Value(std::optional<DateTime>(when)), "'2024-05-01T13:45:00Z'"},
      {"true", Value(true), "TRUE"},
      {"false", Value(false), "FALSE"},
      {"date literal", formatDateSQL(when), "{d '2024-05-01'}"},
      {"time as UTC text", Value(when), "'2024-05-01T13:45:00Z'"},
      {"time in another zone converted to UTC",
       Value(DateTime::make(2024, 5, 1, 23, 30, 0, 500000000, -5 * 3600, "EST")), "'2024-05-02T04:30:00.5Z'"},
      {"qualified column", Value::column("icpo", "serialnum"), "\"icpo\".\"serialnum\""},
      {"literal with a value", sqlb::lit("outstanding - ?", 2.5), "outstanding - 2.5"},
      {"literal with two values", sqlb::lit("? + ?", 1, "x"), "1 + 'x'"},
  };
  for (const Case& c : cases) EXPECT_EQ(rendered(c.value), c.want) << c.name;
}

// A number without an SQL form must stop the statement from being built, whether it stands in an
// insert, a SET, a condition or a literal's argument.
TEST(SqlText, ValuesThatCannotBeWrittenFailTheStatement) {
  const double bad[] = {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  for (double f : bad) {
    auto ins = d.insertInto("jcdetail").values({{"cost", f}, {"ponum", "P1"}}).toSQL();
    // Fatal, because the next lines read error(), which has meaning only when the statement
    // failed.
    ASSERT_FALSE(ins) << f;
    EXPECT_NE(ins.error().text().find("cannot be written into a statement"), std::string::npos) << ins.error().text();
    EXPECT_NE(ins.error().text().find("cost"), std::string::npos) << "names the column";
    EXPECT_FALSE(d.update("icpo").set({{"total", f}}).toSQL());
    EXPECT_FALSE(d.from("icpo").where(sqlb::eq("total", f)).toSQL());
    EXPECT_FALSE(d.update("icpodist").set({{"outstanding", sqlb::lit("outstanding - ?", f)}}).toSQL());
  }
  // An insert error names the column and its table, and the condition error below names just the
  // column. Both texts are compared in full, so rewording either message breaks this test.
  EXPECT_EQ(d.insertInto("jcdetail").values({{"cost", std::nan("")}}).toSQL().error().text(),
            "sql: column cost of jcdetail: NaN cannot be written into a statement");
  EXPECT_EQ(d.from("icpo").where(sqlb::eq("total", std::nan(""))).toSQL().error().text(),
            "sql: condition on total: NaN cannot be written into a statement");
  // An update or insert without columns has no valid SQL form, so it is reported as an error and
  // not as a half-built statement.
  EXPECT_FALSE(d.update("icpodist").set({}).toSQL()) << "nothing to set";
  EXPECT_FALSE(d.insertInto("icpo").values({}).toSQL());
  // The literal has two placeholders and one value, so the second has nothing to take.
  EXPECT_FALSE(d.update("x").set({{"a", sqlb::lit("? - ?", 1)}}).toSQL()) << "placeholder without value";
}

// One case for each statement shape, compared as full text, down to the spaces: an insert
// separates columns with a comma and a space, an update separates its pairs with a bare comma.
TEST(SqlText, Statements) {
  struct Case {
    const char* name;
    // The statements are built while the array is initialised; a failure is kept here and reported
    // by the loop under the case's name.
    Expected<std::string> got;
    std::string want;
  };
  const DateTime may1 = DateTime::make(2024, 5, 1);
  // An equality changes its operator with its operand: a sub-select gives IN and a null gives IS
  // NULL, since "= NULL" matches no row. Sorting goes by byte, so serialNum precedes serialnum
  // because N is lower than n. A lone condition gets one pair of parentheses, while several are
  // joined by AND inside an extra pair.
  const Case cases[] = {
      {"select one column", d.from("vendor").select({"name"}).where(sqlb::eq("vennum", "V1")).toSQL(),
       R"(SELECT "name" FROM "vendor" WHERE ("vennum" = 'V1'))"},
      {"select without columns", d.from("icpoitem").where(sqlb::eq("ponum", "P1")).orderBy("itemid").toSQL(),
       R"(SELECT * FROM "icpoitem" WHERE ("ponum" = 'P1') ORDER BY "itemid" ASC)"},
      {"select without condition", d.from("jcunique").select({"lastused"}).toSQL(), R"(SELECT "lastused" FROM "jcunique")"},
      {"aliases and order", d.from("ichistory").select({sqlb::Column("serialnum").as("serialNum")})
                                .where(sqlb::eq("itemnum", "I1")).orderBy("serialnum", sqlb::Direction::Desc).toSQL(),
       R"(SELECT "serialnum" AS "serialNum" FROM "ichistory" WHERE ("itemnum" = 'I1') ORDER BY "serialnum" DESC)"},
      {"literal column with alias",
       d.from("icpodist").select({sqlb::Column::literal("IFNULL(MAX(jobdetunique), 1)").as("POJcUniqueID")}).toSQL(),
       R"(SELECT IFNULL(MAX(jobdetunique), 1) AS "POJcUniqueID" FROM "icpodist")"},
      {"map condition with sorted keys",
       d.from("jcdetail").select({"serialnum"}).where(sqlb::ex({{"type", 20}, {"jcunique", 5}})).toSQL(),
       R"(SELECT "serialnum" FROM "jcdetail" WHERE (("jcunique" = 5) AND ("type" = 20)))"},
      {"map keys in byte order (capitals first)",
       d.deleteFrom("jcdetail").where(sqlb::ex({{"serialnum", 1}, {"serialNum", 2}, {"cost", 3}})).toSQL(),
       R"(DELETE FROM "jcdetail" WHERE (("cost" = 3) AND ("serialNum" = 2) AND ("serialnum" = 1)))"},
      {"conditions in given order",
       d.update("icpodist").set({{"outstanding", sqlb::lit("outstanding - ?", 2.5)}})
           .where(sqlb::eq("ponum", "P1"), sqlb::eq("jobnum", "J1"), sqlb::eq("itemid", 3)).toSQL(),
       R"(UPDATE "icpodist" SET "outstanding"=outstanding - 2.5 WHERE (("ponum" = 'P1') AND ("jobnum" = 'J1') AND ("itemid" = 3)))"},
      {"single map condition gets no extra parentheses",
       d.deleteFrom("icpo").where(sqlb::ex({{"ponum", "P100"}})).toSQL(), R"(DELETE FROM "icpo" WHERE ("ponum" = 'P100'))"},
      {"sub-select membership",
       d.from("jcdept").select({"type5_account"})
           .where(sqlb::eq("deptnum", d.from("jcjob").select({"deptnum"}).where(sqlb::eq("jobnum", "J1")))).toSQL(),
       R"(SELECT "type5_account" FROM "jcdept" WHERE ("deptnum" IN (SELECT "deptnum" FROM "jcjob" WHERE ("jobnum" = 'J1'))))"},
      {"null condition", d.from("icitem").where(sqlb::eq("lastsaledate", Value())).toSQL(),
       R"(SELECT * FROM "icitem" WHERE ("lastsaledate" IS NULL))"},
      {"insert", d.insertInto("icpohist").values({{"vennum", "V1"}, {"type", 0}, {"ponum", "P100"}, {"invnum", ""},
                                                  {"des", "Pipe"}, {"date", formatDateSQL(may1)}, {"amount", 10.5}}).toSQL(),
       R"(INSERT INTO "icpohist" ("amount", "date", "des", "invnum", "ponum", "type", "vennum") VALUES (10.5, {d '2024-05-01'}, 'Pipe', '', 'P100', 0, 'V1'))"},
      {"update without condition", d.update("jcunique").set({{"lastused", 42}}).toSQL(), R"(UPDATE "jcunique" SET "lastused"=42)"},
      {"update pairs sorted, bare commas",
       d.update("icpoitem").set({{"unitprice", 2.5}, {"receiveprice", 2.5}, {"outstanding", 4}})
           .where(sqlb::eq("ponum", "P1"), sqlb::eq("itemid", 1)).toSQL(),
       R"(UPDATE "icpoitem" SET "outstanding"=4,"receiveprice"=2.5,"unitprice"=2.5 WHERE (("ponum" = 'P1') AND ("itemid" = 1)))"},
      {"update from a qualified column",
       d.update("icpo").set({{"attachid", Value::column("icpo", "serialnum")}}).where(sqlb::eq("ponum", "P100")).toSQL(),
       R"(UPDATE "icpo" SET "attachid"="icpo"."serialnum" WHERE ("ponum" = 'P100'))"},
      {"reserved words quoted", d.from("taxcode").select({sqlb::Column("limit").as("Limit")}).toSQL(),
       R"(SELECT "limit" AS "Limit" FROM "taxcode")"},
      {"delete", d.deleteFrom("icpoitem").where(sqlb::eq("ponum", "P100")).toSQL(),
       R"(DELETE FROM "icpoitem" WHERE ("ponum" = 'P100'))"},
  };
  for (const Case& c : cases) {
    // Must be fatal, as the next line dereferences the result.
    ASSERT_TRUE(c.got) << c.name << ": " << c.got.error().text();
    EXPECT_EQ(*c.got, c.want) << c.name;
  }
}

// The same columns are filled in forwards and backwards and have to give identical text, so
// callers may set them in whatever order suits them.
TEST(SqlText, InsertColumnsSortedWhateverTheFillOrder) {
  sqlb::Record a, b;
  const std::vector<std::pair<std::string, Value>> cols = {
      {"who", "V"}, {"catnum", "C"}, {"type", 20}, {"cost", 1.5}, {"des1", "d"}, {"jcunique", 7}};
  for (const auto& [k, v] : cols) a.emplace(k, v);
  for (auto it = cols.rbegin(); it != cols.rend(); ++it) b.emplace(it->first, it->second);
  auto sa = d.insertInto("jcdetail").values(a).toSQL();
  auto sb = d.insertInto("jcdetail").values(b).toSQL();
  // Both results are checked before they are dereferenced below.
  ASSERT_TRUE(sa && sb);
  EXPECT_EQ(*sa, *sb);
  // Equality alone would also hold for two texts that are wrong in the same way, so the sorted
  // text is spelled out once.
  EXPECT_EQ(*sa, R"(INSERT INTO "jcdetail" ("catnum", "cost", "des1", "jcunique", "type", "who") VALUES ('C', 1.5, 'd', 7, 20, 'V'))");
}

// A formatted float must contain no exponent and must read back as exactly the same double.
TEST(SqlText, FloatForms) {
  struct Case {
    double f;
    // Null means that the text itself is not compared and only the two general checks apply.
    const char* want;
  };
  // 100.49999999999999 would turn into 100.5 if digits were rounded away. 5e-324 is the smallest
  // positive double; written without an exponent it starts with hundreds of zeros, so no text is
  // given for it.
  const Case cases[] = {{12.5, "12.5"}, {3, "3"}, {0.0000001, "0.0000001"}, {1e21, "1000000000000000000000"},
                        {-0.5, "-0.5"}, {100.49999999999999, "100.49999999999999"}, {1.1, "1.1"},
                        {999999999.99, "999999999.99"}, {5e-324, nullptr}};
  for (const Case& c : cases) {
    auto s = sqlb::formatFloat(c.f);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->find_first_of("eE"), std::string::npos) << *s;
    // The exact comparison is intended: a tolerance would hide a lost last digit.
    EXPECT_EQ(std::strtod(s->c_str(), nullptr), c.f) << "reads back the same double: " << *s;
    if (c.want) {
      EXPECT_EQ(*s, c.want);
    }
  }
}

// Registering the same name twice must leave it registered and give back a dialect with the same
// name both times.
TEST(SqlText, DialectRegistryReplacesEqualEntries) {
  auto first = sqlb::registerDialect("computereasedirect");
  auto again = sqlb::registerDialect("computereasedirect");
  EXPECT_EQ(first.name(), again.name());
  EXPECT_TRUE(sqlb::isRegistered("computereasedirect"));
}

}  // namespace
}  // namespace mavrel::computerease
