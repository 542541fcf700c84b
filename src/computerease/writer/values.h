#pragma once
// Small pure functions the four writers share: money and price arithmetic,
// text cutting, the date literal, PO number and line rules, lot (lump sum)
// expansion and the complex-distribution switch. None touches the database.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "computerease/statement/datetime.h"
#include "computerease/statement/sql_builder.h"
#include "computerease/writer/payload.h"
#include "computerease/writer/rows.h"
#include "core/expected.h"

namespace mavrel::computerease {

// n rounded to `digits` decimals, halves away from zero, on the floating
// product: roundTo(1.005, 2) is 1 because 1.005 * 100 is 100.4999...
double roundTo(double n, int digits);
// Refuses values with more whole digits than allowed ("input contains too
// many whole digits"), else rounds to `fractionDigits`. NaN passes through.
Expected<double> sanitizeDecimal(double input, int wholeDigits, int fractionDigits);
// The whole part of a payload number (toward zero) as an integer; an error for
// NaN, infinity and values outside the 64-bit range instead of an undefined cast.
Expected<int64_t> wholePart(double value);
// Unit price per single unit: prices in C/100 are divided by 100, in M/1000 by 1000.
double calculateItemUnitCost(double unitPrice, std::string_view unitsOfMeasure);
// The price without tax when no tax code is linked or the tax is paid directly.
double getItemCost(double extPrice, double extPriceIncludingTax, bool disableTaxCodeLinking, bool taxAsDirectPayCode);

// The first `length` code points (invalid bytes count as one and become U+FFFD).
std::string truncateString(std::string_view str, int length);
// The first code point upper-cased, the rest unchanged.
std::string capitalize(std::string_view str);

// The date literal {d 'YYYY-MM-DD'} of the time's calendar date in its own zone.
sqlb::Value formatDateSQL(const DateTime& date);
// NULL when absent, else formatDateSQL.
sqlb::Value formatNullDateSQL(const std::optional<DateTime>& date);

// "PO number is required" / "PO number maximum length is 20" (bytes).
Error validatePurchaseOrderNumber(std::string_view purchaseOrderNumber);

// Sorts by line number, ascending; equal numbers end in no defined order.
void sortItems(std::vector<Item>& items);
// The same for lines kept elsewhere, with the same comparisons (so equal
// numbers end in the same order as sortItems would leave them).
void sortItems(std::vector<const Item*>& items);
// The order's own code, else the code of the first line (by line number) that
// has one. The order is not changed.
std::string getDefaultPhaseCode(const Order& order);
std::string getDefaultCostCategory(const Order& order);

// For a lot PO: each lot group (renumbered, priced with its members' total)
// followed by copies of the order lines it names (renumbered, unpriced, with
// the group's line number as parent). Lines no group names are dropped.
// Otherwise the order lines unchanged.
std::vector<Item> prepareLumpSumItems(bool isLotPO, const std::vector<Item>& orderItems,
                                      const std::vector<Item>& lumpSumItems);
// POItem outside lots; on a lot PO POLotItem for a line without unit price, else POLotGroup.
int8_t getLotSW(bool isLotPO, const Item& item);

// ComplexPO when the lines use more than one phase/category pair, else NonComplexPO.
int8_t getComplexPOValFromItems(const std::vector<Item>& items);
int8_t getComplexPOValFromItems(const std::vector<const Item*>& items);
bool shouldUseComplexPO(const std::vector<LineItemCodes>& codes);

}  // namespace mavrel::computerease
