/*
 * Turns the runtime's task into the module's own record, runs the insert and returns its result.
 * The data is decoded first because the document number comes out of it, and the journal is given
 * that number before Insert can write. Exceptions from Insert end here as failed results.
 */
#include "computerease/entry/entry.h"

#include "computerease/entry/document_number.h"
#include "computerease/entry/insert.h"
#include "computerease/writer/payload.h"
#include "computerease/writer/constants.h"
#include "core/log.h"
#include "task/journal.h"

namespace mavrel::computerease {

task::Result RunInsertTask(const task::Runtime& rt, const task::Task& t) {
  auto data = parseData(t.Data);
  if (!data) {
    log::line("Error:", data.error());
    return t.NewFailedTask(data.error().text());
  }
  Task ce;
  ce.Id = t.Id;
  ce.Type = t.Type;
  ce.ClientId = t.ClientId;
  ce.EntityType = t.EntityType;
  ce.IntegrationType = t.IntegrationType;
  ce.Command = t.Command;
  ce.Commands = t.Commands;
  ce.Data = std::move(*data);
  // The number an admin looks the document up by.
  const std::string& number =
      numberedByInvoice(ce.EntityType) ? ce.Data.Invoice.InvoiceNumber : ce.Data.Order.PurchaseOrderNumber;
  task::currentJournal().document(number);

  Result r;
  try {
    r = Insert(rt, ce);
  } catch (const std::exception& e) {
    // A writer's unexpected failure must not reach the task loop.
    r = ce.NewFailedTask(std::string("ComputerEase insert failed: ") + e.what());
  } catch (...) {
    // Reached when the thrown object is not a std::exception and so carries no text to add.
    r = ce.NewFailedTask("ComputerEase insert failed");
  }
  return r;
}

}  // namespace mavrel::computerease
