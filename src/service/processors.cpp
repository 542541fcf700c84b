/*
 * Looks up a task's integration row and picks the entry for its type; a type other than QUERY and
 * INSERT gets no hand-off and a failed result.
 */
#include "service/processors.h"

#include "service/integrations.h"

namespace mavrel::service {

std::string_view handOffOf(const task::Task& t) {
  const Integration& i = integrationNamed(t.IntegrationType);
  if (t.Type == "QUERY") return i.queryHandOff;
  if (t.Type == "INSERT") return i.insertHandOff;
  return {};
}

std::string documentNumberOf(const task::Task& t) {
  const Integration& i = integrationNamed(t.IntegrationType);
  return i.documentNumber ? i.documentNumber(t) : "";
}

task::Result Process(const task::Runtime& rt, const task::Task& t) {
  const Integration& i = integrationNamed(t.IntegrationType);
  if (t.Type == "QUERY") return i.query(rt, t);
  if (t.Type == "INSERT") return i.insert(rt, t);
  // An unknown integration still gets the generic row, so only the type can lead here.
  return t.NewFailedTask("processor not found for task type");
}

}  // namespace mavrel::service
