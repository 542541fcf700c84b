#pragma once
// The purchase order writer: one icpo header, per line its icpoitem,
// icpodist and committed jcdetail rows, the icpohist row and the attachment
// rows. A failed write deletes the order's rows again by PO number, so an
// order whose number any of those tables already holds (another order's, or
// an invoice's billing of a PO that was never written) is refused before the
// first write.
#include <cstdint>
#include <string>
#include <vector>

#include "computerease/statement/datetime.h"
#include "computerease/writer/revert.h"
#include "computerease/writer/revert_scope.h"
#include "computerease/writer/writer.h"
#include "core/expected.h"

namespace mavrel::computerease {

Result insertPurchaseOrder(const CEDPurchaseOrder& po, bool hasEquipmentModule);

// True when the order's PO number may be used: no icpo row carries it. A
// query that fails is an error, never "free".
Expected<bool> checkPurchaseOrderNumberUniqueness(const CEDPurchaseOrder& po);
// One more than the highest icpo.serialnum, 1 on an empty table.
Expected<int64_t> getNextSerialNumber(const CEDPurchaseOrder& po);
// The line that carries the order's sales tax when taxes are written as a line item.
Item buildTaxLine(const Order& order);
// The PO's history row; the text is logged.
Expected<std::string> getIcPoHistSQL(const sqlb::Dialect& d, const Order& order, const std::string& vendorCode,
                                     double total, const DateTime& createdAtTime);
// The tables and key the revert deletes by: icpoitem, icpodist, jcdetail,
// icpo, icpohist, each by PO number.
std::vector<DocumentKey> purchaseOrderRevertKeys(const std::string& purchaseOrderNumber);
// The deletes that undo an order: icpoitem, icpodist, jcdetail, icpo, icpohist
// by PO number, then the icpoattachment rows whose serials are given (the rows
// this task registered under the PO's serial number `ownerKey`).
std::vector<RevertStatement> purchaseOrderRevert(const sqlb::Dialect& d, const std::string& purchaseOrderNumber,
                                                 int64_t ownerKey = 0,
                                                 const std::vector<int64_t>& attachmentSerials = {});

}  // namespace mavrel::computerease
