#pragma once
// The change order writer: added and modified lines and new totals applied to
// a purchase order written earlier.
#include "computerease/writer.h"

namespace mavrel::computerease {

Result insertChangeOrder(const CEDChangeOrder& changeOrder, bool hasEquipmentModule);

}  // namespace mavrel::computerease
