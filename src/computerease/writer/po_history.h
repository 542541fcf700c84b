#pragma once
// The purchase order history row (icpohist). A purchase order writes one for
// its total and each change order one for the change, so both writers build it
// here and the change order can find and delete its own row again.
#include <string>

#include "computerease/statement/datetime.h"
#include "computerease/statement/sql_builder.h"
#include "computerease/writer/payload.h"

namespace mavrel::computerease {

// The columns of a purchase order's history row (also what finds it again).
sqlb::Record icPoHistRow(const Order& order, const std::string& vendorCode, double amount,
                         const DateTime& createdAtTime);

}  // namespace mavrel::computerease
