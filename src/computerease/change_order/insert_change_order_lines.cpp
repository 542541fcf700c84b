// The lines of a change order: added lines (new PO line, distribution and two
// committed-cost rows each) and modified lines (the line, its distribution and
// committed cost changed, the difference appended as committed-to-bill cost).
#include <fmt/format.h>

#include "computerease/change_order/insert_change_order_writer.h"
#include "computerease/writer/constants.h"
#include "computerease/writer/lookups.h"
#include "computerease/writer/tax.h"
#include "computerease/writer/undo_in_doubt.h"
#include "computerease/writer/values.h"
#include "core/log.h"

namespace mavrel::computerease {

// Applies one added line in a fixed order: values that can fail to compute first, then the
// icpoitem row, the icpodist row, the two jcdetail rows, and last the job-cost counter. A failure
// before the first insert leaves nothing to undo for this line; a later one returns at once, with
// the undo statements of the earlier inserts already recorded.
Outcome ChangeOrderWriter::writeAddedLine(const ChangeOrderItemChanges& added) {
  auto found = v_.compare.find(added.LineNumber);
  if (found == v_.compare.end()) return s_.fail("Could not match item snapshot from added items array");
  const ItemSnapshot& line = found->second;
  const ItemSnapshotCodes& codes = line.IntegrationData.ComputerEaseDirect;

  // The snapshot carries the extended price both without and with tax; the two tax settings of the
  // change order go into the choice of what counts as the line's cost. This amount goes into the
  // committed-cost rows only, not into the PO line, which holds a unit price.
  const double itemCost =
      getItemCost(line.ExtPrice, line.ExtPriceIncludingTax, v_.disableTaxCodeLinking, v_.taxAsDirectPayCode);

  auto unitCost = sanitizeDecimal(calculateItemUnitCost(line.UnitPrice, line.UnitsOfMeasure), 9, 5);
  if (!unitCost) return s_.fail("Unable to count modified unit cost:" + unitCost.error().text());

  // The price with tax holds the order's own tax; the taxes further down its
  // chain are added here.
  double itemTaxValue = 0;
  // An exempt order, or one without a sales tax code, skips the lookup and keeps itemTaxValue at
  // 0. With a code set, an empty chain is an error rather than a tax of 0, so an unknown code
  // cannot pass as untaxed.
  if (!v_.taxExempt && !v_.salesTaxCode.empty()) {
    std::vector<TaxRow> chain = GetTaxes(co_.db, co_.dialect, v_.salesTaxCode);
    if (chain.empty())
      return s_.fail(fmt::format("Unable to get taxes:tax code \"{}\" not found in database", v_.salesTaxCode));
    // The first row is the order's own tax, already part of the price with tax; leaving it in
    // would count it twice. The remaining rows are applied to the price without tax.
    chain.erase(chain.begin());
    auto alsoPay = ApplyTaxes(chain, line.ExtPrice);
    if (!alsoPay) return s_.fail("Unsupported tax type" + alsoPay.error().text());
    itemTaxValue = *alsoPay;
    // The flag lives on the writer, not on the line: it is written to this line's taxable column
    // below and stays set for lines handled after this one.
    v_.taxable = 1;
  }

  // What the distribution still owes in tax: the line's own tax plus the chained taxes. A price of
  // 200 at a rate of 0.05 gives 10, and with 3 from the chain 13 is stored. An exempt order stores
  // 0.
  double outstandingTax = 0;
  if (!v_.taxExempt) {
    // The snapshot's tax rate is a plain factor of the price.
    auto ownTax = sanitizeDecimal(line.ExtPrice * line.TaxRate, 9, 2);
    if (!ownTax) return s_.fail("Unable to count outstanding tax:" + ownTax.error().text());
    outstandingTax = itemTaxValue + *ownTax;
  }

  auto costTypeId = getCostTypeId(co_.db, co_.dialect, codes.CostTypeCode);
  if (!costTypeId) return s_.fail("Unable to get cost type id:" + costTypeId.error().text());

  auto lastUsed = getJcLastUsedValue(co_.db, co_.dialect);
  if (!lastUsed) return s_.fail("Unable to get Job Cost last used value:" + lastUsed.error().text());
  // This one number ties the line together: the distribution stores it as jobdetunique and both
  // cost rows are written with it. A last used value of 500 makes it 501. Later changes to the
  // line find its cost rows through it.
  const int64_t jcunique = *lastUsed + 1;

  const sqlb::Dialect& d = co_.dialect;
  auto item = d.insertInto("icpoitem")
                  .values({
                      {"des", truncateString(line.Description, PendingPoSyncItemDetailDescriptionMaxlength)},
                      {"expecteddate", formatDateSQL(v_.createdAtTime)},
                      {"itemid", line.LineNumber},
                      {"itemnum", ""},
                      {"lotsw", 0},
                      {"order", line.LineNumber - 1},
                      {"outstanding", line.Quantity},
                      {"parentid", 0},
                      {"ponum", data_.Order.PurchaseOrderNumber},
                      {"received", 0},
                      {"receiveprice", *unitCost},
                      {"taxable", v_.taxable},
                      {"unitofmeasure", line.UnitsOfMeasure},
                      {"unitprice", *unitCost},
                  })
                  .toSQL();
  if (!item) return failLogged("icpoitemInsert failed:" + item.error().text());
  // Each undo is built before its change is made, so no change lacks one.
  auto undoItem = getDeleteIcPOItemSQL(d, v_.poNum, line.LineNumber);
  if (!undoItem) return failLogged("icpoitemInsert failed:" + undoItem.error().text());
  // The undo is handed over before the insert runs, to cover an insert whose outcome stays
  // unknown; record takes the same statement once the insert has succeeded. Swapping these steps
  // would leave a moment in which a written row has no undo.
  s_.undoIfInDoubt({*undoItem, kChangeOrderRevertPrefix});
  if (auto failed = runLogged(*item, "icpoitemInsert failed:"); failed.failed()) return failed;
  if (auto failed = record(undoItem, "icpoitemInsert failed:"); failed.failed()) return failed;

  // An added line gets exactly one distribution, distid 1, carrying the full quantity. Its delete
  // can therefore go by PO number and line number alone.
  auto dist = d.insertInto("icpodist")
                  .values({
                      {"catnum", codes.CostCategoryCode},
                      {"costtype", *costTypeId},
                      {"distid", 1},
                      {"itemid", line.LineNumber},
                      {"jobdetunique", jcunique},
                      {"jobnum", v_.jobNum},
                      {"locationnum", v_.primaryLocation},
                      {"order", 0},
                      {"outstanding", line.Quantity},
                      {"outstandingtax", outstandingTax},
                      {"phasenum", codes.PhaseCodeCode},
                      {"ponum", v_.order.PurchaseOrderNumber},
                      {"received", 0},
                      {"receivedtax", 0},
                      {"taxnum", v_.taxCode},
                  })
                  .toSQL();
  if (!dist) return failLogged("icpodistInsert failed:" + dist.error().text());
  auto undoDist = getDeleteIcPODistSQL(d, v_.poNum, line.LineNumber);
  if (!undoDist) return failLogged("icpodistInsert failed:" + undoDist.error().text());
  s_.undoIfInDoubt({*undoDist, kChangeOrderRevertPrefix});
  if (auto failed = runLogged(*dist, "icpodistInsert failed:"); failed.failed()) return failed;
  if (auto failed = record(undoDist, "icpodistInsert failed:"); failed.failed()) return failed;

  // Both cost rows are built from this one set of values and differ only in reportType, which is
  // switched between the two calls. The cost includes the chained taxes: an item cost of 210 with
  // 3 of chained tax is written as 213.
  JCDetailArgs jc{
      .date = v_.createdAtTime,
      .poNum = data_.Order.PurchaseOrderNumber,
      .jobCode = data_.Order.Job.Code,
      .lotSW = 0,
      .quantity = line.Quantity,
      .phaseCodeCode = codes.PhaseCodeCode,
      .costCategoryCode = codes.CostCategoryCode,
      .description = line.Description,
      .cost = itemTaxValue + itemCost,
      .vendorName = v_.vendorName,
      .accountingPeriod = v_.defaultAccountingPeriod,
      .nextValueUsed = jcunique,
      .costTypeId = *costTypeId,
      .reportType = DefaultCommittedReportType,
  };
  if (auto failed = writeAddedLineCost(jc, "jcdetail type 20 insert failed:", "jcdetailCommittedInsert failed:",
                                       "failed to fetch newlyCreatedJcDetailCommitted:");
      failed.failed())
    return failed;
  jc.reportType = DefaultCommittedToBillReportType;
  if (auto failed = writeAddedLineCost(jc, "jcdetail type 22 insert failed:", "jcdetailCommittedToBillInsert failed:",
                                       "failed to fetch newlyCreatedJcDetailCommittedToBill:");
      failed.failed())
    return failed;

  // The counter is advanced outside the revert list: it is never turned back.
  if (Error e = updateNextValueUsed(co_.db, d, hasEquipmentModule_, jcunique); e.failed()) {
    // The database's error text goes to the log only; the returned failure carries the short
    // message.
    log::line("Unable to increment jcunique:" + e.text());
    return s_.fail("Unable to increment jcunique");
  }
  // Added up only once the line is completely written and the counter advanced, so a line that
  // failed never contributes to the running total of chained taxes.
  alsoPayTaxValue_ += itemTaxValue;
  return {};
}

// One committed-cost row of an added line, read back for the delete that undoes it.
Outcome ChangeOrderWriter::writeAddedLineCost(const JCDetailArgs& args, const char* buildFailure,
                                              const char* runFailure, const char* readFailure) {
  // The order matters: build the text, arrange the delete for an unknown outcome, insert, then
  // read the row back. The serial number is not among the values passed in, so the exact delete
  // can be built only after the insert.
  auto text = getInsertJCDetailSQL(co_.dialect, args);
  if (!text) return s_.fail(buildFailure + text.error().text());
  if (auto failed = undoCostRowIfInDoubt(args, runFailure); failed.failed()) return failed;
  if (auto failed = runLogged(*text, runFailure); failed.failed()) return failed;
  // The job-cost number was newly taken for this line and the type separates its two rows, so the
  // lookup lands on the row just inserted.
  auto row = getMostRecentJCDetail(co_, v_.poNum, args.reportType, args.nextValueUsed);
  if (!row) return failLogged(readFailure + row.error().text());
  return record(getDeleteJcDetailSQL(co_.dialect, *row), readFailure);
}

// Applies one modified line. The icpoitem and icpodist rows are updated first; if either had
// something to write, the type 20 cost row is overwritten with the new version's amounts and a
// type 22 row with the difference is added. The line must be found in the new snapshot, the
// previous snapshot, the PO's lines and its distributions before anything is written.
Outcome ChangeOrderWriter::writeModifiedLine(const ChangeOrderItemChanges& modified) {
  const int lineNumber = modified.LineNumber;
  if (lineNumber == 0) return s_.fail("lineNumber is required");
  auto zerv = v_.compare.find(lineNumber);
  if (zerv == v_.compare.end()) return s_.fail("Could not match item snapshot from modified items array");
  auto pre = v_.base.find(lineNumber);
  if (pre == v_.base.end())
    return s_.fail("Could not match previous version item snapshot from modified items array");
  auto cePOItem = v_.cePOItems.find(lineNumber);
  if (cePOItem == v_.cePOItems.end()) return s_.fail("Could not find ce po item from modified item");
  auto cePODist = v_.cePOItemDistributions.byItem.find(lineNumber);
  if (cePODist == v_.cePOItemDistributions.byItem.end())
    return s_.fail("Could not find ce po item dist from modified item");
  const ItemSnapshot& zervItemSnapshot = zerv->second;
  const ItemSnapshot& zervPreChangeItemSnapshot = pre->second;
  const POItemDistrubutionData& dist = cePODist->second;

  // Resolved before the first update although only the type 22 row at the end uses it, so a cost
  // type code that cannot be resolved stops the line while it is still untouched.
  auto costTypeId = getCostTypeId(co_.db, co_.dialect, zervItemSnapshot.IntegrationData.ComputerEaseDirect.CostTypeCode);
  if (!costTypeId) return s_.fail("Unable to get cost type id:" + costTypeId.error().text());

  auto unitCost =
      sanitizeDecimal(calculateItemUnitCost(zervItemSnapshot.UnitPrice, zervItemSnapshot.UnitsOfMeasure), 9, 5);
  if (!unitCost) return s_.fail("Unable to calculate modified unit cost:" + unitCost.error().text());

  const sqlb::Dialect& d = co_.dialect;
  // writeLineUpdate sets these when an update really ran. They decide below whether the committed
  // cost needs to follow.
  bool itemChanged = false, distChanged = false;
  // The revert is made from the values read from ComputerEase, not from the previous snapshot, so
  // undoing brings back what the database held even where the two differ.
  if (auto failed = writeLineUpdate(icPOItemChange(modified, v_.poNum, *unitCost),
                                    getRevertIcPOItemSQL(d, cePOItem->second, v_.poNum, lineNumber),
                                    "updateIcPOItemSQL failed:", itemChanged);
      failed.failed())
    return failed;
  if (auto failed = writeLineUpdate(icPODistChange(modified, zervItemSnapshot, v_.poNum),
                                    getRevertIcPODistSQL(d, dist, v_.poNum, lineNumber),
                                    "updateIcPODistSQL failed:", distChanged);
      failed.failed())
    return failed;
  // A new description, codes or tax code alone change nothing in ComputerEase.
  if (!itemChanged && !distChanged) return {};

  // The row is read before the update because it serves twice: its PO number is checked against
  // this order, and its cost and quantity become the values of the revert statement.
  auto prevCommitted = getMostRecentJCDetail(co_, v_.poNum, DefaultCommittedReportType, dist.JobDetUnique);
  if (!prevCommitted)
    return s_.fail("fetching previous CommittedReportType jcdetail entry failed: " + prevCommitted.error().text());
  auto committedChange = committedJCDetailChange(*prevCommitted, zervItemSnapshot, dist, v_.poNum);
  if (!committedChange) return s_.fail("getUpdateCommittedJCDetailSQL failed: " + committedChange.error().text());
  auto committed = updateOf(d, *committedChange);
  if (!committed) return s_.fail("getUpdateCommittedJCDetailSQL failed: " + committed.error().text());
  auto committedRevert = getRevertCommittedJCDetailSQL(d, *prevCommitted);
  if (!committedRevert) return s_.fail("getUpdateCommittedJCDetailSQL failed: " + committedRevert.error().text());
  // Counted again at the write: rows the lines before may have added with the
  // same job-cost number would be changed too, and only one is restored.
  auto committedRows = countCommittedJCDetails(co_, dist.JobDetUnique);
  if (!committedRows)
    return s_.fail(fmt::format("Unable to check the committed cost of line {}:", lineNumber) +
                   committedRows.error().text());
  // Exactly one row must match. With 0 the update would change nothing and the cost would silently
  // stay old; with 2 it would overwrite both, while the revert names a single serial number. The
  // line is refused before the cost update runs.
  if (*committedRows != 1) return s_.fail(committedCostRefusal(lineNumber, *committedRows, dist.JobDetUnique));
  if (auto failed = undoIfInDoubt(*committedChange, *committedRevert, "updateCommittedReportJCDetailSQL failed:");
      failed.failed())
    return failed;
  if (auto failed = runLogged(*committed, "updateCommittedReportJCDetailSQL failed:"); failed.failed()) return failed;
  if (auto failed = record(committedRevert, "updateCommittedReportJCDetailSQL failed:"); failed.failed()) return failed;

  // Read before the new row is inserted, so this is the latest earlier type 22 row. The date, job,
  // codes, description, vendor name and period of the new row are copied from it.
  auto prevToBill = getMostRecentJCDetail(co_, v_.poNum, DefaultCommittedToBillReportType, dist.JobDetUnique);
  if (!prevToBill)
    return s_.fail("fetching previous CommittedToBillReportType jcdetail entry failed: " + prevToBill.error().text());

  // The difference between the two versions; either may be negative or 0.
  JCDetailArgs difference{
      .date = prevToBill->Date,
      .poNum = v_.poNum,
      .jobCode = prevToBill->JobNum,
      .lotSW = 0,
      .quantity = zervItemSnapshot.Quantity - zervPreChangeItemSnapshot.Quantity,
      .phaseCodeCode = prevToBill->PhaseNum,
      .costCategoryCode = prevToBill->CatNum,
      .description = prevToBill->Des1,
      .cost = zervItemSnapshot.ExtPriceIncludingTax - zervPreChangeItemSnapshot.ExtPriceIncludingTax,
      .vendorName = prevToBill->Who,
      .accountingPeriod = prevToBill->GlPeriod,
      .nextValueUsed = prevCommitted->JcUnique,
      .costTypeId = *costTypeId,
      .reportType = DefaultCommittedToBillReportType,
  };
  // A line going from quantity 10 at 1100 with tax to 7 at 770 adds a row of -3 and -330. The type
  // 20 row holds the new full amounts, whereas type 22 rows add up. The line's existing job-cost
  // number is reused, so the counter is not advanced here.
  auto insert = getInsertJCDetailSQL(d, difference);
  if (!insert) return s_.fail("jcdetail type 22 insert failed:" + insert.error().text());
  if (auto failed = undoCostRowIfInDoubt(difference, "jcdetailCommittedToBillInsertSQL insert failed: ");
      failed.failed())
    return failed;
  if (auto failed = runLogged(*insert, "jcdetailCommittedToBillInsertSQL insert failed: "); failed.failed())
    return failed;

  // The same query as before the insert now returns the new row, because it takes the highest
  // serial number. The delete recorded from it leaves the older type 22 rows of this line alone.
  auto written = getMostRecentJCDetail(co_, v_.poNum, DefaultCommittedToBillReportType, dist.JobDetUnique);
  if (!written) return failLogged("failed to fetch newlyCreatedJcDetailCommittedToBill:" + written.error().text());
  return record(getDeleteJcDetailSQL(d, *written), "failed to fetch newlyCreatedJcDetailCommittedToBill:");
}

Outcome ChangeOrderWriter::undoIfInDoubt(const RowChange& change, const std::string& restore,
                                         const std::string& failure) {
  // The restore statement built from the earlier read is passed along with the row change itself.
  // An error here stops the caller before its update runs.
  const RevertStatement byKey{restore, kChangeOrderRevertPrefix};
  if (Error e = restores_.before(s_, change, kChangeOrderRevertPrefix, &byKey); e.failed())
    return failLogged(failure + e.text());
  return {};
}

// The row's serial number is the database's: the delete in doubt finds the
// one row past the highest serial number now that holds all its values.
Outcome ChangeOrderWriter::undoCostRowIfInDoubt(const JCDetailArgs& args, const std::string& failure) {
  // Built from the same arguments as the insert, so the values searched for are the ones written.
  // This has to be called before the insert: afterwards the highest serial number could already be
  // the new row's.
  auto row = jcDetailRow(args);
  if (!row) return failLogged(failure + row.error().text());
  if (Error e = deleteNewRowIfInDoubt(s_, "jcdetail", "serialnum", *row, kChangeOrderRevertPrefix); e.failed())
    return failLogged(failure + e.text());
  return {};
}

// One update of a modified line. Its text is logged even when the line carries
// nothing for the table (the empty text, not run).
Outcome ChangeOrderWriter::writeLineUpdate(const RowChange& change, const Expected<std::string>& revert,
                                           const std::string& failure, bool& ran) {
  const Expected<std::string> update = change.written.empty() ? std::string() : updateOf(co_.dialect, change);
  if (!update) return failLogged(failure + update.error().text());
  log::debugLine(*update);
  // Returning here leaves ran as the caller set it, which is how the caller learns that this table
  // was not touched. The revert is looked at only after this point, so one that could not be built
  // does not fail a line that needs no update.
  if (update->empty()) return {};
  // Built before the change is made, so a change is never left without its undo.
  if (!revert) return failLogged(failure + revert.error().text());
  if (auto failed = undoIfInDoubt(change, *revert, failure); failed.failed()) return failed;
  // Quiet because the text has already been logged above. Only a failed run is treated as an
  // error; the number of changed rows is not compared with anything here.
  auto changed = s_.runCounted(*update, Logging::Quiet);
  if (!changed) return failLogged(failure + changed.error().text());
  ran = true;
  return record(revert, failure);
}

}  // namespace mavrel::computerease
