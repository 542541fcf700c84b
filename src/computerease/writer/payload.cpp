/*
 * Turns the JSON text of a task's payload into a `Data` record, and builds a task's failed and
 * successful results. `parseData` parses the text with a `PayloadStream` that decodes the elements
 * of the long lists one by one into typed vectors, while the rest becomes an ordinary JSON
 * document. `decodeData` then walks that document through the `fields` functions, which reach
 * nested records and lists through `object`, `list` and `textMap`. Where `list` meets a streamed
 * array, `takeStreamed` moves the finished vector out of the stream, found through a pointer that
 * `parseData` sets for the current thread. Errors climb from nested decoders to the root, and
 * these helpers do nothing once their decoder has failed.
 */
#include "computerease/writer/payload.h"

#include <fmt/format.h>

#include <type_traits>
#include <variant>

#include "computerease/writer/limits.h"
#include "core/json_stream.h"

namespace mavrel::computerease {

Result Task::NewFailedTask(std::string errMessage) const {
  Result r;
  r.Id = Id;
  r.Result = task::kFailed;
  r.ErrorMessage = std::move(errMessage);
  return r;
}

Result Task::NewSuccess() const {
  Result r;
  r.Id = Id;
  r.Result = task::kSuccess;
  return r;
}

namespace {

using json::Decoder;

// Path of a field for error texts: "Data.order" and "items" give "Data.order.items". The key is
// spelled as the code asks for it, whatever its case in the document.
std::string child(const Decoder& d, std::string_view key) { return d.where() + "." + std::string(key); }

// Each record lists its keys once; nested records and lists go through the
// helpers below so that every error names the full path of the field.
template <typename T>
void fields(Decoder& d, T& out);

// Decodes one value that has already been found, either as a text or as a record with its own
// nested decoder. Failures are handed to `parent`, so the caller has only its own decoder to
// check.
template <typename T>
void decodeValue(Decoder& parent, const Json& v, const std::string& where, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    // A null text keeps what `out` holds. In a list that is the empty string just appended, so the
    // null still takes up a position.
    if (v.is_null()) return;
    auto r = json::asText(v, where);
    if (!r) parent.fail(r.error());
    else out = std::move(*r);
  } else {
    Decoder sub(v, where);
    // The fields are read only if the nested decoder accepted the value. Its error already carries
    // the full path, so it is passed up as it is.
    if (sub.error().ok()) fields(sub, out);
    parent.fail(sub.error());
  }
}

template <typename T>
void object(Decoder& d, std::string_view key, T& out) {
  if (d.error().failed()) return;
  if (const Json* v = d.value(key)) decodeValue(d, *v, child(d, key), out);
}

// The optional is filled only when the key yields a value, so `has_value()` later tells whether
// the record was given. The payload's `changeOrder` depends on this.
template <typename T>
void object(Decoder& d, std::string_view key, std::optional<T>& out) {
  if (d.error().failed()) return;
  if (const Json* v = d.value(key)) decodeValue(d, *v, child(d, key), out.emplace());
}

template <typename T>
void takeStreamed(Decoder& d, size_t instance, std::vector<T>& out);

// Fills `out` from one of two sources: an array already decoded while the text was read, or an
// array still held as JSON.
template <typename T>
void list(Decoder& d, std::string_view key, std::vector<T>& out) {
  if (d.error().failed()) return;
  const Json* v = d.value(key);
  if (!v) return;
  // Must come before the array check, because a streamed list is represented in the document by a
  // marker for its instance and not by its elements.
  if (auto instance = json::streamedInstance(*v)) return takeStreamed(d, *instance, out);
  if (!v->is_array()) return d.typeError(key, *v, "array");
  out.clear();
  // Stops at the first faulty element. That element stays in `out` partly filled, but `decodeData`
  // then returns the error and drops the record.
  for (size_t i = 0; i < v->size() && d.error().ok(); ++i) {
    decodeValue(d, (*v)[i], fmt::format("{}[{}]", child(d, key), i), out.emplace_back());
  }
}

// Keeps "not given" apart from "given but empty": an absent key leaves the optional unset, while
// `[]` gives a present, empty vector. For a change order line the first means unchanged.
// `emplace()` returns the plain vector, so the inner call picks the other overload.
template <typename T>
void list(Decoder& d, std::string_view key, std::optional<std::vector<T>>& out) {
  if (d.error().failed() || !d.value(key)) return;
  list(d, key, out.emplace());
}

// Reads an object whose keys are data, not field names, so they are stored exactly as written. A
// null value still makes an entry, with an empty text, because `out[...]` creates it before the
// value is decoded.
void textMap(Decoder& d, std::string_view key, std::map<std::string, std::string>& out) {
  if (d.error().failed()) return;
  const Json* v = d.value(key);
  if (!v) return;
  if (!v->is_object()) return d.typeError(key, *v, "object");
  for (auto it = v->begin(); it != v->end() && d.error().ok(); ++it) {
    decodeValue(d, it.value(), child(d, key) + "." + it.key(), out[it.key()]);
  }
}

void codeOnly(Decoder& d, std::string& code) { d.text("code", code); }

// The general `fields` template has no body, so a record type without a specialisation fails to
// link. A specialisation must also stand above the first record that holds its type, since
// `object` or `list` instantiates it there. Hence the order: codes first, `Data` last.
template <> void fields(Decoder& d, Job& o) { codeOnly(d, o.Code); }
template <> void fields(Decoder& d, Phase& o) { codeOnly(d, o.Code); }
template <> void fields(Decoder& d, CostCategory& o) { codeOnly(d, o.Code); }
template <> void fields(Decoder& d, ItemCode& o) { codeOnly(d, o.Code); }
template <> void fields(Decoder& d, Vendor& o) { codeOnly(d, o.Code); }
template <> void fields(Decoder& d, CostType& o) {
  d.text("code", o.Code);
  d.text("description", o.Description);
}
template <> void fields(Decoder& d, GlCode& o) {
  d.text("code", o.Code);
  d.text("description", o.Description);
}
template <> void fields(Decoder& d, TaxCode& o) {
  d.text("code", o.Code);
  d.number("taxPercent", o.TaxPercent);
}
template <> void fields(Decoder& d, OrderItem& o) { d.int32("lineNumber", o.LineNumber); }

template <> void fields(Decoder& d, DeliveryLocation& o) {
  d.text("addressLine1", o.AddressLine1);
  d.text("addressLine2", o.AddressLine2);
  d.text("city", o.City);
  d.text("name", o.Name);
  d.text("state", o.State);
  d.text("type", o.Type);
  d.text("zipcode", o.Zipcode);
  d.text("phone", o.Phone);
}

template <> void fields(Decoder& d, AttachmentFile& o) {
  d.text("id", o.Id);
  d.text("name", o.Name);
  d.text("url", o.Url);
}

template <> void fields(Decoder& d, InventoryItem& o) {
  d.text("description", o.Description);
  object(d, "itemCode", o.ItemCode);
}
template <> void fields(Decoder& d, LedgerLocation& o) { d.text("externalId", o.ExternalId); }
template <> void fields(Decoder& d, Ledger& o) {
  object(d, "inventoryItem", o.InventoryItem);
  object(d, "location", o.Location);
}
template <> void fields(Decoder& d, CostsInventoryItemLedgerEntry& o) {
  d.text("action", o.Action);
  object(d, "destinationJob", o.DestinationJob);
  object(d, "ledger", o.Ledger);
  d.text("notes", o.Notes);
  d.number("quantity", o.Quantity);
  d.number("quantityAddedToInternalOrder", o.QuantityAddedToInternalOrder);
  d.number("quantityIgnoredForCosting", o.QuantityIgnoredForCosting);
  object(d, "returnedFromJob", o.ReturnedFromJob);
  d.text("type", o.Type);
}
template <> void fields(Decoder& d, DestinationInventoryItemLedger& o) { object(d, "job", o.Job); }

// Shared by `Item` and `ItemSnapshot`. It runs on the record's own decoder instead of opening a
// nested one, which is what puts these keys at the record's level.
void baseItem(Decoder& d, BaseItem& o) {
  d.text("id", o.Id);
  d.int32("lineNumber", o.LineNumber);
  d.text("description", o.Description);
  d.number("extPriceIncludingTax", o.ExtPriceIncludingTax);
  d.text("unitsOfMeasure", o.UnitsOfMeasure);
  d.number("quantity", o.Quantity);
}

// Codes are nested records here: a phase arrives as {"phase": {"code": "01"}}. Invoice items,
// snapshots and change order lines carry some or all of theirs as plain texts, so the decoders
// can't be swapped.
template <> void fields(Decoder& d, Item& o) {
  baseItem(d, o);
  d.number("extPrice", o.ExtPrice);
  d.number("unitPrice", o.UnitPrice);
  object(d, "costCategory", o.CostCategory);
  object(d, "costType", o.CostType);
  object(d, "phase", o.Phase);
  object(d, "taxCode", o.TaxCode);
  object(d, "glCode", o.GlCode);
  object(d, "itemCode", o.ItemCode);
  list(d, "lumpSumItemIds", o.LumpSumItemIds);
  d.int32("parentLineNumber", o.ParentLineNumber);
  object(d, "costsInventoryItemLedgerEntry", o.CostsInventoryItemLedgerEntry);
  object(d, "destinationInventoryItemLedger", o.DestinationInventoryItemLedger);
}

// Shared by `Order` and `OrderSnapshot`, on the record's own decoder. `taxCode` is a record with
// code and percentage here, but a plain text in `ModifiedOrderValues`.
void baseOrder(Decoder& d, BaseOrder& o) {
  d.text("purchaseOrderNumber", o.PurchaseOrderNumber);
  d.text("title", o.Title);
  d.text("name", o.Name);
  d.text("createdAt", o.CreatedAt);
  d.text("needByDateDay", o.NeedByDateDay);
  d.boolean("generalStock", o.GeneralStock);
  d.boolean("taxExempt", o.TaxExempt);
  d.text("notes", o.Notes);
  object(d, "taxCode", o.TaxCode);
  d.text("transactionType", o.TransactionType);
  d.text("type", o.Type);
}

template <> void fields(Decoder& d, Order& o) {
  baseOrder(d, o);
  object(d, "job", o.Job);
  d.number("total", o.Total);
  d.number("salesTax", o.SalesTax);
  object(d, "phase", o.Phase);
  object(d, "costCategory", o.CostCategory);
  d.text("whLocationExternalId", o.PrimaryLocation);
  object(d, "deliveryLocation", o.DeliveryLocation);
  // In `parseData` this list and the next are streamed. Their keys must agree, apart from case,
  // with the paths in `streamedLists`, or they are decoded here from whole arrays without the line
  // limit.
  list(d, "items", o.Items);
  list(d, "lumpSumItems", o.LumpSumItems);
}

// Mixes both forms: phase, cost category and tax code are plain texts, while cost type, item code
// and GL code are nested records.
template <> void fields(Decoder& d, InvoiceItem& o) {
  d.text("description", o.Description);
  d.number("shipQuantity", o.ShipQuantity);
  d.number("unitPriceFloat", o.UnitPriceFloat);
  d.number("extPriceFloat", o.ExtPriceFloat);
  d.number("extPriceFloatIncludingTax", o.ExtPriceFloatIncludingTax);
  d.int32("lineNumber", o.LineNumber);
  d.text("phaseCode", o.PhaseCode);
  d.text("costCategory", o.CostCategory);
  d.text("unitsOfMeasure", o.UnitsOfMeasure);
  d.text("taxCode", o.TaxCode);
  d.number("taxRate", o.TaxRate);
  list(d, "orderItems", o.OrderItems);
  object(d, "costType", o.CostType);
  object(d, "itemCode", o.ItemCode);
  object(d, "glCode", o.GlCode);
}

template <> void fields(Decoder& d, Invoice& o) {
  d.text("invoiceNumber", o.InvoiceNumber);
  d.text("title", o.Title);
  d.text("createdAt", o.CreatedAt);
  d.text("accountingDate", o.AccountingDate);
  d.text("invoiceDate", o.InvoiceDate);
  d.text("paidAt", o.PaidAt);
  d.text("dueDate", o.DueDate);
  d.number("totalDue", o.TotalDue);
  d.number("subtotal", o.Subtotal);
  object(d, "job", o.Job);
  object(d, "glCode", o.GlCode);
  object(d, "vendor", o.Vendor);
  list(d, "invoiceItems", o.InvoiceItems);
}

template <> void fields(Decoder& d, ItemSnapshotCodes& o) {
  d.text("costCategory", o.CostCategoryCode);
  d.text("costType", o.CostTypeCode);
  d.text("phaseCode", o.PhaseCodeCode);
  d.text("glCode", o.GlCodeCode);
  d.text("itemCode", o.ItemCodeCode);
}
template <> void fields(Decoder& d, ItemSnapshotIntegrationData& o) { object(d, "computerEaseDirect", o.ComputerEaseDirect); }

// The prices come under other keys than in `Item` ("extPriceFloat", not "extPrice"), though the
// members have the same names.
template <> void fields(Decoder& d, ItemSnapshot& o) {
  baseItem(d, o);
  d.number("extPriceFloat", o.ExtPrice);
  d.number("unitPriceFloat", o.UnitPrice);
  d.number("taxRate", o.TaxRate);
  d.text("taxCode", o.TaxCodeCode);
  object(d, "integrationData", o.IntegrationData);
}

template <> void fields(Decoder& d, OrderSnapshotCodes& o) {
  d.text("phaseCodeId", o.PhaseCodeId);
  d.text("costCategoryId", o.CostCategoryId);
  d.text("costTypeId", o.CostTypeId);
}
template <> void fields(Decoder& d, OrderSnapshotIntegrationData& o) { object(d, "computerEaseDirect", o.ComputerEaseDirect); }

template <> void fields(Decoder& d, OrderSnapshot& o) {
  baseOrder(d, o);
  d.text("jobId", o.JobId);
  object(d, "integrationData", o.IntegrationData);
}

template <> void fields(Decoder& d, OrderVersion& o) {
  list(d, "itemSnapshots", o.ItemSnapshots);
  object(d, "orderSnapshot", o.OrderSnapshot);
  d.int32("number", o.VersionNumber);
}

// Sales tax, tax code, exemption and total are optional, so a given 0 or false differs from an
// absent key. The two integration texts are not, and read as empty either way.
template <> void fields(Decoder& d, ModifiedOrderValues& o) {
  d.text("integrationState", o.IntegrationState);
  d.text("integrationLastSync", o.IntegrationLastSync);
  d.number("salesTax", o.SalesTax);
  d.text("taxCode", o.TaxCode);
  d.boolean("taxExempt", o.TaxExempt);
  d.number("total", o.Total);
}

// `id` and `lineNumber` are not optional: an absent line number reads as 0, the same as a given 0.
template <> void fields(Decoder& d, ChangeOrderItemChanges& o) {
  d.text("id", o.Id);
  d.int32("lineNumber", o.LineNumber);
  d.text("description", o.Description);
  d.number("extPrice", o.ExtPrice);
  d.number("extPriceIncludingTax", o.ExtPriceIncludingTax);
  d.number("unitPrice", o.UnitPrice);
  d.text("unitsOfMeasure", o.UnitsOfMeasure);
  d.number("quantity", o.Quantity);
  d.text("costCategory", o.CostCategory);
  d.text("costType", o.CostType);
  d.text("phase", o.Phase);
  d.text("taxCode", o.TaxCode);
  d.number("taxRate", o.TaxRate);
  d.text("glCode", o.GlCode);
  d.text("itemCode", o.ItemCode);
  list(d, "lumpSumItemIds", o.LumpSumItemIds);
}

// Modified and added lines share one record type, so only the list a line came from tells them
// apart.
template <> void fields(Decoder& d, ChangeOrder& o) {
  d.text("id", o.Id);
  object(d, "baseVersion", o.BaseVersion);
  object(d, "compareVersion", o.CompareVersion);
  object(d, "modifiedOrderValues", o.ModifiedOrderValues);
  list(d, "modifiedItems", o.ModifiedItems);
  list(d, "addedItems", o.AddedItems);
}

template <> void fields(Decoder& d, ComputerEaseDirectSettings& o) {
  d.boolean("disableTaxCodeLinking", o.DisableTaxCodeLinking);
  d.boolean("omitUOMFromQuantityField", o.OmitUOMFromQuantityField);
  d.text("POTaxMethod", o.POTaxMethod);
}
template <> void fields(Decoder& d, IntegrationData& o) { object(d, "computerEaseDirect", o.ComputerEaseDirect); }

template <> void fields(Decoder& d, AgentData& o) {
  d.boolean("enableAttachments", o.EnableAttachments);
  d.boolean("enableInvoiceAttachments", o.EnableInvoiceAttachments);
  d.text("defaultPOAttachmentsFolder", o.DefaultPOAttachmentsFolder);
  d.text("defaultInvoiceAttachmentsFolder", o.DefaultInvoiceAttachmentsFolder);
  d.boolean("taxAsDirectPayCode", o.TaxAsDirectPayCode);
  d.boolean("disableEquipmentModule", o.DisableEquipmentModule);
  d.text("defaultDiscountGL", o.DefaultDiscountGL);
  d.boolean("applyDiscountPreTax", o.ApplyDiscountPreTax);
}

// Used for the payload's top-level `vendor`. An invoice's `vendor` is the other type, which holds
// a code only.
template <> void fields(Decoder& d, VendorInfo& o) {
  d.text("vennum", o.Vennum);
  d.text("name", o.Name);
  d.text("address1", o.Address1);
  d.text("address2", o.Address2);
  d.text("address3", o.Address3);
  d.text("addressCity", o.AddressCity);
  d.text("addressState", o.AddressState);
  d.text("addressZip", o.AddressZip);
  d.text("phoneNum", o.PhoneNum);
}

// The order of these calls decides which error is reported when several records are faulty: a bad
// order hides a bad invoice, wherever the two stand in the text.
template <> void fields(Decoder& d, Data& o) {
  object(d, "integrationData", o.IntegrationData);
  object(d, "order", o.Order);
  object(d, "changeOrder", o.ChangeOrder);
  object(d, "invoice", o.Invoice);
  list(d, "attachments", o.Attachments);
  object(d, "agentData", o.AgentData);
  object(d, "vendor", o.Vendor);
  textMap(d, "costTypesToExternalIds", o.CostTypesToExternalIds);
}

// The lists that a document at the task size limit may hold by the
// thousand. Their elements are decoded while the text is read, so that only
// one of them at a time exists as parsed JSON (a parsed value takes several
// times the room of its text), and a list over its limit is refused before
// the rest is read.
using DecodedValues = std::variant<std::monostate, std::vector<Item>, std::vector<InvoiceItem>,
                                   std::vector<ChangeOrderItemChanges>, std::vector<ItemSnapshot>,
                                   std::vector<AttachmentFile>>;

// One streamed array: its elements decoded so far and the first decoding
// error, which is reported when the record decoding reaches the array (so
// errors come in the same order as for a document decoded whole).
struct DecodedList {
  // Empty (`monostate`) until the first element arrives, then a vector of that list's record type.
  DecodedValues values;
  Error error;
};

// The first element picks the vector type. Later elements must be of the same type, since
// `std::get` throws on another; each table entry below fixes its type through its `decode`
// pointer.
template <typename T>
void decodeElement(Decoder& holder, const Json& element, const std::string& where, DecodedList& out) {
  if (std::holds_alternative<std::monostate>(out.values)) out.values = std::vector<T>();
  decodeValue(holder, element, where, std::get<std::vector<T>>(out.values).emplace_back());
}

// Selects which limit applies to a list and how the refusal is worded.
enum class ListKind { Lines, Attachments };
// `keys` is the path to match and `where` the same path as error texts show it. The function
// pointer hides the element type, so one table can serve lists of different records.
struct StreamedList {
  std::vector<std::string> keys;  // lower case, as json::Streaming names them
  const char* where;
  ListKind kind;
  void (*decode)(Decoder&, const Json&, const std::string&, DecodedList&);
};
// An entry's position is the list number that `listAt` returns and `take` receives. A new element
// type must also be added to `DecodedValues`, or this won't compile, and to the type test in
// `takeStreamed`, or its list would come out empty.
const std::vector<StreamedList>& streamedLists() {
  static const std::vector<StreamedList> lists = {
      {{"order", "items"}, "Data.order.items", ListKind::Lines, decodeElement<Item>},
      {{"order", "lumpsumitems"}, "Data.order.lumpSumItems", ListKind::Lines, decodeElement<Item>},
      {{"invoice", "invoiceitems"}, "Data.invoice.invoiceItems", ListKind::Lines, decodeElement<InvoiceItem>},
      {{"changeorder", "modifieditems"}, "Data.changeOrder.modifiedItems", ListKind::Lines,
       decodeElement<ChangeOrderItemChanges>},
      {{"changeorder", "addeditems"}, "Data.changeOrder.addedItems", ListKind::Lines,
       decodeElement<ChangeOrderItemChanges>},
      {{"changeorder", "baseversion", "itemsnapshots"}, "Data.changeOrder.baseVersion.itemSnapshots", ListKind::Lines,
       decodeElement<ItemSnapshot>},
      {{"changeorder", "compareversion", "itemsnapshots"}, "Data.changeOrder.compareVersion.itemSnapshots",
       ListKind::Lines, decodeElement<ItemSnapshot>},
      {{"attachments"}, "Data.attachments", ListKind::Attachments, decodeElement<AttachmentFile>},
  };
  return lists;
}

class PayloadStream : public json::Streaming {
 public:
  explicit PayloadStream(const TaskLimits& limits) : limits_(limits) {}

  // Compares the whole path exactly, so a list of the same name at another depth does not match.
  // -1 means the path is not in the table.
  int listAt(const std::vector<std::string>& keys) override {
    const auto& lists = streamedLists();
    for (size_t i = 0; i < lists.size(); ++i)
      if (lists[i].keys == keys) return static_cast<int>(i);
    return -1;
  }

  // Receives one parsed element. Exceeding a limit is returned as an error, whereas a decoding
  // error is only stored and success returned, so that reading goes on.
  Error take(int list, size_t instance, size_t index, Json&& element) override {
    const StreamedList& l = streamedLists()[static_cast<size_t>(list)];
    // `index` counts from 0: with a limit of 3, elements 0 to 2 pass and the fourth, index 3, is
    // refused. Both limits are tested before the stored error, so a list that is too long is
    // refused even after a faulty element.
    if (l.kind == ListKind::Attachments && index >= limits_.maxTaskAttachments)
      return Error::format("the task has more than {} attachments in {} (setting MaxTaskAttachments)",
                           limits_.maxTaskAttachments, l.where);
    if (l.kind == ListKind::Lines && index >= limits_.maxDocumentLines)
      return Error::format("the document has more than {} lines in {} (setting MaxDocumentLines)",
                           limits_.maxDocumentLines, l.where);
    // Growing may add entries for lower instances that received no element; they keep no values
    // and no error.
    if (decoded_.size() <= instance) decoded_.resize(instance + 1);
    DecodedList& out = decoded_[instance];
    // Keeps the first error of the list: later elements still count towards the limit but are no
    // longer decoded.
    if (out.error.failed()) return {};
    const std::string where = fmt::format("{}[{}]", l.where, index);
    const Json none = Json::object();
    Decoder holder(none, l.where);
    l.decode(holder, element, where, out);
    out.error = holder.error();
    return {};
  }

  // Null when neither this instance nor a higher one received an element. Valid until `take` next
  // enlarges the vector, which is why it is used only after parsing.
  DecodedList* find(size_t instance) { return instance < decoded_.size() ? &decoded_[instance] : nullptr; }

 private:
  const TaskLimits& limits_;
  std::vector<DecodedList> decoded_;
};

// The stream of the payload being decoded on this thread.
thread_local PayloadStream* currentStream = nullptr;

// Moves the vector out of the stream, so each instance can be taken once. The stored error is
// raised here, at the list's turn in the record.
template <typename T>
void takeStreamed(Decoder& d, size_t instance, std::vector<T>& out) {
  out.clear();
  DecodedList* l = currentStream ? currentStream->find(instance) : nullptr;
  if (!l) return;  // an empty array
  // `list` instantiates this for other element types too, such as `std::string` and `OrderItem`.
  // They are not in the variant, so `get_if` would not compile for them.
  if constexpr (std::is_same_v<T, Item> || std::is_same_v<T, InvoiceItem> || std::is_same_v<T, ChangeOrderItemChanges> ||
                std::is_same_v<T, ItemSnapshot> || std::is_same_v<T, AttachmentFile>) {
    // `get_if` gives null for an entry that received no elements, and `out` then stays empty.
    if (auto* values = std::get_if<std::vector<T>>(&l->values)) out = std::move(*values);
  }
  d.fail(l->error);
}

}  // namespace

// Either the complete record or an error is returned; a partly filled `Data` never leaves this
// function. The root name "Data" starts every path in the errors.
Expected<Data> decodeData(const Json& doc) {
  Data data;
  // A null document counts as a payload with nothing given, not as an error.
  if (doc.is_null()) return data;
  Decoder d(doc, "Data");
  if (d.error().ok()) fields(d, data);
  if (d.error().failed()) return d.error();
  return data;
}

Expected<Data> parseData(std::string_view text) {
  // Text that is empty or only JSON white space is refused here, while the text "null" goes on and
  // yields a zero `Data`.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return Error::msg("unexpected end of JSON input");
  // Must live until `decodeData` is done, because it owns the decoded lists and the document holds
  // only markers for them.
  PayloadStream stream(taskLimits());
  auto doc = json::parseStreaming(text, stream);
  // Malformed text and lists over their limit both end here, before any field error is looked at.
  if (!doc) return doc.error();
  // Needed only while the document is walked: without it every streamed list would come out empty.
  // It is reset right after, since the thread's pointer outlasts the local `stream`.
  currentStream = &stream;
  auto data = decodeData(*doc);
  currentStream = nullptr;
  return data;
}

}  // namespace mavrel::computerease
