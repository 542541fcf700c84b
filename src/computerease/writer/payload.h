#pragma once
// The ComputerEase task record and its payload (the task's `data`), as the
// cloud sends them. Decoding: keys matched without regard to case (an exact
// match wins), unknown keys ignored, absent or null keys leave the zero value,
// optional fields tell "not given" from a given zero, integers refuse fractions.
// `BaseOrder` and `BaseItem` contribute their keys at the level of the record
// that embeds them. Time stamps stay texts here; `parseTimestamp` (datetime.h)
// reads them as UTC points in time.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"
#include "core/json.h"
#include "task/records.h"

namespace mavrel::computerease {

using AttachmentFile = task::AttachmentFile;
using CommandLists = task::CommandLists;

// Code records: one ComputerEase code each.
struct Job { std::string Code; };
struct Phase { std::string Code; };
struct CostCategory { std::string Code; };
struct ItemCode { std::string Code; };
struct Vendor { std::string Code; };
struct CostType {
  std::string Code;
  std::string Description;
};
struct GlCode {
  std::string Code;
  std::string Description;
};
struct TaxCode {
  std::string Code;
  double TaxPercent = 0;
};
struct OrderItem { int32_t LineNumber = 0; };

struct DeliveryLocation {
  std::string AddressLine1, AddressLine2, City, Name, State, Type, Zipcode, Phone;
};

struct InventoryItem {
  std::string Description;
  computerease::ItemCode ItemCode;
};
struct LedgerLocation { std::string ExternalId; };
struct Ledger {
  computerease::InventoryItem InventoryItem;
  LedgerLocation Location;
};
struct CostsInventoryItemLedgerEntry {
  std::string Action;
  Job DestinationJob;
  computerease::Ledger Ledger;
  std::string Notes;
  double Quantity = 0;
  double QuantityAddedToInternalOrder = 0;
  double QuantityIgnoredForCosting = 0;
  Job ReturnedFromJob;
  std::string Type;
};
struct DestinationInventoryItemLedger { computerease::Job Job; };

struct BaseItem {
  std::string Id;
  int32_t LineNumber = 0;
  std::string Description;
  double ExtPriceIncludingTax = 0;
  std::string UnitsOfMeasure;
  double Quantity = 0;
};

struct Item : BaseItem {
  double ExtPrice = 0;
  double UnitPrice = 0;
  computerease::CostCategory CostCategory;
  computerease::CostType CostType;
  computerease::Phase Phase;
  computerease::TaxCode TaxCode;
  computerease::GlCode GlCode;
  computerease::ItemCode ItemCode;
  std::vector<std::string> LumpSumItemIds;
  int32_t ParentLineNumber = 0;
  computerease::CostsInventoryItemLedgerEntry CostsInventoryItemLedgerEntry;
  computerease::DestinationInventoryItemLedger DestinationInventoryItemLedger;
};

struct BaseOrder {
  std::string PurchaseOrderNumber;
  std::string Title;
  std::string Name;
  std::string CreatedAt;
  std::string NeedByDateDay;
  bool GeneralStock = false;
  bool TaxExempt = false;
  std::string Notes;
  computerease::TaxCode TaxCode;
  std::string TransactionType;
  std::string Type;
};

struct Order : BaseOrder {
  computerease::Job Job;
  double Total = 0;
  double SalesTax = 0;
  computerease::Phase Phase;
  computerease::CostCategory CostCategory;
  std::string PrimaryLocation;  // key "whLocationExternalId"
  computerease::DeliveryLocation DeliveryLocation;
  std::vector<Item> Items;
  std::vector<Item> LumpSumItems;
};

struct InvoiceItem {
  std::string Description;
  double ShipQuantity = 0;
  double UnitPriceFloat = 0;
  double ExtPriceFloat = 0;
  double ExtPriceFloatIncludingTax = 0;
  int32_t LineNumber = 0;
  std::string PhaseCode;
  std::string CostCategory;
  std::string UnitsOfMeasure;
  std::string TaxCode;  // a plain code here
  double TaxRate = 0;
  std::vector<OrderItem> OrderItems;
  computerease::CostType CostType;
  computerease::ItemCode ItemCode;
  computerease::GlCode GlCode;
};

struct Invoice {
  std::string InvoiceNumber;
  std::string Title;
  std::string CreatedAt;
  std::string AccountingDate;
  std::string InvoiceDate;
  std::string PaidAt;
  std::string DueDate;
  double TotalDue = 0;
  double Subtotal = 0;
  computerease::Job Job;
  computerease::GlCode GlCode;
  computerease::Vendor Vendor;
  std::vector<InvoiceItem> InvoiceItems;
};

struct ItemSnapshotCodes {
  std::string CostCategoryCode;  // key "costCategory"
  std::string CostTypeCode;      // key "costType"
  std::string PhaseCodeCode;     // key "phaseCode"
  std::string GlCodeCode;        // key "glCode"
  std::string ItemCodeCode;      // key "itemCode"
};
struct ItemSnapshotIntegrationData { ItemSnapshotCodes ComputerEaseDirect; };

struct ItemSnapshot : BaseItem {
  double ExtPrice = 0;    // key "extPriceFloat"
  double UnitPrice = 0;   // key "unitPriceFloat"
  double TaxRate = 0;
  std::string TaxCodeCode;  // key "taxCode", a plain code here
  ItemSnapshotIntegrationData IntegrationData;
};

struct OrderSnapshotCodes {
  std::string PhaseCodeId;
  std::string CostCategoryId;
  std::string CostTypeId;
};
struct OrderSnapshotIntegrationData { OrderSnapshotCodes ComputerEaseDirect; };

struct OrderSnapshot : BaseOrder {
  std::string JobId;
  OrderSnapshotIntegrationData IntegrationData;
};

struct OrderVersion {
  std::vector<ItemSnapshot> ItemSnapshots;
  computerease::OrderSnapshot OrderSnapshot;
  int32_t VersionNumber = 0;  // key "number"
};

struct ModifiedOrderValues {
  std::string IntegrationState;
  std::string IntegrationLastSync;
  std::optional<double> SalesTax;
  std::optional<std::string> TaxCode;
  std::optional<bool> TaxExempt;
  std::optional<double> Total;
};

// A changed or added line; an absent optional field means "unchanged".
struct ChangeOrderItemChanges {
  std::string Id;
  int32_t LineNumber = 0;
  std::optional<std::string> Description;
  std::optional<double> ExtPrice;
  std::optional<double> ExtPriceIncludingTax;
  std::optional<double> UnitPrice;
  std::optional<std::string> UnitsOfMeasure;
  std::optional<double> Quantity;
  std::optional<std::string> CostCategory;
  std::optional<std::string> CostType;
  std::optional<std::string> Phase;
  std::optional<std::string> TaxCode;
  std::optional<double> TaxRate;
  std::optional<std::string> GlCode;
  std::optional<std::string> ItemCode;
  std::optional<std::vector<std::string>> LumpSumItemIds;
};

struct ChangeOrder {
  std::string Id;
  OrderVersion BaseVersion;
  OrderVersion CompareVersion;
  computerease::ModifiedOrderValues ModifiedOrderValues;
  std::vector<ChangeOrderItemChanges> ModifiedItems;
  std::vector<ChangeOrderItemChanges> AddedItems;
};

struct ComputerEaseDirectSettings {
  bool DisableTaxCodeLinking = false;
  bool OmitUOMFromQuantityField = false;
  std::string POTaxMethod;
};
struct IntegrationData { ComputerEaseDirectSettings ComputerEaseDirect; };

struct AgentData {
  bool EnableAttachments = false;
  bool EnableInvoiceAttachments = false;
  std::string DefaultPOAttachmentsFolder;
  std::string DefaultInvoiceAttachmentsFolder;
  bool TaxAsDirectPayCode = false;
  bool DisableEquipmentModule = false;
  std::string DefaultDiscountGL;
  bool ApplyDiscountPreTax = false;
};

// The order's vendor as the payload describes it.
struct VendorInfo {
  std::string Vennum, Name, Address1, Address2, Address3, AddressCity, AddressState, AddressZip, PhoneNum;
};

struct Data {
  computerease::IntegrationData IntegrationData;
  computerease::Order Order;
  std::optional<computerease::ChangeOrder> ChangeOrder;
  computerease::Invoice Invoice;
  std::vector<AttachmentFile> Attachments;
  computerease::AgentData AgentData;
  VendorInfo Vendor;
  std::map<std::string, std::string> CostTypesToExternalIds;
};

// What `Insert` returns: the generic result; Version stays empty (the service stamps it).
using Result = task::Result;

// The module's task record, copied from the generic task.
struct Task {
  std::string Id;
  std::string Type;
  std::string ClientId;
  std::string EntityType;
  std::string IntegrationType;
  std::string Command;
  CommandLists Commands;
  computerease::Data Data;

  // {task id, "FAILED", message}, the other fields empty.
  Result NewFailedTask(std::string errMessage) const;
  // {task id, "SUCCESS"}, the other fields empty.
  Result NewSuccess() const;
};

// Decodes the payload. Errors name the field ("Data.order.items[0].lineNumber").
Expected<Data> decodeData(const Json& doc);
// From the task's `data` text; an empty text (no `data`) fails too.
Expected<Data> parseData(std::string_view text);

}  // namespace mavrel::computerease
