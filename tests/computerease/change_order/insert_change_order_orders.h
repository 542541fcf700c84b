#pragma once
// Change orders for the writer tests, and a fixture that first writes the
// sample purchase order PO-100 (insert_po_orders.h) with the purchase order
// writer, then applies change orders to it through each driver.
//
// PO-100 as written: line 1 Copper pipe 10 FT at 20 (jcunique 1001), line 2
// Elbow fitting 40 C at 250 (jcunique 1002); header total 322.5, tax 22.5;
// history 322.5; jcunique/ecunique at 1002.
//
// The sample change order (compare version against that base):
//   line 2 modified: quantity 40 -> 60, ext 100 -> 150, with tax 106 -> 159
//   line 4 added: Flux    2 EA at 7.5, ext 15, with tax 15.9, 01-200 M2
//   line 3 added: Solder  5 EA at 4,   ext 20, with tax 21.2, 01-100 M1
// (added lines arrive as 4, 3); new total 403, sales tax 23.1.
#include <string>
#include <vector>

#include "computerease/change_order/insert_change_order.h"
#include "computerease/purchase_order/insert_po_orders.h"
#include "computerease/writer_test_base.h"

namespace mavrel::computerease::testing {

inline ItemSnapshot snapshotLine(int lineNumber, std::string description, double quantity, std::string uom,
                                 double unitPrice, double extPrice, double extPriceIncludingTax, std::string phase,
                                 std::string category, std::string costType = "M", double taxRate = 0.06) {
  ItemSnapshot s;
  s.Id = "item-" + std::to_string(lineNumber);
  s.LineNumber = lineNumber;
  s.Description = std::move(description);
  s.Quantity = quantity;
  s.UnitsOfMeasure = std::move(uom);
  s.UnitPrice = unitPrice;
  s.ExtPrice = extPrice;
  s.ExtPriceIncludingTax = extPriceIncludingTax;
  s.TaxRate = taxRate;
  s.TaxCodeCode = "ST";
  s.IntegrationData.ComputerEaseDirect.PhaseCodeCode = std::move(phase);
  s.IntegrationData.ComputerEaseDirect.CostCategoryCode = std::move(category);
  s.IntegrationData.ComputerEaseDirect.CostTypeCode = std::move(costType);
  return s;
}

inline ChangeOrderItemChanges lineChange(int lineNumber) {
  ChangeOrderItemChanges c;
  c.Id = "item-" + std::to_string(lineNumber);
  c.LineNumber = lineNumber;
  return c;
}

inline OrderSnapshot orderSnapshotOf(const Order& o) {
  OrderSnapshot s;
  static_cast<BaseOrder&>(s) = static_cast<const BaseOrder&>(o);
  return s;
}

// The two lines of PO-100 as snapshots.
inline std::vector<ItemSnapshot> samplePOSnapshots() {
  return {snapshotLine(1, "Copper pipe", 10, "FT", 20, 200, 212, "01-100", "M1"),
          snapshotLine(2, "Elbow fitting", 40, "C", 250, 100, 106, "01-200", "M2")};
}

inline Task sampleChangeOrderTask() {
  Task t = samplePOTask();
  t.Id = "task-co-1";
  t.EntityType = EntityChangeOrder;
  Order& o = t.Data.Order;
  o.Total = 403;
  o.SalesTax = 23.1;

  ChangeOrder co;
  co.Id = "co-1";
  co.BaseVersion.OrderSnapshot = orderSnapshotOf(o);
  co.BaseVersion.ItemSnapshots = samplePOSnapshots();
  co.BaseVersion.VersionNumber = 1;
  co.CompareVersion.OrderSnapshot = orderSnapshotOf(o);
  co.CompareVersion.ItemSnapshots = {
      snapshotLine(1, "Copper pipe", 10, "FT", 20, 200, 212, "01-100", "M1"),
      snapshotLine(4, "Flux", 2, "EA", 7.5, 15, 15.9, "01-200", "M2"),
      snapshotLine(2, "Elbow fitting", 60, "C", 250, 150, 159, "01-200", "M2"),
      snapshotLine(3, "Solder", 5, "EA", 4, 20, 21.2, "01-100", "M1"),
  };
  co.CompareVersion.VersionNumber = 2;
  co.ModifiedOrderValues.Total = 403;
  co.ModifiedOrderValues.SalesTax = 23.1;
  ChangeOrderItemChanges line2 = lineChange(2);
  line2.Quantity = 60;
  line2.ExtPrice = 150;
  line2.ExtPriceIncludingTax = 159;
  co.ModifiedItems = {line2};
  co.AddedItems = {lineChange(4), lineChange(3)};
  t.Data.ChangeOrder = co;
  return t;
}

// A fresh sample company with PO-100 written by the purchase order writer,
// and the sample change order to apply to it.
class COWriterTest : public WriterTest {
 protected:
  COWriterTest() : WriterTest(sampleChangeOrderTask()) { writeBaseOrder(); }

  // A fresh company with PO-100, for the next case of a table.
  void resetOrder() {
    reset();
    writeBaseOrder();
  }
  Result write(bool hasEquipmentModule = true) {
    return insertChangeOrder(CEDChangeOrder{{dialect, *db, task}}, hasEquipmentModule);
  }
  ChangeOrder& co() { return *task.Data.ChangeOrder; }
  // The database but for the counters, which a change order advances for
  // good (as SQLite does its row numbers).
  CeDatabase::Snapshot state() const { return ce.snapshot({"jcunique", "ecunique", "sqlite_sequence"}); }

 private:
  void writeBaseOrder() {
    const Result written = writeOrderQuietly(dialect, *db, samplePOTask());
    EXPECT_EQ(written.Result, "SUCCESS") << written.ErrorMessage;
  }
};

}  // namespace mavrel::computerease::testing
