// The ComputerEase payload (a task's `data`). Keys are matched without regard
// to letter case and unknown keys are ignored, so the same document with its
// keys in upper case, or with an unknown key added to every object, decodes to
// the same payload (or fails with the same error).
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "check.h"
#include "computerease/writer/payload.h"

namespace {

using mavrel::Json;
using namespace mavrel::computerease;

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Upper-cases every field name (not the keys of the cost type map, which are
// data); false when two names of one object would then collide.
bool upperKeys(const Json& in, Json& out, bool keysAreData) {
  if (in.is_array()) {
    out = Json::array();
    for (const auto& v : in) {
      Json o;
      if (!upperKeys(v, o, false)) return false;
      out.push_back(std::move(o));
    }
    return true;
  }
  if (!in.is_object()) {
    out = in;
    return true;
  }
  out = Json::object();
  for (auto it = in.begin(); it != in.end(); ++it) {
    std::string key = keysAreData ? it.key() : upper(it.key());
    if (out.contains(key)) return false;
    Json o;
    if (!upperKeys(it.value(), o, !keysAreData && upper(it.key()) == "COSTTYPESTOEXTERNALIDS")) return false;
    out[key] = std::move(o);
  }
  return true;
}

// Adds a key no record knows to every object that is a record.
void addUnknown(Json& j, bool keysAreData) {
  if (j.is_array()) {
    for (auto& v : j) addUnknown(v, false);
  } else if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it)
      addUnknown(it.value(), !keysAreData && upper(it.key()) == "COSTTYPESTOEXTERNALIDS");
    if (!keysAreData && !j.contains("zzUnknownKey")) j["zzUnknownKey"] = Json::array({1, {{"a", nullptr}}});
  }
}

std::string item(const Item& i) {
  return fmt::format("[{} {} {} {} {} {} {} {} {} {} {} {}]", i.Id, i.LineNumber, i.Description, i.Quantity, i.ExtPrice,
                     i.UnitPrice, i.CostType.Code, i.TaxCode.TaxPercent, i.LumpSumItemIds.size(), i.ParentLineNumber,
                     i.CostsInventoryItemLedgerEntry.Ledger.InventoryItem.ItemCode.Code,
                     i.DestinationInventoryItemLedger.Job.Code);
}

std::string changes(const ChangeOrderItemChanges& c) {
  return fmt::format("<{} {} {} {} {} {}>", c.Id, c.LineNumber, c.Description.value_or("-"), c.Quantity.value_or(-1),
                     c.TaxCode.value_or("-"), c.LumpSumItemIds ? c.LumpSumItemIds->size() : 99);
}

// The payload's fields that show whether every level decoded alike.
std::string fingerprint(const Data& d) {
  std::string s = fmt::format("{} {} {} | {} {} {} {} {} {} {} {} |", d.IntegrationData.ComputerEaseDirect.POTaxMethod,
                              d.IntegrationData.ComputerEaseDirect.DisableTaxCodeLinking, d.AgentData.EnableAttachments,
                              d.Order.PurchaseOrderNumber, d.Order.Title, d.Order.TaxExempt, d.Order.Job.Code,
                              d.Order.Total, d.Order.TaxCode.TaxPercent, d.Order.DeliveryLocation.City,
                              d.Order.PrimaryLocation);
  for (const auto& i : d.Order.Items) s += item(i);
  for (const auto& i : d.Order.LumpSumItems) s += item(i);
  if (d.ChangeOrder) {
    const auto& c = *d.ChangeOrder;
    s += fmt::format(" co {} {} {} {} {} {}", c.Id, c.BaseVersion.VersionNumber, c.CompareVersion.ItemSnapshots.size(),
                     c.CompareVersion.OrderSnapshot.JobId, c.ModifiedOrderValues.Total.value_or(-1),
                     c.ModifiedOrderValues.TaxExempt.value_or(false));
    for (const auto& i : c.ModifiedItems) s += changes(i);
    for (const auto& i : c.AddedItems) s += changes(i);
    for (const auto& i : c.CompareVersion.ItemSnapshots)
      s += fmt::format("({} {} {})", i.LineNumber, i.ExtPrice, i.IntegrationData.ComputerEaseDirect.CostTypeCode);
  }
  s += fmt::format(" inv {} {} {} {}", d.Invoice.InvoiceNumber, d.Invoice.TotalDue, d.Invoice.Vendor.Code,
                   d.Invoice.InvoiceItems.size());
  for (const auto& i : d.Invoice.InvoiceItems)
    s += fmt::format("{{{} {} {} {}}}", i.LineNumber, i.ShipQuantity, i.OrderItems.size(), i.GlCode.Code);
  s += fmt::format(" {} {} {}", d.Attachments.size(), d.Vendor.Vennum, d.CostTypesToExternalIds.size());
  for (const auto& [k, v] : d.CostTypesToExternalIds) s += k + "=" + v + ";";
  return s;
}

std::string outcome(const mavrel::Expected<Data>& d) { return d ? "ok " + fingerprint(*d) : "error " + d.error().text(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = parseData(text);
  if (!decoded) FUZZ_CHECK(!decoded.error().text().empty(), "an error without text");
  auto doc = mavrel::json::parse(text);
  if (!doc) {
    FUZZ_CHECK(!decoded, "a document that is not JSON was accepted");
    return 0;
  }
  const std::string first = outcome(decoded);
  FUZZ_CHECK(outcome(decodeData(*doc)) == first, "decoding the parsed document differs from decoding the text");

  Json upperDoc;
  if (upperKeys(*doc, upperDoc, false))
    FUZZ_CHECK(outcome(decodeData(upperDoc)) == first, "upper-case keys decode differently");

  Json extended = *doc;
  addUnknown(extended, false);
  FUZZ_CHECK(outcome(decodeData(extended)) == first, "an unknown key changed the decoding");
  return 0;
}
