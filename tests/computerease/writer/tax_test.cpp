/*
 * Follows also-pay codes from one tax code to the next and computes the tax they add to a price.
 * GetTaxes collects the chain of rows, ApplyTaxType prices one row and ApplyTaxes a list of them.
 * The database cases run for each driver, while the last test builds its rows by hand.
 */
#include "computerease/writer/tax.h"

#include <gtest/gtest.h>

#include "computerease/writer/constants.h"
#include "testing/capture.h"
#include "testing/ce_database.h"

namespace mavrel::computerease {
namespace {

using testing::CeDatabase;

std::string codes(const std::vector<TaxRow>& chain) {
  std::string s;
  for (const TaxRow& t : chain) s += (s.empty() ? "" : ">") + t.TaxNum;
  return s;
}

// The also-pay tax of a price: the chain without its first row, applied.
Expected<double> alsoPay(const std::vector<TaxRow>& chain, double price) {
  // An empty chain needs the offset 0, since begin() + 1 would lie past the end.
  std::vector<TaxRow> rest(chain.begin() + (chain.empty() ? 0 : 1), chain.end());
  return ApplyTaxes(rest, price);
}

class TaxChains : public ::testing::TestWithParam<std::string> {
 protected:
  CeDatabase ce;
  std::shared_ptr<sql::DB> db = ce.open(GetParam());
  sqlb::Dialect d = sqlb::registerDialect(DialectName);
  mavrel::testing::CaptureOutput out;
};

TEST_P(TaxChains, RowReadWithItsAliases) {
  auto row = getTaxRow(*db, d, "CT");
  ASSERT_TRUE(row) << row.error().text();
  EXPECT_EQ(row->Name, "County Tax");
  EXPECT_EQ(row->TaxRate, 2);
  EXPECT_EQ(row->LimitType, AlsoPayTypeUpToPerInvoice);
  EXPECT_EQ(row->Limit, 500);
  EXPECT_EQ(out.logLines().at(0),
            R"(SELECT "taxnum" AS "TaxNum", "name" AS "Name", "taxrate" AS "TaxRate", "status" AS "Status", "alsopay" AS "AlsoPay", )"
            R"("limittype" AS "LimitType", "limit" AS "Limit", "limit2" AS "Limit2", "taxfreight" AS "TaxFreight" FROM "taxcode" WHERE ("taxnum" = 'CT'))");
  // Here an unknown code is an error; GetTaxes turns the same situation into an empty chain, as
  // the NONE case shows.
  EXPECT_TRUE(sql::isNoRows(getTaxRow(*db, d, "NONE").error()));
}

TEST_P(TaxChains, Cases) {
  ce.exec("INSERT INTO taxcode (taxnum, taxrate, alsopay) VALUES ('A', 6, ''), ('ME', 6, 'MISSING'),"
          " ('L1', 1, 'L2'), ('L2', 1, 'L3'), ('L3', 1, 'L1'), ('SELF', 1, 'SELF')");
  struct Case {
    const char* code;
    const char* chain;
    double price;
    std::optional<double> tax;  // none: refused
  };
  // CT takes 2 % of at most 500: a price of 800 gives 10, and 300 gives 6. In the loop L2 and L3
  // each add 1 % of the original price, 1 + 1 = 2, without compounding. The first code's own rate
  // is left out, so A at 6 % yields 0.
  const Case cases[] = {
      {"A", "A", 200, 0},                      // no also-pay code
      {"ST", "ST>UT", 200, 3},                 // A -> B, 1.5 % without limit
      {"LT", "LT>CT", 800, 10},                // capped at 500
      {"LT", "LT>CT", 300, 6},
      {"LT", "LT>CT", 500, 10},
      {"BT", "BT>DT", 100, std::nullopt},      // limit type 2
      {"ME", "ME", 100, 0},                    // missing code ends the chain
      {"L1", "L1>L2>L3", 100, 2},              // a loop ends at the first repeated code
      {"SELF", "SELF", 100, 0},
      {"NONE", "", 100, 0},
  };
  for (const Case& c : cases) {
    auto chain = GetTaxes(*db, d, c.code);
    EXPECT_EQ(codes(chain), c.chain) << c.code;
    auto tax = alsoPay(chain, c.price);
    if (!c.tax) {
      ASSERT_FALSE(tax) << c.code;
      EXPECT_EQ(tax.error().text(), "tax limit type is not supported");
    } else {
      ASSERT_TRUE(tax) << c.code;
      EXPECT_DOUBLE_EQ(*tax, *c.tax) << c.code << " at " << c.price;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, TaxChains, ::testing::ValuesIn(testing::kDrivers));

TEST(ApplyTaxType, RowsWithoutCode) {
  TaxRow empty;
  empty.LimitType = 7;
  EXPECT_EQ(*ApplyTaxType(empty, 100), 0) << "empty code and rate 0 add nothing, whatever the limit type";
  empty.TaxRate = 5;
  EXPECT_EQ(*ApplyTaxType(empty, 100), 0) << "an unsupported limit type without a code yields 0";
  empty.LimitType = AlsoPayTypeNoLimit;
  EXPECT_EQ(*ApplyTaxType(empty, 100), 5);
  EXPECT_EQ(*ApplyTaxes({}, 100), 0);
  TaxRow ok, bad;
  ok.TaxNum = "X";
  ok.TaxRate = 10;
  bad.TaxNum = "Y";
  bad.TaxRate = 1;
  bad.LimitType = 3;
  // One unsupported row fails the whole sum; the 10 from the first row is not returned as a
  // partial result.
  EXPECT_FALSE(ApplyTaxes({ok, bad}, 100));
}

}  // namespace
}  // namespace mavrel::computerease
