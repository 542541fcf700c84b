#include "computerease/purchase_order/insert_po.h"

#include <fmt/format.h>

#include "computerease/purchase_order/insert_po_writer.h"
#include "computerease/writer/attachments.h"
#include "computerease/writer/constants.h"
#include "computerease/writer/lookups.h"
#include "computerease/writer/rows.h"
#include "computerease/writer/values.h"
#include "core/log.h"

namespace mavrel::computerease {

namespace {
constexpr const char* kLineItemTaxMethod = "LINE_ITEM";
}

Result insertPurchaseOrder(const CEDPurchaseOrder& po, bool hasEquipmentModule) {
  PurchaseOrderWriter writer(po, hasEquipmentModule);
  return writer.run();
}

PurchaseOrderWriter::PurchaseOrderWriter(const CEDPurchaseOrder& po, bool hasEquipmentModule)
    : po_(po),
      s_(po),
      data_(po.task.Data),
      hasEquipmentModule_(hasEquipmentModule),
      received_(po.task.Data.Order),
      order_(po.task.Data.Order),
      poNum_(po.task.Data.Order.PurchaseOrderNumber) {}

Result PurchaseOrderWriter::run() {
  s_.setRevertPlan(
      [this] { return purchaseOrderRevert(po_.dialect, poNum_, attachments_.ownerKey, attachments_.serials); });
  deriveSwitches();
  if (auto failed = checkAndResolve(); failed.failed()) return failed.result();
  fixTaxValues();
  if (auto failed = checkCostTypes(); failed.failed()) return failed.result();
  prepareItems();
  for (size_t i = 0; i < items_.size(); ++i)
    if (auto failed = writeLine(i); failed.failed()) return failed.result();
  if (auto failed = writeHeader(); failed.failed()) return failed.result();
  if (auto failed = writeHistory(); failed.failed()) return failed.result();
  if (auto failed = registerAttachments(); failed.failed()) return failed.result();
  return po_.task.NewSuccess();
}

// Step 1: the switches that shape the whole order.
void PurchaseOrderWriter::deriveSwitches() {
  const ComputerEaseDirectSettings& settings = data_.IntegrationData.ComputerEaseDirect;
  v_.taxExempt = order_.TaxExempt;
  v_.disableTaxCodeLinking = settings.DisableTaxCodeLinking || v_.taxExempt;
  v_.taxAsDirectPayCode = data_.AgentData.TaxAsDirectPayCode && !v_.taxExempt;
  v_.shouldCreateTaxLine = settings.POTaxMethod == kLineItemTaxMethod && !v_.taxExempt;
  v_.isLotPOs = !order_.LumpSumItems.empty();
  if (v_.shouldCreateTaxLine) {
    // The tax is its own line, so the other lines carry no tax code.
    taxLine_ = buildTaxLine(order_);
    v_.disableTaxCodeLinking = true;
  }
}

// Step 2: validate and resolve; nothing is written before all of it holds.
Outcome PurchaseOrderWriter::checkAndResolve() {
  if (Error e = validatePurchaseOrderNumber(poNum_); e.failed())
    return s_.fail("Error while validating Purchase Order Number:" + e.text());

  auto amount = sanitizeDecimal(order_.Total, 9, 2);
  if (!amount) return s_.fail("Unable to parse amount:" + amount.error().text());
  v_.amount = *amount;

  v_.defaultPhaseCode = getDefaultPhaseCode(received_);
  v_.defaultCostCategory = getDefaultCostCategory(received_);
  v_.createdAtTime = parseTimestampOrZero(order_.CreatedAt);
  v_.needByDateTime = order_.NeedByDateDay.empty() ? v_.createdAtTime : parseTimestampOrZero(order_.NeedByDateDay);

  auto period = getDefaultAccountingPeriod(po_.db, po_.dialect);
  if (!period) return s_.fail("Error while getting default accounting period:" + period.error().text());
  v_.defaultAccountingPeriod = *period;

  // A check that cannot run must not pass: the revert deletes by PO number and
  // would take an existing order's rows with it.
  auto free = checkPurchaseOrderNumberUniqueness(po_);
  if (!free) return s_.fail("Error while checking PO number uniqueness:" + free.error().text());
  if (!*free) return s_.fail("PO number is a duplicate.");
  // The other tables can hold the number without a header (an invoice billed
  // against it, rows left behind); the header's own was checked just above.
  std::vector<DocumentKey> scope = purchaseOrderRevertKeys(poNum_);
  std::erase_if(scope, [](const DocumentKey& k) { return k.table == "icpo"; });
  if (Error e = checkRevertScope(po_.db, po_.dialect, scope); e.failed()) return s_.fail(e.text());

  if (auto failed = resolveJob(); failed.failed()) return failed;

  auto vendorName = getVendorName(po_.db, po_.dialect, data_.Vendor.Vennum);
  if (!vendorName) return s_.fail("Error when fetching vendor:" + vendorName.error().text());
  v_.vendorName = *vendorName;

  auto location = getPrimaryLocation(po_.db, po_.dialect, order_.PrimaryLocation);
  if (!location) return s_.fail("Error when fetching primary location: " + location.error().text());
  v_.primaryLocation = *location;

  auto serial = getNextSerialNumber(po_);
  if (!serial) return s_.fail("Error when fetching next serial number:" + serial.error().text());
  v_.nextSerialNumber = *serial;
  return {};
}

Outcome PurchaseOrderWriter::resolveJob() {
  if (order_.GeneralStock && order_.Job.Code.empty()) {
    log::line("Job check skipped becuase Job Code is empty and it is general stock order.");
    v_.jobNum.clear();
    return {};
  }
  auto job = getJobNumber(po_.db, po_.dialect, order_.Job.Code);
  if (!job) return s_.fail("Error when fetching Job number:" + job.error().text());
  v_.jobNum = *job;
  return {};
}

// Step 3: which tax codes the rows carry. With direct pay the order's tax code
// goes onto the distributions and no also-pay chain is followed; otherwise it
// is the header's sales tax code that starts the chain.
void PurchaseOrderWriter::fixTaxValues() {
  const TaxCode& tax = order_.TaxCode;
  const bool linked = !v_.disableTaxCodeLinking;
  v_.taxCode = linked && v_.taxAsDirectPayCode ? tax.Code : "";
  v_.salesTaxCode = linked && !v_.taxAsDirectPayCode ? tax.Code : "";
  const bool taxed = tax.TaxPercent != 0 && !v_.taxExempt;
  v_.salesTax = 0;
  if (taxed) {
    auto salesTax = sanitizeDecimal(order_.SalesTax, 9, 2);
    v_.salesTax = salesTax ? *salesTax : 0;
  }
  taxable_ = taxed ? 1 : 0;
}

// Step 4: every line needs a cost type, in the order the lines came. The tax
// line is exempt: it is written with the default cost type (see isTaxLine).
Outcome PurchaseOrderWriter::checkCostTypes() {
  const size_t received = received_.Items.size();
  for (size_t i = 0; i < received; ++i) {
    const Item& item = order_.Items[i];
    if (item.CostType.Code.empty())
      return s_.fail(fmt::format("Cost Type is required on Item {} ({})", i + 1, item.Description));
  }
  return {};
}

// Step 5, before the lines are written: lines in line-number order, lot
// groups expanded into group and member lines.
void PurchaseOrderWriter::prepareItems() {
  items_.reserve(order_.Items.size() + 1);
  for (const Item& item : order_.Items) items_.push_back(&item);
  if (taxLine_) items_.push_back(&*taxLine_);
  sortItems(items_);
  if (!v_.isLotPOs) return;
  // A lot PO's lines are made anew (groups, then their members renumbered).
  std::vector<Item> sorted;
  sorted.reserve(items_.size());
  for (const Item* item : items_) sorted.push_back(*item);
  lotLines_ = prepareLumpSumItems(true, sorted, order_.LumpSumItems);
  items_.clear();
  for (const Item& item : lotLines_) items_.push_back(&item);
}

// Step 6: the header, once every line is in.
Outcome PurchaseOrderWriter::writeHeader() {
  return run("icpo", getIcPoSQL(po_.dialect, order_, data_.Vendor, items_, v_, alsoPayTaxValue_), Logging::Logged);
}

// Step 7: the history row of the order as received.
Outcome PurchaseOrderWriter::writeHistory() {
  return run("icpohist",
             getIcPoHistSQL(po_.dialect, received_, data_.Vendor.Vennum, alsoPayTaxValue_ + v_.amount, v_.createdAtTime),
             Logging::Quiet);
}

// Step 8: the attachment rows. A failure part-way removes the rows this task
// registered as well (they point at a header that the revert deletes).
Outcome PurchaseOrderWriter::registerAttachments() {
  if (Error e = includePOAttachments(s_, attachments_); e.failed()) return failAt("icpoattachments", e.text());
  return {};
}

Outcome PurchaseOrderWriter::failAt(std::string_view tableName, const std::string& failure) {
  log::out(tableName, poNum_, failure);
  return s_.failAt(tableName, failure);
}

Outcome PurchaseOrderWriter::run(std::string_view tableName, const Expected<std::string>& statement, Logging logging) {
  if (!statement) return failAt(tableName, statement.error().text());
  if (auto changed = s_.runCounted(statement, logging); !changed) return failAt(tableName, changed.error().text());
  return {};
}

Expected<bool> checkPurchaseOrderNumberUniqueness(const CEDPurchaseOrder& po) {
  const std::string& poNum = po.task.Data.Order.PurchaseOrderNumber;
  auto text = po.dialect.from("icpo").select({"ponum"}).where(sqlb::eq("ponum", poNum)).toSQL();
  if (!text) return text.error();
  log::debugLine(*text, "[]");  // the statement carries no arguments
  auto existing = queryText(po.db, *text);
  if (!existing) return sql::isNoRows(existing.error()) ? Expected<bool>(true) : existing.error();
  return existing->empty();
}

Expected<int64_t> getNextSerialNumber(const CEDPurchaseOrder& po) {
  auto next = queryInt64(po.db, "SELECT IFNULL(MAX(serialnum + 1), 1) AS NextSerialNumber FROM icpo");
  if (next) return next;
  if (sql::isNoRows(next.error())) return Error::msg("unable to find next serial number");
  return Error::wrap("unable to query database:", next.error());
}

Item buildTaxLine(const Order& order) {
  Item tax;
  tax.Description = "Tax";
  tax.UnitsOfMeasure = "EA";
  tax.Quantity = 1;
  tax.LineNumber = order.Items.empty() ? 1 : order.Items.back().LineNumber + 1;
  tax.ExtPriceIncludingTax = order.SalesTax;
  tax.ExtPrice = order.SalesTax;
  tax.UnitPrice = order.SalesTax;
  tax.CostCategory = order.CostCategory;
  tax.Phase = order.Phase;
  tax.TaxCode = order.TaxCode;
  return tax;
}

}  // namespace mavrel::computerease
