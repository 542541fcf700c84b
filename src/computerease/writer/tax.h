#pragma once
// Also-pay tax chains. A tax code may name a further code that must also be
// paid (taxcode.alsopay), which may name another. Line prices already carry
// the order's own tax; writers compute the taxes further down the chain:
//   auto chain = GetTaxes(w.db, w.dialect, salesTaxCode);
//   if (!chain.empty()) chain.erase(chain.begin());   // the order's own tax
//   auto alsoPay = ApplyTaxes(chain, extPrice);       // error: unsupported limit type
#include <string_view>
#include <vector>

#include "computerease/statement/sql_builder.h"
#include "computerease/writer/rows.h"
#include "core/expected.h"
#include "sql/db.h"

namespace mavrel::computerease {

// The taxcode row of `taxnum`; any failure (no row included) is an error.
Expected<TaxRow> getTaxRow(sql::DB& db, const sqlb::Dialect& d, std::string_view taxnum);
// The chain starting at `taxnum`, in order. A code that cannot be read ends the
// chain silently (the rows before it stay); a code that is already in the
// chain ends it too, so a loop A -> B -> A gives [A, B].
std::vector<TaxRow> GetTaxes(sql::DB& db, const sqlb::Dialect& d, std::string_view taxnum);
// Sum of ApplyTaxType over the rows; the first error stops it.
Expected<double> ApplyTaxes(const std::vector<TaxRow>& taxes, double itemPrice);
// The tax of one row for a price: rate percent of the price, or of the limit
// when the row caps the taxed amount. "tax limit type is not supported" otherwise.
Expected<double> ApplyTaxType(const TaxRow& tax, double itemPrice);

}  // namespace mavrel::computerease
