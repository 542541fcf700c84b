/*
 * Reads a tax code's chain of further codes from the database, then computes the tax each row adds
 * to a price. GetTaxes gathers rows through getTaxRow, and ApplyTaxes sums ApplyTaxType over them;
 * each tax is taken on the same price, not on the price plus earlier taxes.
 */
#include "computerease/writer/tax.h"

#include <set>
#include <string>

#include "computerease/writer/constants.h"
#include "core/log.h"

namespace mavrel::computerease {

Expected<TaxRow> getTaxRow(sql::DB& db, const sqlb::Dialect& d, std::string_view taxnum) {
  auto text = d.from("taxcode").select(selectColumns<TaxRow>()).where(sqlb::eq("taxnum", taxnum)).toSQL();
  if (!text) return text.error();
  log::debugLine(*text);
  return queryRecord<TaxRow>(db, *text);
}

std::vector<TaxRow> GetTaxes(sql::DB& db, const sqlb::Dialect& d, std::string_view taxnum) {
  std::vector<TaxRow> chain;
  // Both the codes asked for and the codes as stored count as seen: a database
  // that compares codes without regard to case could otherwise loop forever.
  std::set<std::string> seen;
  std::string code(taxnum);
  for (;;) {
    auto row = getTaxRow(db, d, code);
    // Catches a third spelling: once "ab" has returned the row stored as "AB", the code "Ab" is
    // not in the set but can return "AB" again.
    if (!row || seen.count(row->TaxNum)) break;
    seen.insert(code);
    seen.insert(row->TaxNum);
    code = row->AlsoPay;
    chain.push_back(std::move(*row));
    if (code.empty() || seen.count(code)) break;
  }
  return chain;
}

Expected<double> ApplyTaxType(const TaxRow& tax, double itemPrice) {
  const double rate = tax.TaxRate / 100;
  if (tax.TaxNum.empty() && tax.TaxRate == 0) return 0.0;
  if (tax.LimitType == AlsoPayTypeNoLimit) return itemPrice * rate;
  // At a 5 percent rate and a limit of 1000, a price of 800 gives 40 and a price of 1500 gives
  // 1000 * 0.05 = 50.
  if (tax.LimitType == AlsoPayTypeUpToPerInvoice) return itemPrice < tax.Limit ? itemPrice * rate : tax.Limit * rate;
  if (!tax.TaxNum.empty()) return Error::msg("tax limit type is not supported");
  return 0.0;
}

Expected<double> ApplyTaxes(const std::vector<TaxRow>& taxes, double itemPrice) {
  double total = 0;
  for (const TaxRow& t : taxes) {
    auto v = ApplyTaxType(t, itemPrice);
    if (!v) return v.error();
    total += *v;
  }
  return total;
}

}  // namespace mavrel::computerease
