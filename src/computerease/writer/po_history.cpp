/*
 * Builds one icpohist row from an order, a vendor code, an amount and a creation time, for
 * inserting it or matching it again, with the title cut to the description limit.
 */
#include "computerease/writer/po_history.h"

#include "computerease/writer/constants.h"
#include "computerease/writer/values.h"

namespace mavrel::computerease {

sqlb::Record icPoHistRow(const Order& order, const std::string& vendorCode, double amount,
                         const DateTime& createdAtTime) {
  return {
      {"amount", amount},
      {"date", formatDateSQL(createdAtTime)},
      {"des", truncateString(order.Title, IcpohistDescriptionMaxlength)},
      {"invnum", ""},
      {"ponum", order.PurchaseOrderNumber},
      {"type", IcPoHistTypePO},
      {"vennum", vendorCode},
  };
}

}  // namespace mavrel::computerease
