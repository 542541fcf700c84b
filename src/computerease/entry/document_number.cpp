/*
 * Reaches the number in two steps through raw JSON, first the document object and then its number,
 * and parses just that last piece. A missing step gives "".
 */
#include "computerease/entry/document_number.h"

#include "computerease/writer/constants.h"
#include "core/json.h"
#include "core/json_stream.h"

namespace mavrel::computerease {

bool numberedByInvoice(std::string_view entityType) { return entityType == EntityInvoice; }

std::string documentNumberOf(const task::Task& t) {
  if (t.Data.empty()) return "";
  const bool invoice = numberedByInvoice(t.EntityType);
  auto outer = json::rawMember(t.Data, invoice ? "invoice" : "order");
  if (!outer) return "";
  auto raw = json::rawMember(*outer, invoice ? "invoiceNumber" : "purchaseOrderNumber");
  if (!raw) return "";
  auto value = json::parse(*raw);
  // A number sent unquoted, such as 1042, is not a JSON string and gives "" too.
  return value && value->is_string() ? value->get<std::string>() : "";
}

}  // namespace mavrel::computerease
