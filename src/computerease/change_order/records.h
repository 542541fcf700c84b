/*
 * Holds purchase order rows as plain structs and, beside each, a compile-time table tying a column
 * name to the member it fills. The member is given as a pointer and the column as text, so the
 * compiler checks the first but not the second. Adding a column therefore takes two edits, one in
 * the struct and one in its table. The item records are kept by an int key in
 * COTaskValues::cePOItems while a change order task runs.
 */
#pragma once
// The purchase order's current rows as the change order writer reads them.
// icpoitem is read with `SELECT *`; its columns are found by name, whatever
// order the table declares them in.
// Each record declares its columns once; see writer/rows.h for how they are read.
#include <cstdint>
#include <optional>
#include <string>

#include "computerease/statement/datetime.h"
#include "computerease/writer/rows.h"

namespace mavrel::computerease {

struct IcPO {
  std::string PONum;
  // Amounts are binary doubles, in which 0.1 + 0.2 is not exactly 0.3, so a total summed again
  // from its parts can differ from the stored one in the last digits.
  double Total = 0;
  double TotalTax = 0;
  double OutstandingTax = 0;
  int8_t ComplexDistSW = 0;
};

struct IcPOHist {
  std::string PONum;
  double Amount = 0;
  int64_t TempId = 0;  // column _tempid
};

struct JCDetailData {
  std::string JobNum;
  std::string PhaseNum;
  std::string CatNum;
  std::string Des1;
  std::string Des2;
  int32_t Type = 0;
  // Not optional, unlike the dates of the item and distribution records, so this record has no way
  // to say that the date is absent.
  DateTime Date;
  double Cost = 0;
  double Quantity = 0;
  std::string PoNum;
  int64_t JcUnique = 0;
  int64_t GlPeriod = 0;
  int64_t SerialNum = 0;
  std::string Who;
};

struct POItemData {
  std::string PoNum;
  // `order` is a reserved word in SQL, so a statement that names this column itself has to quote
  // it; reading it through `SELECT *` avoids that.
  int8_t Order = 0;
  std::string ItemNum;
  std::string Des;
  std::string VenItemNum;
  double Outstanding = 0;
  double Received = 0;
  double Unposted = 0;
  double UnitPrice = 0;
  // An empty optional keeps "no date" apart from a real one; the numeric members have no such
  // state, and their 0 can be a default or a stored zero.
  std::optional<DateTime> RequiredDate;
  int8_t LotSW = 0;
  std::string UnitOfMeasure;
  int8_t Taxable = 0;
  double ReceivePrice = 0;
  int8_t ReceivePriceValid = 0;
  // An int8_t holds -128 to 127, which bounds the line ids this record can represent; ParentId has
  // the same range.
  int8_t ItemId = 0;
  int8_t ParentId = 0;
  std::optional<DateTime> ExpectedDate;
};

struct POItemDistrubutionData {
  std::string PoNum;
  std::string LocationNum;
  std::string JobNum;
  std::string PhaseNum;
  std::string CatNum;
  std::string TaxNum;
  int8_t ItemId = 0;
  int8_t DistId = 0;
  int8_t Order = 0;
  int8_t CostType = 0;
  double Outstanding = 0;
  double Received = 0;
  double Unposted = 0;
  // As wide as JCDetailData::JcUnique; a narrower type could cut off a large key.
  int64_t JobDetUnique = 0;
  std::optional<DateTime> ReceiptDate;
  double OutstandingTax = 0;
  double ReceivedTax = 0;
};

template <>
struct RowColumns<IcPO> {
  static constexpr auto fields =
      std::make_tuple(field("ponum", &IcPO::PONum), field("total", &IcPO::Total), field("totaltax", &IcPO::TotalTax),
                      field("outstandingtax", &IcPO::OutstandingTax), field("complexdistsw", &IcPO::ComplexDistSW));
};

template <>
struct RowColumns<IcPOHist> {
  static constexpr auto fields = std::make_tuple(field("ponum", &IcPOHist::PONum), field("amount", &IcPOHist::Amount),
                                                 field("_tempid", &IcPOHist::TempId));
};

template <>
struct RowColumns<JCDetailData> {
  using J = JCDetailData;
  // The alias above only shortens the member pointers. The entries have different types, which is
  // why they sit in a tuple and not in an array.
  static constexpr auto fields = std::make_tuple(
      field("jobnum", &J::JobNum), field("phasenum", &J::PhaseNum), field("catnum", &J::CatNum),
      field("des1", &J::Des1), field("des2", &J::Des2), field("type", &J::Type), field("date", &J::Date),
      field("cost", &J::Cost), field("quantity", &J::Quantity), field("ponum", &J::PoNum),
      field("jcunique", &J::JcUnique), field("glperiod", &J::GlPeriod), field("serialnum", &J::SerialNum),
      field("who", &J::Who));
};

// icpoitem is read with `SELECT *`; its columns are found by name, whatever
// order the table declares them in.
template <>
struct RowColumns<POItemData> {
  // Outstanding, received, unposted, unitprice and receiveprice all fill doubles, so a name paired
  // with the wrong one of these members still compiles and would put one amount in another's
  // place.
  static constexpr auto fields = std::make_tuple(
      field("ponum", &POItemData::PoNum), field("order", &POItemData::Order), field("itemnum", &POItemData::ItemNum),
      field("des", &POItemData::Des), field("venitemnum", &POItemData::VenItemNum),
      field("outstanding", &POItemData::Outstanding), field("received", &POItemData::Received),
      field("unposted", &POItemData::Unposted), field("unitprice", &POItemData::UnitPrice),
      field("requireddate", &POItemData::RequiredDate), field("lotsw", &POItemData::LotSW),
      field("unitofmeasure", &POItemData::UnitOfMeasure), field("taxable", &POItemData::Taxable),
      field("receiveprice", &POItemData::ReceivePrice), field("receivepricevalid", &POItemData::ReceivePriceValid),
      field("itemid", &POItemData::ItemId), field("parentid", &POItemData::ParentId),
      field("expecteddate", &POItemData::ExpectedDate));
};

template <>
struct RowColumns<POItemDistrubutionData> {
  using D = POItemDistrubutionData;
  // Itemid, distid, order and costtype share one type, as do the quantity and tax columns, so
  // check each name against its member by eye when editing.
  static constexpr auto fields = std::make_tuple(
      field("ponum", &D::PoNum), field("locationnum", &D::LocationNum), field("jobnum", &D::JobNum),
      field("phasenum", &D::PhaseNum), field("catnum", &D::CatNum), field("taxnum", &D::TaxNum),
      field("itemid", &D::ItemId), field("distid", &D::DistId), field("order", &D::Order),
      field("costtype", &D::CostType), field("outstanding", &D::Outstanding), field("received", &D::Received),
      field("unposted", &D::Unposted), field("jobdetunique", &D::JobDetUnique), field("receiptdate", &D::ReceiptDate),
      field("outstandingtax", &D::OutstandingTax), field("receivedtax", &D::ReceivedTax));
};

}  // namespace mavrel::computerease
