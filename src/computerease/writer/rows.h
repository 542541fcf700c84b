#pragma once
// Rows of the ComputerEase tables as the writers read them, and the reading
// itself: each column converted into the field's type with the access layer's
// conversion rules (NULL only into nullable times; integers checked against
// the field's width).
//
// A row record declares its columns once (RowColumns<T> below); the same list
// gives the SELECT list and the scan, which finds each field's column by name,
// so a result whose columns come in another order (a `SELECT *`) still fills
// the right fields and a missing column is an error, never a shifted value:
//   auto text = d.from("taxcode").select(selectColumns<TaxRow>()).where(...).toSQL();
//   auto row  = queryRecord<TaxRow>(db, *text);       // errNoRows() when there is none
//   auto rows = queryRecords<POItemData>(db, *text);  // every row, in order
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "computerease/statement/datetime.h"
#include "computerease/statement/sql_builder.h"
#include "core/expected.h"
#include "sql/db.h"

namespace mavrel::computerease {

struct IcPO {
  std::string PONum;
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

struct JcReport {
  int8_t Type = 0;
  int8_t Subtype = 0;
  int64_t JcUnique = 0;
  int64_t SerialNum = 0;
};

struct TaxRow {
  std::string TaxNum;
  std::string Name;
  double TaxRate = 0;  // percent
  int8_t Status = 0;
  std::string AlsoPay;  // next code of the chain, empty at its end
  int8_t LimitType = 0;
  double Limit = 0;
  double Limit2 = 0;
  int8_t TaxFreight = 0;
};

struct VendorData {
  std::string Name;
  double DiscountPercent = 0;
  double RetentionPercent = 0;
  int32_t DiscountDays = 0;
  int8_t DiscountType = 0;
  int32_t PaymentTermsDay = 0;
  int8_t PaymentTermsType = 0;
  std::string GlAccount;
  std::string DiscountAccount;
  std::string RetentionAccount;
  std::string APDepartment;
};

struct GlInfoData {
  std::string Retained;
  std::string Prior;
  std::string Format;
  int8_t Periods = 0;
  int32_t GlPeriod = 0;
  int8_t StartMonth = 0;
  int8_t StartDay = 0;
  std::string Suspense;
  int8_t PriorPeriods = 0;
  int8_t FuturePeriods = 0;
  int8_t PriorYearSw = 0;
  int8_t PeriodCalc = 0;
  int8_t TargetStartMonth = 0;
  int8_t TargetStartDay = 0;
};

struct JCDetailData {
  std::string JobNum;
  std::string PhaseNum;
  std::string CatNum;
  std::string Des1;
  std::string Des2;
  int32_t Type = 0;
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
  int8_t Order = 0;
  std::string ItemNum;
  std::string Des;
  std::string VenItemNum;
  double Outstanding = 0;
  double Received = 0;
  double Unposted = 0;
  double UnitPrice = 0;
  std::optional<DateTime> RequiredDate;
  int8_t LotSW = 0;
  std::string UnitOfMeasure;
  int8_t Taxable = 0;
  double ReceivePrice = 0;
  int8_t ReceivePriceValid = 0;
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
  int64_t JobDetUnique = 0;
  std::optional<DateTime> ReceiptDate;
  double OutstandingTax = 0;
  double ReceivedTax = 0;
};

struct IcItemData {
  std::string ItemNum;
  std::string UpcNum;
  std::string Barcode;
  double OnHand = 0;
  double Price1 = 0;
  double Cost = 0;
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
  std::optional<DateTime> LastSaleDate;
};

// The phase and cost category codes of one line (complex distribution test).
struct LineItemCodes {
  std::string PhaseCode;
  std::string CostCategoryCode;
};

// One row of a result set with its column names.
struct Row {
  std::vector<sql::Column> columns;
  std::vector<sql::Value> values;
};

// The first row of a query (further rows are ignored); sql::errNoRows() when
// there is none. The result set is released before returning.
Expected<Row> queryFirstRow(sql::DB& db, std::string_view query);
// Calls `fn` for every row in order; stops at the first error (its own or fn's).
Error forEachRow(sql::DB& db, std::string_view query, const std::function<Error(const Row&)>& fn);

// Converts the columns of one row into typed fields, keeping the first error.
// Errors name the column and carry the access layer's conversion text:
// `sql: Scan error on column index 1, name "itemid": converting integer 128 to int8: value out of range`.
class RowReader {
 public:
  explicit RowReader(const Row& row) : row_(row) {}
  void text(size_t i, std::string& out);
  void int8(size_t i, int8_t& out);
  void int32(size_t i, int32_t& out);
  void int64(size_t i, int64_t& out);
  void float64(size_t i, double& out);
  void time(size_t i, DateTime& out);
  void nullableTime(size_t i, std::optional<DateTime>& out);
  // The conversion chosen by the field's type.
  void read(size_t i, std::string& out) { text(i, out); }
  void read(size_t i, int8_t& out) { int8(i, out); }
  void read(size_t i, int32_t& out) { int32(i, out); }
  void read(size_t i, int64_t& out) { int64(i, out); }
  void read(size_t i, double& out) { float64(i, out); }
  void read(size_t i, DateTime& out) { time(i, out); }
  void read(size_t i, std::optional<DateTime>& out) { nullableTime(i, out); }
  Error error() const { return err_; }

 private:
  bool begin(size_t i);
  void fail(size_t i, const std::string& why);
  void integer(size_t i, int64_t& out, int bits);
  const Row& row_;
  Error err_;
};

// Reads a first row's first column as a 64-bit integer.
Expected<int64_t> queryInt64(sql::DB& db, std::string_view query);
// Reads a first row's first column as text.
Expected<std::string> queryText(sql::DB& db, std::string_view query);

// One declared column of a row record: what to select, the name it comes back
// under (its alias, or the column itself), and the field it fills.
template <typename R, typename M>
struct RowField {
  const char* column;
  const char* alias;  // null: none
  M R::*member;
  const char* name() const { return alias ? alias : column; }
};
template <typename R, typename M>
constexpr RowField<R, M> field(const char* column, M R::*member) {
  return {column, nullptr, member};
}
template <typename R, typename M>
constexpr RowField<R, M> field(const char* column, const char* alias, M R::*member) {
  return {column, alias, member};
}

// Specialised per row record with `static constexpr auto fields = std::make_tuple(field(...), ...);`.
template <typename R>
struct RowColumns;

// Index of the result column named `name` (letter case ignored), or an error.
Expected<size_t> columnIndex(const Row& row, std::string_view name);

template <typename R>
std::vector<sqlb::Column> selectColumns() {
  std::vector<sqlb::Column> out;
  std::apply([&](const auto&... f) { (out.push_back(f.alias ? sqlb::Column(f.column).as(f.alias) : sqlb::Column(f.column)), ...); },
             RowColumns<R>::fields);
  return out;
}

template <typename R>
Expected<R> scanRow(const Row& row) {
  R out{};
  Error missing;
  RowReader reader(row);
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& fl) {
          if (missing || reader.error()) return;
          auto i = columnIndex(row, fl.name());
          if (!i) {
            missing = i.error();
            return;
          }
          reader.read(*i, out.*(fl.member));
        };
        (one(f), ...);
      },
      RowColumns<R>::fields);
  if (missing) return missing;
  if (reader.error()) return reader.error();
  return out;
}

// The first row as a record; errNoRows() unchanged when there is none.
template <typename R>
Expected<R> queryRecord(sql::DB& db, std::string_view query) {
  auto row = queryFirstRow(db, query);
  if (!row) return row.error();
  return scanRow<R>(*row);
}

// Every row as a record, in the order the database returns them.
template <typename R>
Expected<std::vector<R>> queryRecords(sql::DB& db, std::string_view query) {
  std::vector<R> out;
  Error e = forEachRow(db, query, [&](const Row& row) -> Error {
    auto r = scanRow<R>(row);
    if (!r) return r.error();
    out.push_back(std::move(*r));
    return {};
  });
  if (e) return e;
  return out;
}

template <>
struct RowColumns<TaxRow> {
  static constexpr auto fields = std::make_tuple(
      field("taxnum", "TaxNum", &TaxRow::TaxNum), field("name", "Name", &TaxRow::Name),
      field("taxrate", "TaxRate", &TaxRow::TaxRate), field("status", "Status", &TaxRow::Status),
      field("alsopay", "AlsoPay", &TaxRow::AlsoPay), field("limittype", "LimitType", &TaxRow::LimitType),
      field("limit", "Limit", &TaxRow::Limit), field("limit2", "Limit2", &TaxRow::Limit2),
      field("taxfreight", "TaxFreight", &TaxRow::TaxFreight));
};

// ---- change order writer: the purchase order's current rows, read by name ----
// icpoitem is read with `SELECT *`; its columns are found by name, whatever
// order the table declares them in.
template <>
struct RowColumns<POItemData> {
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
  static constexpr auto fields = std::make_tuple(
      field("ponum", &D::PoNum), field("locationnum", &D::LocationNum), field("jobnum", &D::JobNum),
      field("phasenum", &D::PhaseNum), field("catnum", &D::CatNum), field("taxnum", &D::TaxNum),
      field("itemid", &D::ItemId), field("distid", &D::DistId), field("order", &D::Order),
      field("costtype", &D::CostType), field("outstanding", &D::Outstanding), field("received", &D::Received),
      field("unposted", &D::Unposted), field("jobdetunique", &D::JobDetUnique), field("receiptdate", &D::ReceiptDate),
      field("outstandingtax", &D::OutstandingTax), field("receivedtax", &D::ReceivedTax));
};

template <>
struct RowColumns<JCDetailData> {
  using J = JCDetailData;
  static constexpr auto fields = std::make_tuple(
      field("jobnum", &J::JobNum), field("phasenum", &J::PhaseNum), field("catnum", &J::CatNum),
      field("des1", &J::Des1), field("des2", &J::Des2), field("type", &J::Type), field("date", &J::Date),
      field("cost", &J::Cost), field("quantity", &J::Quantity), field("ponum", &J::PoNum),
      field("jcunique", &J::JcUnique), field("glperiod", &J::GlPeriod), field("serialnum", &J::SerialNum),
      field("who", &J::Who));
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
// ---- end change order writer ----

// ---- Inventory adjustment writer ----

// The item's row at one location.
struct IcStockData {
  std::string ItemNum;
  std::string LocationNum;
  double OnHand = 0;
  std::optional<DateTime> LastSaleDate;
};

template <>
struct RowColumns<IcItemData> {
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

// ---- end of inventory adjustment writer ----


// ---- Invoice writer rows ----------------------------------------------------
// The vendor's terms and accounts; the three accounts all come from acctnum.
template <>
struct RowColumns<VendorData> {
  static constexpr auto fields = std::make_tuple(
      field("name", "Name", &VendorData::Name), field("discpcnt", "DiscountPercent", &VendorData::DiscountPercent),
      field("retpcnt", "RetentionPercent", &VendorData::RetentionPercent),
      field("discday", "DiscountDays", &VendorData::DiscountDays),
      field("disctype", "DiscountType", &VendorData::DiscountType),
      field("termsday", "PaymentTermsDay", &VendorData::PaymentTermsDay),
      field("terms", "PaymentTermsType", &VendorData::PaymentTermsType),
      field("acctnum", "GlAccount", &VendorData::GlAccount),
      field("acctnum", "DiscountAccount", &VendorData::DiscountAccount),
      field("acctnum", "RetentionAccount", &VendorData::RetentionAccount),
      field("deptnum", "APDepartment", &VendorData::APDepartment));
};

template <>
struct RowColumns<GlInfoData> {
  static constexpr auto fields = std::make_tuple(
      field("retained", "Retained", &GlInfoData::Retained), field("prior", "Prior", &GlInfoData::Prior),
      field("format", "Format", &GlInfoData::Format), field("periods", "Periods", &GlInfoData::Periods),
      field("glperiod", "GlPeriod", &GlInfoData::GlPeriod), field("startmonth", "StartMonth", &GlInfoData::StartMonth),
      field("startday", "StartDay", &GlInfoData::StartDay), field("suspense", "Suspense", &GlInfoData::Suspense),
      field("priorperiods", "PriorPeriods", &GlInfoData::PriorPeriods),
      field("futureperiods", "FuturePeriods", &GlInfoData::FuturePeriods),
      field("prioryearsw", "PriorYearSw", &GlInfoData::PriorYearSw),
      field("periodcalc", "PeriodCalc", &GlInfoData::PeriodCalc),
      field("targetstartmonth", "TargetStartMonth", &GlInfoData::TargetStartMonth),
      field("targetstartday", "TargetStartDay", &GlInfoData::TargetStartDay));
};

template <>
struct RowColumns<JcReport> {
  static constexpr auto fields =
      std::make_tuple(field("type", "Type", &JcReport::Type), field("subtype", "Subtype", &JcReport::Subtype),
                      field("jcunique", "JcUnique", &JcReport::JcUnique),
                      field("serialnum", "SerialNum", &JcReport::SerialNum));
};
// ---- end of invoice writer rows ---------------------------------------------

}  // namespace mavrel::computerease
