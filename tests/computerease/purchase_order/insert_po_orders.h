#pragma once
// Purchase orders for the writer tests, and a fixture that writes them into a
// fresh ComputerEase database through each driver.
//
// The sample order PO-100 (vendor V100, job J100, warehouse "wh2", created
// 2024-05-01, tax ST 6 % which also pays UT 1.5 %):
//   line 1  Copper pipe     10 FT  at  20    ext 200  with tax 212  phase 01-100 cat M1 cost type M
//   line 2  Elbow fitting   40 C   at 250    ext 100  with tax 106  phase 01-200 cat M2 cost type M
// total 318, sales tax 18. The database starts with jcunique/ecunique at
// 1000, one earlier PO with serial number 41 and one attachment row with
// serial 10.
#include <string>

#include "computerease/purchase_order/insert_po.h"
#include "computerease/writer_test_base.h"

namespace mavrel::computerease::testing {

inline Item poLine(int lineNumber, std::string description, double quantity, std::string uom, double unitPrice,
                   double extPrice, double extPriceIncludingTax, std::string phase, std::string category,
                   std::string costType = "M") {
  Item i;
  i.Id = "item-" + std::to_string(lineNumber);
  i.LineNumber = lineNumber;
  i.Description = std::move(description);
  i.Quantity = quantity;
  i.UnitsOfMeasure = std::move(uom);
  i.UnitPrice = unitPrice;
  i.ExtPrice = extPrice;
  i.ExtPriceIncludingTax = extPriceIncludingTax;
  i.Phase.Code = std::move(phase);
  i.CostCategory.Code = std::move(category);
  i.CostType.Code = std::move(costType);
  i.TaxCode = {"ST", 0.06};
  return i;
}

inline Task samplePOTask() {
  Task t;
  t.Id = "task-po-1";
  t.Type = "INSERT";
  t.ClientId = "client-1";
  t.EntityType = EntityPurchaseOrder;
  t.IntegrationType = "computerEaseDirect";
  Order& o = t.Data.Order;
  o.PurchaseOrderNumber = "PO-100";
  o.Title = "Copper and fittings";
  o.Notes = "Deliver to gate 3";
  o.CreatedAt = "2024-05-01T13:45:00.000Z";
  o.NeedByDateDay = "2024-05-20T00:00:00.000Z";
  o.Job.Code = "J100";
  o.Total = 318;
  o.SalesTax = 18;
  o.TaxCode = {"ST", 6};
  o.PrimaryLocation = "wh2";
  o.DeliveryLocation.AddressLine1 = "12 Harbor Road";
  o.DeliveryLocation.AddressLine2 = "Gate 3";
  o.DeliveryLocation.City = "Springfield";
  o.DeliveryLocation.State = "IL";
  o.DeliveryLocation.Zipcode = "62701";
  o.Items = {
      poLine(1, "Copper pipe", 10, "FT", 20, 200, 212, "01-100", "M1"),
      poLine(2, "Elbow fitting", 40, "C", 250, 100, 106, "01-200", "M2"),
  };
  t.Data.Vendor.Vennum = "V100";
  return t;
}

// The tax code lookup as the purchase order and change order writers log it.
inline std::string taxSelect(const std::string& code) {
  return R"(SELECT "taxnum" AS "TaxNum", "name" AS "Name", "taxrate" AS "TaxRate", "status" AS "Status", )"
         R"("alsopay" AS "AlsoPay", "limittype" AS "LimitType", "limit" AS "Limit", "limit2" AS "Limit2", )"
         R"("taxfreight" AS "TaxFreight" FROM "taxcode" WHERE ("taxnum" = ')" +
         code + "')";
}

// Writes `po` with the purchase order writer, its log kept out of the test's
// capture: the order that invoices and change orders are tried against.
inline Result writeOrderQuietly(sqlb::Dialect dialect, sql::DB& db, const Task& po) {
  mavrel::testing::CaptureOutput quiet;
  return insertPurchaseOrder(CEDPurchaseOrder{{dialect, db, po}}, true);
}

class POWriterTest : public WriterTest {
 protected:
  POWriterTest() : WriterTest(samplePOTask()) {
    ce.exec("INSERT INTO icpo (serialnum, ponum, vennum) VALUES (41, 'PO-099', 'V200');"
            "INSERT INTO icpoattachment (serial, ownerkey, path) VALUES (10, 41, 'AutoEmail\\old.pdf');");
  }

  Result write(bool hasEquipmentModule = true) {
    return insertPurchaseOrder(CEDPurchaseOrder{{dialect, *db, task}}, hasEquipmentModule);
  }

  // The rows of this task's PO in the tables the writer fills.
  Rows poRows(const std::string& table) const {
    return ce.rows("SELECT * FROM " + table + " WHERE ponum = 'PO-100'");
  }
  int poRowCount() const {
    int n = 0;
    for (const char* t : {"icpo", "icpoitem", "icpodist", "jcdetail", "icpohist"}) n += poRows(t).size();
    return n;
  }

  Order& order = task.Data.Order;
};

}  // namespace mavrel::computerease::testing
