#pragma once
// The invoice writer: an accounts payable voucher with its distributions and
// job-cost rows, and the billing of the purchase order it refers to.
//
// A failure after the voucher header deletes the call's rows again: the
// distributions by voucher number, the header, PO history and job-cost rows by
// invoice number together with the vendor, the posting rows by invoice and PO
// number, the attachment rows by their serials; then the inverse PO updates in
// the order the updates took effect. So that those deletes reach only this
// call's rows, an invoice without a number, or whose number cannot be checked
// for uniqueness, or that bills a purchase order ComputerEase does not have,
// or whose revert keys already match rows of another document, is refused
// before anything is written; a failure before the first successful write
// deletes nothing.
#include <cstdint>

#include "computerease/writer/writer.h"
#include "core/expected.h"

namespace mavrel::computerease {

Result insertInvoice(const CEDInvoice& invoice, bool hasEquipmentModule);

// True when the vendor has no voucher with the invoice number. A query that
// fails is an error, never "free".
Expected<bool> checkInvoiceNumberUniqueness(const CEDInvoice& invoice, const std::string& vennum);

// True when icpo holds the purchase order the invoice bills. A query that
// fails is an error, never "exists".
Expected<bool> checkInvoicePurchaseOrderExists(const CEDInvoice& invoice);

}  // namespace mavrel::computerease
