#pragma once
// Fixed values of the ComputerEase tables and of the writers.
namespace mavrel::computerease {

// The statement builder dialect every writer renders with.
inline constexpr const char* DialectName = "computereasedirect";

inline constexpr int DefaultCostType = 5;
inline constexpr int DefaultCommittedReportType = 20;        // jcdetail.type of a committed cost line
inline constexpr int DefaultCommittedPaidReportType = 21;    // jcdetail.type of a committed-paid line
inline constexpr int DefaultCommittedToBillReportType = 22;  // jcdetail.type of a committed-to-bill line

inline constexpr int PurchaseOrderMaxLength = 20;  // bytes
inline constexpr int AddressMaxLength = 30;        // characters of icpo.shipto1..shipto3
inline constexpr int IcpohistDescriptionMaxlength = 30;
inline constexpr int PendingPoSyncItemDetailDescriptionMaxlength = 255;
inline constexpr int JcreportdetailDescriptionMaxlength = 30;
inline constexpr int ApvoucherDescriptionMaxlength = 30;

inline constexpr int IcPoHistTypePO = 0;
inline constexpr int IcPoHistTypeInvoice = 1;
inline constexpr int AttachmentCopyType = 0;  // icpoattachment.type

inline constexpr int AlsoPayTypeNoLimit = 0;
inline constexpr int AlsoPayTypeUpToPerInvoice = 1;  // taxed amount capped at taxcode.limit

inline constexpr int InvoiceEntryFromRegular = 0;
inline constexpr int InvoiceEntryFromPo = 4;

inline constexpr int POItem = 0;      // icpoitem.lotsw of an ordinary line
inline constexpr int POLotGroup = 1;  // a lot group line
inline constexpr int POLotItem = 2;   // a member of a lot

inline constexpr int TermsXDays = 1;
inline constexpr int TermsXDaysOfMonth = 2;
inline constexpr int TermsXDaysOfNextMonth = 3;
inline constexpr int TermsXDaysOfSecondMonth = 4;

inline constexpr int ComplexPO = 0;     // icpo.complexdistsw: lines use several phase/category pairs
inline constexpr int NonComplexPO = 2;  // otherwise (1 is not used)

// Entity types the insert entry dispatches on.
inline constexpr const char* EntityPurchaseOrder = "PURCHASE_ORDER";
inline constexpr const char* EntityChangeOrder = "CHANGE_ORDER";
inline constexpr const char* EntityInventoryAdjustment = "INVENTORY_ADJUSTMENT";
inline constexpr const char* EntityInvoice = "INVOICE";

}  // namespace mavrel::computerease
