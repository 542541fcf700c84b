#pragma once
// Sage 300 CRE hand-off: downloads the import file and starts Sage's import macro.
#include "task/records.h"

namespace mavrel::sage {

task::Result RunInsert(const task::Task& task);

}  // namespace mavrel::sage
