#pragma once
// The change order writer's step list over one task (see insert_change_order.h
// for the entry, the reads and the statement builders). Each step either
// completes or hands back the task's FAILED result, the revert list already run.
#include <cstdint>
#include <map>
#include <string>

#include "computerease/change_order/insert_change_order.h"
#include "computerease/statement/datetime.h"
#include "computerease/writer/lookups.h"
#include "computerease/writer/writer_session.h"

namespace mavrel::computerease {

// Every recorded revert statement fails under this prefix.
inline constexpr const char* kChangeOrderRevertPrefix = "unable to revert co insert:";

// Values fixed once per task (the preparation step).
struct COTaskValues {
  std::string poNum;  // the compare version's PO number (equal to the task order's)
  bool taxExempt = false;
  DateTime createdAtTime;
  std::string vendorName;
  std::string primaryLocation;
  std::string jobNum;
  int64_t defaultAccountingPeriod = 0;
  double orderTotal = 0;
  double orderSalesTax = 0;
  double salesTax = 0;  // the header's tax before the also-pay taxes
  int taxable = 0;      // icpoitem.taxable of added lines; set once an also-pay chain applies
  Order order;          // the compare version as an order
  std::map<int, ItemSnapshot> compare, base;
  std::map<int, POItemData> cePOItems;
  CEItemDistributions cePOItemDistributions;
  bool disableTaxCodeLinking = false;
  bool taxAsDirectPayCode = false;
  std::string taxCode;       // icpodist.taxnum of added lines
  std::string salesTaxCode;  // starts the also-pay chain of added lines
};

// A modified line with any of these changes its PO line or distribution and
// then its committed-cost row.
bool changesCommittedCost(const ChangeOrderItemChanges& modified);
// Why the committed-cost update of a line would not change exactly one row.
std::string committedCostRefusal(int lineNumber, int64_t rows, int64_t jobDetUnique);

// The refusals of a change order, in order; nil when it may be applied.
Error checkIfChangeOrderCanBeCreated(const Writer& w, const std::string& poNum, const ChangeOrder& changeOrder,
                                     const std::map<int, POItemData>& cePOItems,
                                     const CEItemDistributions& distributions);

class ChangeOrderWriter {
 public:
  ChangeOrderWriter(const CEDChangeOrder& co, bool hasEquipmentModule);
  Result run();

 private:
  // insert_change_order.cpp: the order as a whole.
  Outcome checkPayload();
  Outcome prepare();
  Outcome resolveJob();
  Outcome readPurchaseOrder();
  void fixTaxValues();
  Outcome writeHeaderAndHistory();

  // insert_change_order_lines.cpp: one line.
  Outcome writeAddedLine(const ChangeOrderItemChanges& added);
  Outcome writeAddedLineCost(const JCDetailArgs& args, const char* buildFailure, const char* runFailure,
                             const char* readFailure);
  // Before a committed-cost insert: the delete that undoes it whether or not it took effect.
  Outcome undoCostRowIfInDoubt(const JCDetailArgs& args, const std::string& failure);
  Outcome writeModifiedLine(const ChangeOrderItemChanges& modified);
  Outcome writeLineUpdate(const RowChange& change, const Expected<std::string>& revert, const std::string& failure,
                          bool& ran);
  // Before an update: its compare-and-set restore for the task ledger, or
  // `restore` (by key) where none can be built.
  Outcome undoIfInDoubt(const RowChange& change, const std::string& restore, const std::string& failure);

  // Logs `message`, reverts, fails with it.
  Outcome failLogged(const std::string& message);
  // A statement that undoes the change just made; one that cannot be built
  // fails the task under `failure` (the revert list never holds an empty text).
  Outcome record(const Expected<std::string>& revert, const std::string& failure);
  // Builds are checked by the caller; runs `statement` (logged) and frames its error.
  Outcome runLogged(const std::string& statement, const std::string& failure);

  const CEDChangeOrder& co_;
  WriterSession s_;
  const Data& data_;
  const ChangeOrder* changeOrder_ = nullptr;
  const bool hasEquipmentModule_;
  std::vector<ChangeOrderItemChanges> added_;
  std::vector<ItemSnapshot> compareItems_;
  COTaskValues v_;
  double alsoPayTaxValue_ = 0;
  RowRestores restores_;
};

}  // namespace mavrel::computerease
