/*
 * Two plain structs hold the item-level figures and the per-location stock figures, and a
 * RowColumns specialization for each ties column names to struct members. The adjustment writer
 * keeps both in its MovementValues beside the new figures, and its restore statements take the
 * previous quantities and dates as parameters.
 */
#pragma once
// The item rows the inventory adjustment writer reads.
// Each record declares its columns once; see writer/rows.h for how they are read.
#include <cstdint>
#include <optional>
#include <string>

#include "computerease/statement/datetime.h"
#include "computerease/writer/rows.h"

namespace mavrel::computerease {

struct IcItemData {
  std::string ItemNum;
  std::string UpcNum;
  std::string Barcode;
  // Quantity for the item as a whole; the writer keeps a separate new figure for the location's
  // own row.
  double OnHand = 0;
  double Price1 = 0;
  double Cost = 0;
  // Passed to getNewOnHandQuantity, where it governs the rounding of the new quantity.
  int8_t BuyQtyMaxDec = 0;  // column buyqty_maxdec
  int8_t Type = 0;
  std::string UnitOfMeasure;
  int8_t BillClass = 0;
  int8_t IsAssembly = 0;
  double OnHandValue = 0;
  std::string BillPhase;
  std::string BillCat;
  int8_t NonGl = 0;
  double MinCost = 0;
  double MaxCost = 0;
  int8_t Status = 0;
  // Empty when the item has no such date; the icitem restore accepts an empty previous date, so
  // absence stays distinct from a real date.
  std::optional<DateTime> LastSaleDate;
};

// The item's row at one location.
struct IcStockData {
  std::string ItemNum;
  // Item and location together select the row, though getIcStockData returns a vector because
  // several can match.
  std::string LocationNum;
  double OnHand = 0;
  std::optional<DateTime> LastSaleDate;
};

template <>
struct RowColumns<IcItemData> {
  // Entries bind by member pointer, so their order may differ from the struct's, as price1 does
  // here; a new member needs its own entry to be tied to a column.
  static constexpr auto fields = std::make_tuple(
      field("itemnum", "ItemNum", &IcItemData::ItemNum), field("upcnum", "UpcNum", &IcItemData::UpcNum),
      field("barcode", "Barcode", &IcItemData::Barcode), field("onhand", "OnHand", &IcItemData::OnHand),
      field("cost", "Cost", &IcItemData::Cost), field("buyqty_maxdec", "BuyQtyMaxDec", &IcItemData::BuyQtyMaxDec),
      field("price1", "Price1", &IcItemData::Price1), field("type", "Type", &IcItemData::Type),
      field("unitofmeasure", "UnitOfMeasure", &IcItemData::UnitOfMeasure),
      field("billclass", "BillClass", &IcItemData::BillClass), field("isassembly", "IsAssembly", &IcItemData::IsAssembly),
      field("onhandvalue", "OnHandValue", &IcItemData::OnHandValue),
      field("billphase", "BillPhase", &IcItemData::BillPhase), field("billcat", "BillCat", &IcItemData::BillCat),
      field("nongl", "NonGl", &IcItemData::NonGl), field("mincost", "MinCost", &IcItemData::MinCost),
      field("maxcost", "MaxCost", &IcItemData::MaxCost), field("status", "Status", &IcItemData::Status),
      field("lastsaledate", "LastSaleDate", &IcItemData::LastSaleDate));
};

template <>
struct RowColumns<IcStockData> {
  static constexpr auto fields = std::make_tuple(
      field("itemnum", "ItemNum", &IcStockData::ItemNum), field("locationnum", "LocationNum", &IcStockData::LocationNum),
      field("onhand", "OnHand", &IcStockData::OnHand), field("lastsaledate", "LastSaleDate", &IcStockData::LastSaleDate));
};

}  // namespace mavrel::computerease
