// The figures of one inventory movement: its direction from the ledger entry
// and the item's new on-hand quantity, value and average cost.
#include <algorithm>
#include <cmath>

#include "computerease/inventory/insert_inventory_writer.h"
#include "computerease/writer/values.h"

namespace mavrel::computerease {
namespace {
constexpr const char* kTransfer = "TRANSFER";
constexpr const char* kDebit = "DEBIT";
constexpr const char* kCredit = "CREDIT";
constexpr int32_t kOutOfStock = 9;
constexpr int32_t kIntoStock = 10;
// Quantities are kept to at most this many decimals: more is below what a
// double holds for ordinary stock figures, and a larger power of ten only
// brings the rounding closer to overflowing.
constexpr int kMaxQuantityDecimals = 9;
}  // namespace

bool isJobToJob(const Item& item) {
  return item.CostsInventoryItemLedgerEntry.Action == kTransfer && !item.DestinationInventoryItemLedger.Job.Code.empty();
}

Expected<Multipliers> getMultipliers(const Item& item) {
  const CostsInventoryItemLedgerEntry& entry = item.CostsInventoryItemLedgerEntry;
  // A transfer to stock is always an issue out of stock, whatever its type.
  if (entry.Action == kTransfer && item.DestinationInventoryItemLedger.Job.Code.empty()) return Multipliers{-1, +1};
  if (entry.Type == kDebit) return Multipliers{+1, -1};
  if (entry.Type == kCredit) return Multipliers{-1, +1};
  return Error::msg("Ledger Entry type missing");
}

int32_t getTransactionCode(const Multipliers& m) { return m.stock > 0 ? kIntoStock : kOutOfStock; }

// A negative setting would round to tens or hundreds; it is read as whole units.
int quantityDecimals(int8_t buyQtyMaxDec) { return std::clamp<int>(buyQtyMaxDec, 0, kMaxQuantityDecimals); }

double getNewOnHandQuantity(double onHand, double quantity, int multiplier, int8_t buyQtyMaxDec) {
  return roundTo(onHand + quantity * multiplier, quantityDecimals(buyQtyMaxDec));
}

double getNewOnHandValue(double itemCost, const IcItemData& item, int multiplier) {
  return roundTo(item.OnHandValue + itemCost * multiplier, 2);
}

double calculateAvgCost(double newOnHandQuantity, double newOnHandValue, const IcItemData& item) {
  const double avg = roundTo(newOnHandValue / newOnHandQuantity, 5);
  // No stock left, or stock and value of opposite signs: there is no average
  // to learn from, so the item keeps the one it had.
  if (!std::isfinite(avg) || avg < 0) return item.Cost;
  return avg + 0.0;  // never -0
}

}  // namespace mavrel::computerease
