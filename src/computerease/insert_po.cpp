#include "computerease/insert_po.h"

#include <fmt/format.h>

#include "computerease/attachments.h"
#include "computerease/constants.h"
#include "computerease/insert_po_writer.h"
#include "computerease/lookups.h"
#include "computerease/rows.h"
#include "computerease/values.h"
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
      data_(po.task.Data),
      hasEquipmentModule_(hasEquipmentModule),
      received_(po.task.Data.Order),
      order_(po.task.Data.Order),
      poNum_(po.task.Data.Order.PurchaseOrderNumber) {}

Result PurchaseOrderWriter::run() {
  deriveSwitches();
  if (auto failed = checkAndResolve()) return *failed;
  fixTaxValues();
  if (auto failed = checkCostTypes()) return *failed;
  prepareItems();
  for (size_t i = 0; i < items_.size(); ++i)
    if (auto failed = writeLine(i)) return *failed;
  if (auto failed = writeHeader()) return *failed;
  if (auto failed = writeHistory()) return *failed;
  if (auto failed = registerAttachments()) return *failed;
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
    order_.Items.push_back(buildTaxLine(order_));
    v_.disableTaxCodeLinking = true;
  }
}

// Step 2: validate and resolve; nothing is written before all of it holds.
std::optional<Result> PurchaseOrderWriter::checkAndResolve() {
  if (Error e = validatePurchaseOrderNumber(poNum_))
    return fail("Error while validating Purchase Order Number:" + e.text());

  auto amount = sanitizeDecimal(order_.Total, 9, 2);
  if (!amount) return fail("Unable to parse amount:" + amount.error().text());
  v_.amount = *amount;

  Order asReceived = received_;  // the defaults sort the lines they look at
  v_.defaultPhaseCode = getDefaultPhaseCode(asReceived);
  v_.defaultCostCategory = getDefaultCostCategory(asReceived);
  v_.createdAtTime = parseTimestampOrZero(order_.CreatedAt);
  v_.needByDateTime = order_.NeedByDateDay.empty() ? v_.createdAtTime : parseTimestampOrZero(order_.NeedByDateDay);

  auto period = getDefaultAccountingPeriod(po_.db, po_.dialect);
  if (!period) return fail("Error while getting default accounting period:" + period.error().text());
  v_.defaultAccountingPeriod = *period;

  if (!checkPurchaseOrderNumberUniqueness(po_)) return fail("PO number is a duplicate.");

  if (auto failed = resolveJob()) return failed;

  auto vendorName = getVendorName(po_.db, po_.dialect, data_.Vendor.Vennum);
  if (!vendorName) return fail("Error when fetching vendor:" + vendorName.error().text());
  v_.vendorName = *vendorName;

  auto location = getPrimaryLocation(po_.db, po_.dialect, order_.PrimaryLocation);
  if (!location) return fail("Error when fetching primary location: " + location.error().text());
  v_.primaryLocation = *location;

  auto serial = getNextSerialNumber(po_);
  if (!serial) return fail("Error when fetching next serial number:" + serial.error().text());
  v_.nextSerialNumber = *serial;
  return std::nullopt;
}

std::optional<Result> PurchaseOrderWriter::resolveJob() {
  if (order_.GeneralStock && order_.Job.Code.empty()) {
    log::line("Job check skipped becuase Job Code is empty and it is general stock order.");
    v_.jobNum.clear();
    return std::nullopt;
  }
  auto job = getJobNumber(po_.db, po_.dialect, order_.Job.Code);
  if (!job) return fail("Error when fetching Job number:" + job.error().text());
  v_.jobNum = *job;
  return std::nullopt;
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
std::optional<Result> PurchaseOrderWriter::checkCostTypes() const {
  const size_t received = received_.Items.size();
  for (size_t i = 0; i < received; ++i) {
    const Item& item = order_.Items[i];
    if (item.CostType.Code.empty())
      return fail(fmt::format("Cost Type is required on Item {} ({})", i + 1, item.Description));
  }
  return std::nullopt;
}

// Step 5, before the lines are written: lines in line-number order, lot
// groups expanded into group and member lines.
void PurchaseOrderWriter::prepareItems() {
  sortItems(order_.Items);
  items_ = prepareLumpSumItems(v_.isLotPOs, order_.Items, order_.LumpSumItems);
}

// Step 6: the header, once every line is in.
std::optional<Result> PurchaseOrderWriter::writeHeader() {
  auto text = getIcPoSQL(po_.dialect, order_, data_.Vendor, items_, v_, alsoPayTaxValue_);
  if (!text) return handleErrorAndRevert("icpo", text.error().text());
  if (Error e = execLogged(po_.db, *text)) return handleErrorAndRevert("icpo", e.text());
  return std::nullopt;
}

// Step 7: the history row of the order as received.
std::optional<Result> PurchaseOrderWriter::writeHistory() {
  auto text =
      getIcPoHistSQL(po_.dialect, received_, data_.Vendor.Vennum, alsoPayTaxValue_ + v_.amount, v_.createdAtTime);
  if (!text) return handleErrorAndRevert("icpohist", text.error().text());
  if (Error e = execQuiet(po_.db, *text)) return handleErrorAndRevert("icpohist", e.text());
  return std::nullopt;
}

// Step 8: the attachment rows. A failure part-way removes the rows this task
// registered as well (they point at a header that the revert deletes).
std::optional<Result> PurchaseOrderWriter::registerAttachments() {
  if (Error e = includePOAttachments(po_, &attachmentSerials_)) return handleErrorAndRevert("icpoattachments", e.text());
  return std::nullopt;
}

Result PurchaseOrderWriter::fail(std::string message) const { return po_.task.NewFailedTask(std::move(message)); }

Result PurchaseOrderWriter::revertAndFailWith(std::string message) {
  return revertAndFail(po_.task, po_.db, purchaseOrderRevert(po_.dialect, poNum_), std::move(message));
}

Result PurchaseOrderWriter::handleErrorAndRevert(std::string_view tableName, const std::string& failure) {
  log::out(tableName, poNum_, failure);
  return computerease::handleErrorAndRevert(
      po_.task, po_.db, purchaseOrderRevert(po_.dialect, poNum_, v_.nextSerialNumber, attachmentSerials_), tableName,
      failure);
}

bool checkPurchaseOrderNumberUniqueness(const CEDPurchaseOrder& po) {
  const std::string& poNum = po.task.Data.Order.PurchaseOrderNumber;
  auto text = po.dialect.from("icpo").select({"ponum"}).where(sqlb::eq("ponum", poNum)).toSQL();
  if (!text) return true;
  log::line(*text, "[]");  // the statement carries no arguments
  auto row = queryFirstRow(po.db, *text);
  if (!row) return true;
  std::string existing;
  RowReader r(*row);
  r.text(0, existing);
  return r.error() || existing.empty();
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
