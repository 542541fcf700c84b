#include "computerease/invoice/insert_invoice.h"

#include <algorithm>

#include <fmt/format.h>

#include "computerease/invoice/insert_invoice_dates.h"
#include "computerease/invoice/insert_invoice_writer.h"
#include "computerease/statement/text.h"
#include "computerease/writer/constants.h"
#include "computerease/writer/lookups.h"
#include "computerease/writer/values.h"
#include "core/log.h"

namespace mavrel::computerease {

Result insertInvoice(const CEDInvoice& invoice, bool hasEquipmentModule) {
  InvoiceWriter writer(invoice, hasEquipmentModule);
  return writer.run();
}

InvoiceWriter::InvoiceWriter(const CEDInvoice& w, bool hasEquipmentModule)
    : w_(w), s_(w), data_(w.task.Data), invoice_(w.task.Data.Invoice), hasEquipmentModule_(hasEquipmentModule) {}

Result InvoiceWriter::run() {
  s_.setRevertPlan([this] { return revertPlan(); });
  if (auto failed = prepare(); failed.failed()) return failed.result();
  if (auto failed = writeHeader(); failed.failed()) return failed.result();
  prepareLines();
  for (const InvoiceItem& line : lines_)
    if (auto failed = writeLine(line); failed.failed()) return failed.result();
  if (v_.poLinked) {
    if (isLotPOs_)
      if (auto failed = billLots(); failed.failed()) return failed.result();
    if (auto failed = writeHistory(); failed.failed()) return failed.result();
  }
  if (auto failed = registerAttachments(); failed.failed()) return failed.result();
  return w_.task.NewSuccess();
}

std::vector<RevertStatement> InvoiceWriter::revertPlan() const { return invoiceRevert(w_.dialect, v_, attachments_); }

// Step 1: everything the header needs; nothing is written yet.
Outcome InvoiceWriter::prepare() {
  v_.invoiceNumber = invoice_.InvoiceNumber;
  v_.vendorNumber = data_.Vendor.Vennum;
  v_.poNumber = data_.Order.PurchaseOrderNumber;
  v_.jobCode = invoice_.Job.Code;
  v_.poLinked = !v_.poNumber.empty();
  // The revert finds the call's rows by invoice number; purchase orders leave
  // committed job-cost and history rows with an empty one.
  if (text::trimSpace(v_.invoiceNumber).empty()) return s_.fail("Invoice number is required");

  v_.date = parseTimestampOrZero(invoice_.InvoiceDate);
  v_.dueDate = invoice_.DueDate.empty() ? v_.date : parseTimestampOrZero(invoice_.DueDate);

  auto amount = sanitizeDecimal(invoice_.TotalDue, 9, 2);
  if (!amount) return s_.fail("Unable to parse amount:" + amount.error().text());
  v_.amount = *amount;

  v_.entryFrom = v_.poLinked ? InvoiceEntryFromPo : InvoiceEntryFromRegular;
  v_.disableTaxCodeLinking = data_.IntegrationData.ComputerEaseDirect.DisableTaxCodeLinking;
  v_.taxAsDirectPayCode = data_.AgentData.TaxAsDirectPayCode;
  v_.applyDiscountPreTax = data_.AgentData.ApplyDiscountPreTax;

  auto jcLast = getJcLastUsedValue(w_.db, w_.dialect);
  if (!jcLast) return s_.fail("Unable to get Job Cost last used value:" + jcLast.error().text());
  v_.jcLastUsedValue = *jcLast;
  if (hasEquipmentModule_) {
    auto ecLast = getEcLastUsedValue(w_.db, w_.dialect);
    if (!ecLast) return s_.fail("Unable to get Equipment Cost last used value:" + ecLast.error().text());
    v_.ecLastUsedValue = *ecLast;
  }

  auto vendor = getVendorData(w_.db, w_.dialect, v_.vendorNumber);
  if (!vendor) return s_.fail("Error when fetching vendor:" + vendor.error().text());
  v_.vendor = *vendor;

  if (auto failed = computeAmounts(); failed.failed()) return failed;

  // A check that cannot run must not pass: the revert deletes by invoice
  // number and vendor and would reach the vendor's existing voucher.
  auto free = checkInvoiceNumberUniqueness(w_, v_.vendorNumber);
  if (!free) return s_.fail("Error while checking invoice number uniqueness:" + free.error().text());
  if (!*free)
    return s_.fail(fmt::format("Invoice number {} already exists in ComputerEase for vendor {}", v_.invoiceNumber,
                               v_.vendor.Name));

  // Billing a PO that was never written would leave job cost and history
  // under its number, which a later purchase order's revert would take.
  if (v_.poLinked) {
    auto exists = checkInvoicePurchaseOrderExists(w_);
    if (!exists) return s_.fail("Error while checking purchase order " + v_.poNumber + ":" + exists.error().text());
    if (!*exists) return s_.fail(fmt::format("Purchase order {} does not exist in ComputerEase", v_.poNumber));
  }

  auto period = getAccountingPeriod(w_.db, w_.dialect, invoice_.AccountingDate, v_.date);
  if (!period) return s_.fail(capitalize(period.error().text()));
  v_.accountingPeriod = *period;

  if (auto failed = computeDates(); failed.failed()) return failed;

  v_.discountGlCode =
      data_.AgentData.DefaultDiscountGL.empty() ? v_.vendor.DiscountAccount : data_.AgentData.DefaultDiscountGL;

  auto voucher = getNewVoucherNumber(w_.db);
  if (!voucher) return s_.fail("Unable to get new voucher number:" + voucher.error().text());
  v_.newVoucherNumber = *voucher;

  // The revert deletes by these keys; rows that already carry one belong to
  // another document (the same invoice number under a vendor of the same
  // name, distributions left under the next voucher number).
  if (Error e = checkRevertScope(w_.db, w_.dialect, invoiceRevertKeys(v_)); e.failed()) return s_.fail(e.text());
  return {};
}

// Steps 1.8 to 1.12: subtotal, discount and retention of the voucher.
Outcome InvoiceWriter::computeAmounts() {
  auto subtotal = sanitizeDecimal(invoice_.Subtotal, 9, 2);
  if (!subtotal) return s_.fail("Unable to parse subtotal amount:" + subtotal.error().text());
  v_.subtotal = *subtotal;

  const double discountBase = v_.applyDiscountPreTax ? v_.subtotal : v_.amount;
  auto discountAmount = sanitizeDecimal(discountBase * (v_.vendor.DiscountPercent / 100), 9, 2);
  if (!discountAmount) return s_.fail("Unable to calculate discount amount:" + discountAmount.error().text());
  v_.discountAmount = *discountAmount;
  auto discountTotal = sanitizeDecimal(discountBase, 9, 2);
  if (!discountTotal) return s_.fail("Unable to calculate discount total:" + discountTotal.error().text());
  v_.discountTotal = *discountTotal;

  // Retention is always on the total due, whichever base the discount uses.
  auto retention = sanitizeDecimal((v_.vendor.RetentionPercent / 100) * v_.amount, 9, 2);
  if (!retention) return s_.fail("Unable to calculate retention amount:" + retention.error().text());
  v_.retentionAmount = *retention;
  return {};
}

// Steps 1.15 and 1.16: due and discount dates from the vendor's terms.
Outcome InvoiceWriter::computeDates() {
  if (v_.dueDate.sameInstant(v_.date) && v_.vendor.PaymentTermsDay != 0)
    v_.dueDate = GetDueDateByTermsType(v_.date, v_.vendor.PaymentTermsDay, v_.vendor.PaymentTermsType);
  v_.discountDate = v_.date;
  if (v_.vendor.DiscountDays != 0)
    v_.discountDate = GetDiscountDateByTermsType(v_.date, v_.vendor.DiscountDays, v_.vendor.DiscountType);
  return {};
}

// Step 2. A failure here deletes nothing: the voucher number may already be
// another program's voucher.
Outcome InvoiceWriter::writeHeader() { return s_.run("apvoucher", getApVoucherSQL(w_.dialect, data_, v_)); }

// Step 3: which PO line each invoice line bills, the PO lines prepared for
// billing, and the invoice lines in line-number order.
void InvoiceWriter::prepareLines() {
  for (const InvoiceItem& line : invoice_.InvoiceItems) {
    if (line.OrderItems.empty()) continue;
    for (const Item& poLine : data_.Order.Items)
      if (poLine.LineNumber == line.OrderItems.front().LineNumber) orderItemIds_[line.LineNumber] = poLine.Id;
  }
  isLotPOs_ = !data_.Order.LumpSumItems.empty();
  std::vector<Item> orderItems = data_.Order.Items;
  sortItems(orderItems);
  poItems_ = prepareLumpSumItems(isLotPOs_, orderItems, data_.Order.LumpSumItems);
  // Lines with equal numbers keep their payload order, so a run is repeatable.
  lines_ = invoice_.InvoiceItems;
  std::stable_sort(lines_.begin(), lines_.end(),
                   [](const InvoiceItem& a, const InvoiceItem& b) { return a.LineNumber < b.LineNumber; });
}

// Step 5: one history row per PO-linked invoice.
Outcome InvoiceWriter::writeHistory() { return s_.run("icpohist", getInvoiceIcPoHistSQL(w_.dialect, data_, v_)); }

// Step 6: the attachment rows, linked to the voucher of this call only.
Outcome InvoiceWriter::registerAttachments() {
  const AgentData& agent = data_.AgentData;
  if (!agent.EnableInvoiceAttachments) {
    log::line("Invoice attachments upload is disabled. Skipping...");
    return {};
  }
  if (!agent.EnableAttachments) {
    log::line("Attachments upload is disabled but invoice attachments upload is enabled. Skipping...");
    return {};
  }
  if (data_.Attachments.empty()) return {};
  const AttachmentOwner owner{
      .headerTable = "apvoucher",
      .header = sqlb::ex({{"invnum", v_.invoiceNumber}, {"vennum", v_.vendorNumber}}),
      .attachmentTable = "apvoucherattachment",
      .folder = GetInvoiceAttachmentsFolder(agent.DefaultInvoiceAttachmentsFolder),
  };
  if (Error e = computerease::registerAttachments(s_, owner, data_.Attachments, attachments_); e.failed())
    return s_.failAt("apvoucherattachment", e.text());
  return {};
}

Expected<bool> checkInvoiceNumberUniqueness(const CEDInvoice& invoice, const std::string& vennum) {
  auto text = invoice.dialect.from("apvoucher")
                  .select({"invnum"})
                  .where(sqlb::eq("invnum", invoice.task.Data.Invoice.InvoiceNumber), sqlb::eq("vennum", vennum))
                  .toSQL();
  if (!text) return text.error();
  log::debugLine(*text, "[]");  // the statement carries no arguments
  auto existing = queryText(invoice.db, *text);
  if (!existing) return sql::isNoRows(existing.error()) ? Expected<bool>(true) : existing.error();
  return existing->empty();
}

Expected<bool> checkInvoicePurchaseOrderExists(const CEDInvoice& invoice) {
  const std::string& poNum = invoice.task.Data.Order.PurchaseOrderNumber;
  auto text = invoice.dialect.from("icpo").select({"ponum"}).where(sqlb::eq("ponum", poNum)).toSQL();
  if (!text) return text.error();
  log::debugLine(*text);
  auto found = queryText(invoice.db, *text);
  if (!found) return sql::isNoRows(found.error()) ? Expected<bool>(false) : found.error();
  return !found->empty();
}

}  // namespace mavrel::computerease
