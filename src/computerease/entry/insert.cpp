/*
 * Takes a task from its client's configuration to the writer of its entity type, and the first
 * step that fails ends it with a failed result. One database handle serves the two probes and the
 * writer, and a guard object closes it however the function is left. The job cost probe comes
 * before the equipment check because the latter treats its failure as a missing module.
 */
#include "computerease/entry/insert.h"

#include "computerease/change_order/insert_change_order.h"
#include "computerease/inventory/insert_inventory.h"
#include "computerease/invoice/insert_invoice.h"
#include "computerease/purchase_order/insert_po.h"
#include "computerease/writer/attachments.h"
#include "computerease/writer/constants.h"
#include "computerease/writer/lookups.h"
#include "computerease/writer/rows.h"
#include "computerease/writer/writer.h"
#include "core/log.h"

namespace mavrel::computerease {

namespace {

// Searched for inside the probe's error text, so a driver that words the error differently would
// lead to the general "Cannot fetch" message instead.
constexpr const char* kLockSignature = "{28000} Error 2000001E";

// Closes the task's handle on every path out of Insert.
struct CloseOnExit {
  std::shared_ptr<sql::DB> db;
  // Also runs while an exception from a writer unwinds the stack, before RunInsertTask catches it.
  ~CloseOnExit() {
    if (db) db->close();
  }
};

// The general switch covers all entity types and the invoice switch adds invoices alone: with only
// the second set, an invoice passes and a purchase order does not.
bool attachmentsEnabled(const Task& task) {
  const AgentData& a = task.Data.AgentData;
  return a.EnableAttachments || (a.EnableInvoiceAttachments && task.EntityType == EntityInvoice);
}

// Nothing has been written yet when this fails, so there is nothing to undo.
Error probeJobCostCounter(sql::DB& db, const sqlb::Dialect& d) {
  auto text = d.from("jcunique").select({"lastused"}).toSQL();
  if (!text) return text.error();
  // The counter's value is dropped; the query runs only to learn whether it fails.
  return queryInt64(db, *text).error();
}

// Each braced argument is a temporary that lives until the writer returns, so a writer may keep a
// reference to it during the call, as ChangeOrderWriter does, but not beyond. Types are compared
// exactly, and one that matches none fails the task.
Result dispatch(const Task& task, const sqlb::Dialect& dialect, sql::DB& db, bool hasEquipmentModule) {
  const std::string& type = task.EntityType;
  if (type == EntityPurchaseOrder) return insertPurchaseOrder(CEDPurchaseOrder{{dialect, db, task}}, hasEquipmentModule);
  if (type == EntityChangeOrder) return insertChangeOrder(CEDChangeOrder{{dialect, db, task}}, hasEquipmentModule);
  if (type == EntityInventoryAdjustment) return insertInventoryAdjustment(CEDInventoryAdjustment{{dialect, db, task}});
  if (type == EntityInvoice) return insertInvoice(CEDInvoice{{dialect, db, task}}, hasEquipmentModule);
  return task.NewFailedTask("Unknown entity type: " + type);
}

}  // namespace

Result Insert(const task::Runtime& rt, const Task& task) {
  // 1. The client's database.
  const config::ClientConfig* client = rt.clientConfig(task.ClientId);
  if (!client) {
    Error e = Error::format("no client configuration for client id \"{}\"", task.ClientId);
    log::line("Error:" + e.text());
    return task.NewFailedTask(e.text());
  }
  const std::string& dbString = config::str(client->DBString);
  auto opened = rt.openDatabase(config::str(client->DBDriver), dbString);
  if (!opened) {
    log::line("Error:" + opened.error().text());
    return task.NewFailedTask(opened.error().text());
  }
  // Created as soon as the open has succeeded, so the early returns below close the handle as
  // well.
  CloseOnExit closer{*opened};
  sql::DB& db = **opened;

  // 2. The statement dialect.
  const sqlb::Dialect dialect = sqlb::registerDialect(DialectName);

  // 3. Attachments, before anything is written.
  if (!attachmentsEnabled(task)) {
    log::line("Attachments are disabled");
  } else if (!task.Data.Attachments.empty()) {
    // With attachments enabled but none listed, neither branch runs and no download path is worked
    // out.
    const AgentData& a = task.Data.AgentData;
    auto path =
        GetDownloadPath(dbString, task.EntityType, a.DefaultPOAttachmentsFolder, a.DefaultInvoiceAttachmentsFolder);
    if (!path) return task.NewFailedTask(path.error().text());
    if (Error e = rt.fetchAttachments(getPathFromDBString(dbString), *path, task.Data.Attachments); e.failed())
      return task.NewFailedTask(e.text());
  }

  // 4. Is the database usable?
  if (Error e = probeJobCostCounter(db, dialect); e.failed()) {
    const std::string text = e.text();
    if (text.find(kLockSignature) != std::string::npos) {
      log::linef(
          "Database seems to be locked. Please check if ComputerEase database migration was done after ComputerEase "
          "application update: '{}'",
          text);
      // The driver's own text goes to the log alone; the result carries just the advice.
      return task.NewFailedTask(
          "Database seems to be locked. Please check if ComputerEase database migration was done after ComputerEase "
          "application update.");
    }
    // Tells a counter table without a row from a query that failed, which the next line reports.
    if (sql::isNoRows(e)) return task.NewFailedTask("Cannot fetch last used value, it seems to not exist:" + text);
    return task.NewFailedTask("Cannot fetch last used value:" + text);
  }

  // 5. The equipment module is optional.
  bool hasEquipmentModule = true;
  // Any failure here counts as "not installed" and the task goes on. A locked database would look
  // the same, which is why the probe above has to have passed first.
  if (!getEcLastUsedValue(db, dialect)) {
    log::line("Equipment module not found, skipping it...");
    hasEquipmentModule = false;
  }

  // 6.-8. The writer of the entity type; the handle closes on return.
  log::line("EntityType:" + task.EntityType, ", IntegrationType:" + task.IntegrationType);
  return dispatch(task, dialect, db, hasEquipmentModule);
}

}  // namespace mavrel::computerease
