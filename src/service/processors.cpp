#include "service/processors.h"

#include "computerease/entry/entry.h"
#include "quickbooks/quickbooks.h"
#include "sage/sage.h"
#include "task/sql_tasks.h"

namespace mavrel::service {

using task::Result;
using task::Task;
namespace {

// Modules answer with their own result records; only the fields each module
// defines are carried over.
Result fourFields(const Result& m) {
  Result r;
  r.Id = m.Id;
  r.Result = m.Result;
  r.ErrorMessage = m.ErrorMessage;
  r.Version = m.Version;
  return r;
}

Result queryWrapper(const Task& t) {
  if (t.IntegrationType == "quickbooksDesktop") {
    Result m = quickbooks::RunQuery(t);
    Result r = fourFields(m);
    r.SupportedVersions = m.SupportedVersions;
    return r;
  }
  return task::query(t);
}

Result insertWrapper(const Task& t) {
  if (t.IntegrationType == "computerEaseDirect") return fourFields(computerease::RunInsertTask(t));
  if (t.IntegrationType == "quickbooksDesktop") return quickbooks::RunInsert(t);
  if (t.IntegrationType == "sage300CREDirect") return fourFields(sage::RunInsert(t));
  return task::insert(t);
}

}  // namespace

std::string_view handOffOf(const Task& t) {
  if ((t.Type == "QUERY" || t.Type == "INSERT") && t.IntegrationType == "quickbooksDesktop") return "QuickBooks Desktop";
  if (t.Type == "INSERT" && t.IntegrationType == "sage300CREDirect") return "Sage 300 CRE";
  return {};
}

Result Process(const Task& t) {
  if (t.Type == "QUERY") return queryWrapper(t);
  if (t.Type == "INSERT") return insertWrapper(t);
  return t.NewFailedTask("processor not found for task type");
}

}  // namespace mavrel::service
