#pragma once
// The invoice writer: an accounts payable voucher with its distributions and
// job-cost rows, and the billing of the purchase order it refers to.
#include "computerease/writer.h"

namespace mavrel::computerease {

Result insertInvoice(const CEDInvoice& invoice, bool hasEquipmentModule);

}  // namespace mavrel::computerease
