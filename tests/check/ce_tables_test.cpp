// The check of a client's database as the ComputerEase writers use it, on
// real SQLite files through both drivers: a database that answers SELECT 1
// but lacks what the writers read must fail, naming what is missing.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include "check/ce_tables.h"
#include "computerease/writer/schema.h"
#include "testing/ce_database.h"

namespace mavrel::check {
namespace {

using computerease::testing::CeDatabase;

TEST(ComputerEaseTables, EveryTableAndRowTheWritersReadIsProven) {
  struct Case {
    const char* name;
    const char* change;  // run on the sample database first
    bool passes;
    std::vector<std::string> says;  // in the detail or the error (the drivers word their errors apart)
  } cases[] = {
      {"the sample company",
       "",
       true,
       {"23 tables readable, job-cost counter jcunique at 1000, equipment counter ecunique at 1000"}},
      {"no equipment module: the writers skip it",
       "DROP TABLE ecunique",
       true,
       {"no equipment module (ecunique: ", "no such table: ecunique"}},
      {"an equipment table without its counter row",
       "DELETE FROM ecunique",
       true,
       {"no equipment module (ecunique: no row)"}},
      {"a missing table",
       "DROP TABLE icpoitem",
       false,
       {"1 of 23 tables missing or unreadable: icpoitem (", "no such table: icpoitem"}},
      {"every missing table is named",
       "DROP TABLE icpoitem; DROP TABLE apvoucherattachment; DROP TABLE ichistory",
       false,
       {"3 of 23 tables missing or unreadable: icpoitem, apvoucherattachment, ichistory (", "no such table: icpoitem"}},
      {"the job-cost counter without its row",
       "DELETE FROM jcunique",
       false,
       {"no row in jcunique (the job-cost counter)"}},
      {"the accounting period and the main location without their rows",
       "DELETE FROM glinfo; DELETE FROM icinfo",
       false,
       {"no row in glinfo (the default accounting period); no row in icinfo (the main location)"}},
      {"a missing table and a missing row, both named",
       "DROP TABLE vendor; DELETE FROM jcunique",
       false,
       {"1 of 23 tables missing or unreadable: vendor (", "; no row in jcunique (the job-cost counter)"}},
      {"a missing counter table is named once, as a table",
       "DROP TABLE jcunique",
       false,
       {"1 of 23 tables missing or unreadable: jcunique (", "no such table: jcunique"}},
  };
  for (const std::string& driver : computerease::testing::kDrivers) {
    for (const auto& c : cases) {
      CeDatabase ce;
      if (*c.change) ce.exec(c.change);
      auto proven = proveComputerEaseTables(*ce.open(driver));
      const std::string said = proven ? *proven : proven.error().text();
      EXPECT_EQ(proven.ok(), c.passes) << driver << ", " << c.name << ": " << said;
      for (const auto& s : c.says)
        EXPECT_NE(said.find(s), std::string::npos) << driver << ", " << c.name << ": " << said;
      if (std::string_view(c.name).find("once") != std::string_view::npos) {
        EXPECT_EQ(said.find("no row in jcunique"), std::string::npos) << said;
      }
    }
  }
}

// The list the check proves is the sample company's schema, which the
// writers' own tests run against: a table added there for a writer must be
// added to the check too.
TEST(ComputerEaseTables, TheListIsTheSampleCompanysSchema) {
  const std::string schema = computerease::testing::readSourceFile("tools/devcloud/sample-data/computerease-schema.sql");
  std::set<std::string> created, listed = {computerease::kEquipmentCounter.table};
  static const std::regex kCreate(R"(CREATE TABLE (\w+))");
  for (auto it = std::sregex_iterator(schema.begin(), schema.end(), kCreate); it != std::sregex_iterator(); ++it)
    created.insert((*it)[1].str());
  for (const char* t : computerease::kWriterTables) listed.insert(t);
  EXPECT_EQ(listed, created);
  for (const auto& row : computerease::kWriterRows) EXPECT_TRUE(created.count(row.table)) << row.table;
}

// Without any of the tables it is no company at all (the check then tells an
// empty file from a database of the SQL tasks alone).
TEST(ComputerEaseTables, AnEmptyDatabaseFileIsNoCompany) {
  mavrel::testing::TempDir tmp("ce-empty");
  const std::string path = tmp.file("empty.db");
  std::ofstream{path};
  for (const std::string& driver : computerease::testing::kDrivers) {
    const std::string dsn = driver == "odbc" ? "Driver=SQLite3;Database=" + path : path;
    auto db = sql::open(driver, dsn);
    ASSERT_TRUE(db.ok()) << db.error().text();
    ASSERT_TRUE(sql::queryRow(**db, "SELECT 1").ok()) << driver << ": the old check passed such a file";
    auto proven = proveComputerEaseTables(**db);
    ASSERT_FALSE(proven.ok()) << driver << ": " << *proven;
    const std::string said = proven.error().text();
    EXPECT_NE(proven.error().find<NotACompany>(), nullptr) << driver << ": " << said;
    EXPECT_EQ(said.rfind("none of the 23 tables the writers use can be read (", 0), 0u) << driver << ": " << said;
    EXPECT_NE(said.find("no such table: jcunique"), std::string::npos) << driver << ": " << said;
    (*db)->close();
  }
}

}  // namespace
}  // namespace mavrel::check
