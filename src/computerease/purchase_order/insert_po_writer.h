#pragma once
// The purchase order writer's step list over one task (see insert_po.h for the
// entry). Each step either completes or hands back the task's FAILED result.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "computerease/purchase_order/insert_po.h"
#include "computerease/statement/datetime.h"
#include "computerease/writer/attachments.h"
#include "computerease/writer/writer_session.h"

namespace mavrel::computerease {

// Values fixed once per task.
struct POTaskValues {
  bool taxExempt = false;
  bool disableTaxCodeLinking = false;
  bool taxAsDirectPayCode = false;
  bool shouldCreateTaxLine = false;
  bool isLotPOs = false;
  double amount = 0;
  std::string defaultPhaseCode;
  std::string defaultCostCategory;
  DateTime createdAtTime;
  DateTime needByDateTime;
  int64_t defaultAccountingPeriod = 0;
  std::string jobNum;
  std::string vendorName;
  std::string primaryLocation;
  int64_t nextSerialNumber = 0;
  std::string taxCode;       // written as the distributions' tax and the header's default tax
  std::string salesTaxCode;  // the header's sales tax code; starts the also-pay chain
  double salesTax = 0;
};

// Values of one prepared line.
struct POLineValues {
  double itemCost = 0;
  double modifiedUnitCost = 0;
  double itemTaxValue = 0;
  double committedCost = 0;
  double outstandingTax = 0;
  double icpodistOutstandingTax = 0;
  int64_t costTypeId = 0;
  int64_t jobCostNumber = 0;  // the job-cost counter's last used value + 1
  int8_t lotSW = 0;
  int taxable = 0;
};

class PurchaseOrderWriter {
 public:
  PurchaseOrderWriter(const CEDPurchaseOrder& po, bool hasEquipmentModule);
  Result run();

 private:
  // insert_po.cpp: the order as a whole.
  void deriveSwitches();
  Outcome checkAndResolve();
  Outcome resolveJob();
  void fixTaxValues();
  Outcome checkCostTypes();
  void prepareItems();
  Outcome writeHeader();
  Outcome writeHistory();
  Outcome registerAttachments();

  // insert_po_lines.cpp: one prepared line.
  Outcome writeLine(size_t index);
  Outcome computeLineValues(const Item& item, POLineValues& line);
  Outcome writeLineRows(const Item& item, const POLineValues& line);
  bool isTaxLine(const Item& item) const;

  // A failed write (or what it depends on): "Unable to insert <table> query:<failure>",
  // announced on standard output first.
  Outcome failAt(std::string_view tableName, const std::string& failure);
  Outcome run(std::string_view tableName, const Expected<std::string>& statement, Logging logging);

  const CEDPurchaseOrder& po_;
  WriterSession s_;
  const Data& data_;
  const bool hasEquipmentModule_;
  // The order as received; the writer works on views of its lines, so a
  // large order is not copied.
  const Order& received_;
  const Order& order_;
  std::optional<Item> taxLine_;  // the tax as a line of its own (POTaxMethod "LINE_ITEM")
  const std::string& poNum_;
  POTaskValues v_;
  int taxable_ = 0;
  double alsoPayTaxValue_ = 0;
  std::vector<Item> lotLines_;     // lot groups and their members, made for a lot PO
  std::vector<const Item*> items_;  // the lines to write, in order
  AttachmentRows attachments_;  // icpoattachment rows this task added
};

// Row statements (insert_po_rows.cpp), built only: the writer logs each one
// itself, the line statements before any of them runs.
Expected<std::string> getIcPoItemSQL(const sqlb::Dialect& d, const std::string& poNum, const Item& item,
                                     const POLineValues& line, const POTaskValues& v);
Expected<std::string> getIcPoDistSQL(const sqlb::Dialect& d, const std::string& poNum, const Item& item,
                                     const POLineValues& line, const POTaskValues& v);
Expected<std::string> getIcPoSQL(const sqlb::Dialect& d, const Order& order, const VendorInfo& vendor,
                                 const std::vector<const Item*>& items, const POTaskValues& v, double alsoPayTaxValue);

}  // namespace mavrel::computerease
