#pragma once
// The invoice writer's step list over one task (see insert_invoice.h for the
// entry). Each step either completes or hands back the task's FAILED result.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "computerease/invoice/insert_invoice.h"
#include "computerease/invoice/records.h"
#include "computerease/statement/datetime.h"
#include "computerease/writer/attachments.h"
#include "computerease/writer/revert_scope.h"
#include "computerease/writer/undo_in_doubt.h"
#include "computerease/writer/writer_session.h"

namespace mavrel::computerease {

// Values fixed once per invoice.
struct InvoiceValues {
  std::string invoiceNumber;
  std::string vendorNumber;
  std::string poNumber;  // empty: not billed against a PO
  std::string jobCode;
  bool poLinked = false;
  bool disableTaxCodeLinking = false;
  bool taxAsDirectPayCode = false;
  bool applyDiscountPreTax = false;
  DateTime date;
  DateTime dueDate;
  DateTime discountDate;
  double amount = 0;
  double subtotal = 0;
  double discountTotal = 0;
  double discountAmount = 0;
  double retentionAmount = 0;
  std::string discountGlCode;
  int entryFrom = 0;
  int64_t jcLastUsedValue = 0;
  int64_t ecLastUsedValue = 0;
  VendorData vendor;
  int64_t accountingPeriod = 0;
  int64_t newVoucherNumber = 0;
};

// Values of one invoice line.
struct InvoiceLineValues {
  double itemCost = 0;
  double sanitizedItemCost = 0;
  double calculatedItemUnitCost = 0;
  int64_t costTypeId = 0;
  std::string glCode;
  int poItemLineNumber = 0;
  int poDistId = 0;
  int64_t poJcUniqueID = 0;
  int64_t poCostTypeID = 0;
  double discountItemAmount = 0;
  double retentionItemAmount = 0;
  std::string taxCode;
};

// The values of one job-cost row of an invoice.
struct InvoiceJCRow {
  InvoiceJCRow(std::string phase, std::string category, std::string des)
      : phaseCode(std::move(phase)), costCategory(std::move(category)), description(std::move(des)) {}
  std::string phaseCode;
  std::string costCategory;
  std::string description;  // cut to 30 characters
  double cost = 0;
  int64_t quantity = 0;
  int64_t nextValueUsed = 0;
  int64_t subType = 0;
  int64_t reportType = 0;
};

class InvoiceWriter {
 public:
  InvoiceWriter(const CEDInvoice& w, bool hasEquipmentModule);
  Result run();

 private:
  // insert_invoice.cpp: the invoice as a whole.
  Outcome prepare();
  Outcome computeAmounts();
  Outcome computeDates();
  Outcome writeHeader();
  void prepareLines();
  Outcome writeHistory();
  Outcome registerAttachments();
  std::vector<RevertStatement> revertPlan() const;

  // insert_invoice_lines.cpp: one invoice line.
  Outcome writeLine(const InvoiceItem& line);
  Outcome computeLineValues(const InvoiceItem& line, InvoiceLineValues& lv);
  Outcome resolvePOReferences(const InvoiceItem& line, InvoiceLineValues& lv);

  // insert_invoice_billing.cpp: the purchase order side.
  Outcome billLine(const InvoiceItem& line, const InvoiceLineValues& lv);
  Outcome billLots();
  Outcome billLotGroup(const Item& group, const std::map<int, std::vector<std::string>>& groupedItems);
  Outcome billLotMember(const Item& member);
  Outcome reduceCommittedTaxable(int64_t poJcUniqueID, double amount);
  Outcome movePOLine(int lineNumber, double quantity, double outstandingTax);
  Outcome writeJobCostRows(InvoiceJCRow row, int64_t poJcUniqueID, double cost, int64_t quantity,
                           int64_t negatedQuantity, int64_t poCostTypeID);
  Expected<double> getOutstandingTax(const std::string& salesTaxCode, const InvoiceItem& line);
  // Runs a PO update and records what restores the row; an update that
  // matches no row is logged and leaves nothing to undo. The row is read
  // first, for its compare-and-set restore; `inverse` stands in where none
  // can be built.
  Outcome updatePO(const RowChange& change, const Expected<std::string>& inverse);
  // The PO line an invoice line bills, if the payload names one.
  const std::string* orderItemId(int invoiceLineNumber) const;

  const CEDInvoice& w_;
  WriterSession s_;
  const Data& data_;
  const Invoice& invoice_;
  const bool hasEquipmentModule_;
  InvoiceValues v_;
  std::map<int, std::string> orderItemIds_;
  bool isLotPOs_ = false;
  std::vector<Item> poItems_;
  std::vector<InvoiceItem> lines_;  // in line-number order
  AttachmentRows attachments_;
  RowRestores poRestores_;
};

// Row statements (insert_invoice_rows.cpp); built, not logged.
Expected<std::string> getApVoucherSQL(const sqlb::Dialect& d, const Data& data, const InvoiceValues& v);
Expected<std::string> getApVoucherDistSQL(const sqlb::Dialect& d, const InvoiceItem& line, const InvoiceLineValues& lv,
                                          const InvoiceValues& v);
// The cost row (committedPaid false) or the committed-paid row of appostjc.
Expected<std::string> getAppostjcSQL(const sqlb::Dialect& d, const Invoice& invoice, const InvoiceItem& line,
                                     const InvoiceLineValues& lv, const InvoiceValues& v, bool committedPaid);
Expected<std::string> getAppodistSQL(const sqlb::Dialect& d, int64_t voucherNumber, int64_t id, int64_t itemId,
                                     int64_t distId, const sqlb::Value& qty, const sqlb::Value& price);
// A jcdetail row of the invoice ("unable to calculate roundedCost for jcdetail").
Expected<std::string> getInsertRawJCReportSQL(const sqlb::Dialect& d, const InvoiceValues& v, const InvoiceJCRow& row);
Expected<std::string> getInvoiceIcPoHistSQL(const sqlb::Dialect& d, const Data& data, const InvoiceValues& v);
// The PO updates of billing, and their statements.
RowChange jcdetailTaxableReduction(int64_t serialNum, double taxable);
RowChange icpodistBilling(const std::string& purchaseOrderNumber, const std::string& jobCode, int itemLineNumber,
                          double itemShipQuantity, double outstandingTax);
RowChange icpoitemBilling(const std::string& purchaseOrderNumber, int itemLineNumber, double itemShipQuantity);
Expected<std::string> getUpdateJcdetailTaxableBySerialNumSQL(const sqlb::Dialect& d, int64_t serialNum, double taxable);
Expected<std::string> getRevertUpdateJcdetailTaxableBySerialNumSQL(const sqlb::Dialect& d, int64_t serialNum,
                                                                   double taxable);
Expected<std::string> getUpdateIcpodistSQL(const sqlb::Dialect& d, const std::string& purchaseOrderNumber,
                                           const std::string& jobCode, int itemLineNumber, double itemShipQuantity,
                                           double outstandingTax);
Expected<std::string> getRevertUpdateIcpodistSQL(const sqlb::Dialect& d, const std::string& purchaseOrderNumber,
                                                 const std::string& jobCode, int itemLineNumber,
                                                 double itemShipQuantity, double outstandingTax);
Expected<std::string> getUpdateIcpoitemSQL(const sqlb::Dialect& d, const std::string& purchaseOrderNumber,
                                           int itemLineNumber, double itemShipQuantity);
Expected<std::string> getRevertUpdateIcpoitemSQL(const sqlb::Dialect& d, const std::string& purchaseOrderNumber,
                                                 int itemLineNumber, double itemShipQuantity);
// The tables and keys those deletes match rows by, in the order they run.
std::vector<DocumentKey> invoiceRevertKeys(const InvoiceValues& v);
// The deletes that undo one call's rows, keyed so that they reach no other
// voucher's rows (see insert_invoice.h).
std::vector<RevertStatement> invoiceRevert(const sqlb::Dialect& d, const InvoiceValues& v,
                                           const AttachmentRows& attachments);

// Lookups (insert_invoice_lookups.cpp); each logs its SELECT.
Expected<VendorData> getVendorData(sql::DB& db, const sqlb::Dialect& d, const std::string& vennum);
Expected<int64_t> getNewVoucherNumber(sql::DB& db);
Expected<std::string> getDepartmentGlCode(sql::DB& db, const sqlb::Dialect& d, int64_t costTypeId,
                                          const std::string& jobCode);
Expected<int64_t> getPOJcUniqueID(sql::DB& db, const sqlb::Dialect& d, const std::string& purchaseOrderNumber,
                                  const std::string& jobCode, int itemLineNumber);
Expected<int64_t> getPOCostTypeID(sql::DB& db, const sqlb::Dialect& d, const std::string& purchaseOrderNumber,
                                  const std::string& jobCode, int itemLineNumber);
Expected<JcReport> getJCReportData(sql::DB& db, const sqlb::Dialect& d, const std::string& purchaseOrderNumber,
                                   const std::string& invoiceNumber, const std::string& vendorName, int64_t jcunique,
                                   int subtype, int reportType);

}  // namespace mavrel::computerease
