#pragma once
// The change order writer: added and modified lines and new totals applied to
// a purchase order written earlier. Every change is undone again (added rows
// deleted, changed rows restored, first change first) when a later step fails;
// the job-cost counter keeps what it was advanced to.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "computerease/change_order/records.h"
#include "computerease/statement/datetime.h"
#include "computerease/writer/undo_in_doubt.h"
#include "computerease/writer/writer.h"
#include "core/expected.h"

namespace mavrel::computerease {

Result insertChangeOrder(const CEDChangeOrder& changeOrder, bool hasEquipmentModule);

// ---- Reads of the purchase order's current state (logged before they run) ----

// True when an icpo row carries the number; any error reads as false (the
// change order is then refused as one for a purchase order that does not exist).
bool checkIfPurchaseOrderExists(const Writer& w, const std::string& purchaseOrderNumber);
// True when an apvoucher row carries the number. A query that fails is an
// error, never "no invoice": the change order is then refused.
Expected<bool> checkIfInvoiceLinkedToPurchaseOrderExists(const Writer& w, const std::string& purchaseOrderNumber);
// How many committed-cost rows (type 20) carry the job-cost number: the rows
// the committed-cost update of a modified line changes.
Expected<int64_t> countCommittedJCDetails(const Writer& w, int64_t jobDetUnique);

// The PO's lines keyed by itemid.
Expected<std::map<int, POItemData>> getCEItemMapFromPO(const Writer& w, const std::string& poNum);

// The PO's distributions keyed by itemid (the last row of a line wins), with
// how many distributions each line has.
struct CEItemDistributions {
  std::map<int, POItemDistrubutionData> byItem;
  std::map<int, int> count;
};
Expected<CEItemDistributions> getCEItemDistributionMapFromPO(const Writer& w, const std::string& poNum);

// The jcdetail row of that number and type with the highest serial number.
Expected<JCDetailData> getMostRecentJCDetail(const Writer& w, const std::string& poNum, int jcDetailType,
                                             int64_t jobDetUnique);
// The header; "error fetching icpo entry" / "multiple records found for the given icpo - expected only one".
Expected<IcPO> getIcPO(const Writer& w, const std::string& poNum);
// The newest history row as getInsertIcPOHistSQL writes it.
Expected<IcPOHist> getMostRecentIcPOHist(const Writer& w, const Order& order, const std::string& vendorCode,
                                         const DateTime& createdAtTime, double totalChange);

// ---- Conversions ----

Order castOrderSnapshotToOrder(const OrderSnapshot& snapshot, const Order& order, double orderTotal, double orderTax);
int8_t getComplexPOValFromItemSnapshots(const std::vector<ItemSnapshot>& itemSnapshots);

// ---- Statement builders ----
// A build error (a value that cannot be written, such as NaN) is an error,
// never an empty text; the two updates of a modified line give the empty text
// only when the line carries nothing for their table.

Expected<std::string> getDeleteIcPOItemSQL(const sqlb::Dialect& d, const std::string& poNum, int lineNumber);
Expected<std::string> getDeleteIcPODistSQL(const sqlb::Dialect& d, const std::string& poNum, int lineNumber);
Expected<std::string> getDeleteJcDetailSQL(const sqlb::Dialect& d, const JCDetailData& jcDetail);
// The updates, as the row changes they make (an empty `written` when the
// line carries nothing for the table), and as statements.
RowChange icPOItemChange(const ChangeOrderItemChanges& modifiedItem, const std::string& poNum,
                         double modifiedUnitCost);
RowChange icPODistChange(const ChangeOrderItemChanges& modifiedItem, const ItemSnapshot& zervItemSnapshot,
                         const std::string& poNum);
Expected<RowChange> committedJCDetailChange(const JCDetailData& prevJCDetail, const ItemSnapshot& zervItemSnapshot,
                                            const POItemDistrubutionData& cePODist, const std::string& poNum);
RowChange icPOChange(const std::string& poNum, double total, double orderTax, int8_t complexPO);
Expected<std::string> getUpdateIcPOItemSQL(const sqlb::Dialect& d, const ChangeOrderItemChanges& modifiedItem,
                                           const std::string& poNum, double modifiedUnitCost);
Expected<std::string> getRevertIcPOItemSQL(const sqlb::Dialect& d, const POItemData& poItemData,
                                           const std::string& poNum, int lineNumber);
Expected<std::string> getUpdateIcPODistSQL(const sqlb::Dialect& d, const ChangeOrderItemChanges& modifiedItem,
                                           const ItemSnapshot& zervItemSnapshot, const std::string& poNum);
Expected<std::string> getRevertIcPODistSQL(const sqlb::Dialect& d, const POItemDistrubutionData& poDistData,
                                           const std::string& poNum, int lineNumber);
Expected<std::string> getUpdateCommittedJCDetailSQL(const sqlb::Dialect& d, const JCDetailData& prevJCDetail,
                                                    const ItemSnapshot& zervItemSnapshot,
                                                    const POItemDistrubutionData& cePODist, const std::string& poNum);
Expected<std::string> getRevertCommittedJCDetailSQL(const sqlb::Dialect& d, const JCDetailData& prevJCDetail);
Expected<std::string> getUpdateIcPOSQL(const sqlb::Dialect& d, const std::string& poNum, double total,
                                       double orderTax, int8_t complexPO);
Expected<std::string> getRevertIcPOSQL(const sqlb::Dialect& d, const std::string& poNum, double prevTotal,
                                       double prevTotalTax, double prevOutstandingTax, int8_t prevComplexPO);
Expected<std::string> getInsertIcPOHistSQL(const sqlb::Dialect& d, const Order& order, const std::string& vendorCode,
                                           const DateTime& createdAtTime, double totalChange);
// Finds the history row just written and builds its delete; on failure logs
// "revertIcPOHist failed:" with the error and returns it.
Expected<std::string> getRevertIcPOHistSQL(const Writer& w, const Order& order, const std::string& vendorCode,
                                           const DateTime& createdAtTime, double totalChange);

}  // namespace mavrel::computerease
