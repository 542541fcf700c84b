#include "app/recorded_body.h"

#include <fmt/format.h>

#include "ledger/body.h"
#include "ledger/store.h"
#include "task/init.h"

namespace mavrel::app {

Expected<std::string> recordedBody(const std::string& ledgerPath, const std::string& id) {
  auto l = ledger::Ledger::openReadOnly(ledgerPath);
  if (!l) return l.error();
  auto d = (*l)->detail(id);
  if (!d) return d.error();
  if (!*d) return Error::format("no task \"{}\" in the task ledger {}", id, (*l)->path());
  const ledger::TaskEntry& e = (*d)->task;
  if (e.body.empty()) return Error::format("task {} has no recorded body", id);
  // A refused document is recorded without a digest and without a run; read
  // again it is refused again, so its own error is the clearer answer.
  const task::InitResult checked = task::checkTask(e.body);
  if (e.bodyDigest.empty() && (!checked.task || checked.error.failed()))
    return Error::format(
        "task {} was refused when it was received ({}): nothing of it ran, so there is nothing to run again",
        id, e.error.empty() ? (checked.task ? checked.error.text() : "no task document") : e.error);
  if (!e.bodyDigest.empty() && ledger::digestOf(e.body) != e.bodyDigest)
    return Error::format("the task ledger kept only the first part of task {}'s document: it cannot be run again", id);
  return e.body;
}

}  // namespace mavrel::app
