#pragma once
// The inventory adjustment writer: stock movements applied to icitem, icstock,
// ichistory and jcdetail.
#include "computerease/writer/writer.h"

namespace mavrel::computerease {

Result insertInventoryAdjustment(const CEDInventoryAdjustment& adjustment);

}  // namespace mavrel::computerease
