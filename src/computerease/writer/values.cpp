/*
 * Turns payload numbers, texts and order lines into the values the writers put into their rows.
 * Each function works from its arguments alone and keeps no state. The searches for a default code
 * walk a sorted list of pointers, so the order itself stays as it came. Lot expansion builds
 * changed copies of the lines, and the unit price it clears is what getLotSW tests. Both forms of
 * getComplexPOValFromItems end in shouldUseComplexPO.
 */
#include "computerease/writer/values.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "computerease/statement/text.h"
#include "computerease/writer/constants.h"
#include "core/log.h"

namespace mavrel::computerease {

double roundTo(double n, int digits) {
  const double multiplier = std::pow(10.0, digits);
  return std::round(n * multiplier) / multiplier;
}

Expected<double> sanitizeDecimal(double input, int wholeDigits, int fractionDigits) {
  // With wholeDigits 3 the limit is 1000, so 1000 and -1000 are refused and -999.5 goes on to be
  // rounded. A NaN compares false, which is how it gets through.
  if (std::fabs(input) >= std::pow(10.0, wholeDigits)) return Error::msg("input contains too many whole digits");
  return roundTo(input, fractionDigits);
}

double calculateItemUnitCost(double unitPrice, std::string_view unitsOfMeasure) {
  // Trimmed and upper-cased first, so " m " is priced per thousand and 250 becomes 0.25. Other
  // units, an empty one included, keep the price.
  const std::string unit = text::toUpper(text::trimSpace(unitsOfMeasure));
  if (unit == "C" || unit == "100") return unitPrice / 100;
  if (unit == "M" || unit == "1000") return unitPrice / 1000;
  return unitPrice;
}

double getItemCost(double extPrice, double extPriceIncludingTax, bool disableTaxCodeLinking, bool taxAsDirectPayCode) {
  return disableTaxCodeLinking || taxAsDirectPayCode ? extPrice : extPriceIncludingTax;
}

std::string truncateString(std::string_view str, int length) {
  // A negative length would become a huge size_t in the next comparison and let the whole text
  // through.
  if (length < 0) length = 0;
  if (text::runeCount(str) <= static_cast<size_t>(length)) return std::string(str);
  size_t end = 0;
  // Adds up whole code point widths, so the cut does not fall inside a character: "éa" cut to 1
  // keeps two bytes.
  for (int n = 0; n < length; ++n) end += text::decodeRune(str, end).width;
  return text::toValidUTF8(str.substr(0, end));
}

std::string capitalize(std::string_view str) {
  if (str.empty()) return "";
  text::Rune r = text::decodeRune(str, 0);
  std::string out;
  text::appendRune(out, text::toUpper(r.cp));
  // Skips the width of the original character, because its upper-case form may take a different
  // number of bytes.
  out.append(str.substr(r.width));
  return out;
}

sqlb::Value formatDateSQL(const DateTime& date) { return sqlb::Value::literal("{d '" + formatDate(date) + "'}"); }

sqlb::Value formatNullDateSQL(const std::optional<DateTime>& date) {
  return date ? formatDateSQL(*date) : sqlb::Value();
}

Error validatePurchaseOrderNumber(std::string_view purchaseOrderNumber) {
  if (purchaseOrderNumber.empty()) return Error::msg("PO number is required");
  if (purchaseOrderNumber.size() > static_cast<size_t>(PurchaseOrderMaxLength))
    return Error::format("PO number maximum length is {}", PurchaseOrderMaxLength);
  return {};
}

void sortItems(std::vector<Item>& items) {
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.LineNumber < b.LineNumber; });
}

void sortItems(std::vector<const Item*>& items) {
  // The same comparisons as above, so lines with equal numbers end in the same order.
  std::sort(items.begin(), items.end(), [](const Item* a, const Item* b) { return a->LineNumber < b->LineNumber; });
}

std::vector<const Item*> sortedItems(const std::vector<Item>& items) {
  std::vector<const Item*> out;
  out.reserve(items.size());
  // The pointers lead into `items`, so the result may be used only while that vector lives and is
  // not resized.
  for (const Item& i : items) out.push_back(&i);
  sortItems(out);
  return out;
}

std::string getDefaultPhaseCode(const Order& order) {
  if (!order.Phase.Code.empty()) return order.Phase.Code;
  for (const Item* item : sortedItems(order.Items))
    if (!item->Phase.Code.empty()) return item->Phase.Code;
  return "";
}

std::string getDefaultCostCategory(const Order& order) {
  if (!order.CostCategory.Code.empty()) return order.CostCategory.Code;
  // Searched apart from the phase code, so the two defaults may come from different lines.
  for (const Item* item : sortedItems(order.Items))
    if (!item->CostCategory.Code.empty()) return item->CostCategory.Code;
  return "";
}

std::vector<Item> prepareLumpSumItems(bool isLotPO, const std::vector<Item>& orderItems,
                                      const std::vector<Item>& lumpSumItems) {
  if (!isLotPO) return orderItems;
  log::out("Lump sum items found, this PO is Lot PO");
  std::vector<Item> prepared;
  // Groups and members share one counter: groups of two members and one member are numbered 1 (2,
  // 3) and 4 (5).
  int32_t lineNumber = 1;
  for (const Item& group : lumpSumItems) {
    Item g = group;
    const int32_t groupNumber = lineNumber++;
    g.LineNumber = groupNumber;
    // A line named twice by the group counts twice.
    double total = 0;
    for (const std::string& id : group.LumpSumItemIds)
      for (const Item& line : orderItems)
        if (line.Id == id) total += line.ExtPriceIncludingTax;
    g.ExtPriceIncludingTax = total;
    g.Quantity = g.ExtPrice;
    g.UnitsOfMeasure.clear();
    prepared.push_back(std::move(g));

    // Members follow the sequence of the order lines, not of the group's ids. A line named twice
    // is copied twice, which matches the total above.
    for (const Item& line : orderItems) {
      for (const std::string& id : group.LumpSumItemIds) {
        if (line.Id != id) continue;
        Item member = line;
        member.LineNumber = lineNumber++;
        // The amounts now stand on the group alone. The zero unit price also makes getLotSW mark
        // the copy as POLotItem.
        member.ExtPrice = 0;
        member.ExtPriceIncludingTax = 0;
        member.UnitPrice = 0;
        member.ParentLineNumber = groupNumber;
        prepared.push_back(std::move(member));
      }
    }
  }
  return prepared;
}

int8_t getLotSW(bool isLotPO, const Item& item) {
  if (!isLotPO) return POItem;
  return item.UnitPrice == 0 ? POLotItem : POLotGroup;
}

int8_t getComplexPOValFromItems(const std::vector<Item>& items) {
  std::vector<const Item*> lines;
  lines.reserve(items.size());
  for (const Item& i : items) lines.push_back(&i);
  return getComplexPOValFromItems(lines);
}

int8_t getComplexPOValFromItems(const std::vector<const Item*>& items) {
  // Settled here because shouldUseComplexPO answers true for an empty list.
  if (items.empty()) return NonComplexPO;
  std::vector<LineItemCodes> codes;
  codes.reserve(items.size());
  for (const Item* item : items) codes.push_back({item->Phase.Code, item->CostCategory.Code});
  return shouldUseComplexPO(codes) ? ComplexPO : NonComplexPO;
}

bool shouldUseComplexPO(const std::vector<LineItemCodes>& codes) {
  if (codes.empty()) return true;
  std::set<std::string> keys;
  for (const LineItemCodes& c : codes) keys.insert(c.PhaseCode + "-" + c.CostCategoryCode);
  return keys.size() > 1;
}

Expected<int64_t> wholePart(double value) {
  // trunc leaves NaN and infinity as they are for the test below, and turns -2.7 into -2. The
  // lower bound itself is accepted, since -2^63 is an int64_t.
  const double whole = std::trunc(value);
  // 2^63 is exact as a double; every double below it in magnitude fits.
  if (!std::isfinite(whole) || whole >= 9223372036854775808.0 || whole < -9223372036854775808.0)
    return Error::format("{} has no whole part that fits a 64-bit integer", value);
  return static_cast<int64_t>(whole);
}

}  // namespace mavrel::computerease
