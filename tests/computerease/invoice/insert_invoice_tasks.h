#pragma once
// Invoices for the writer tests, and a fixture that writes them into a fresh
// ComputerEase database through each driver.
//
// The seed has vendors V100 (Acme Supply: no terms, no discount, account 2000)
// and V200 (Builders Depot: 2 % discount within 10 days, 10 % retention, net
// 30), glinfo period 202405 with the window 2023-01-01 .. 2024-08-01, one
// earlier voucher 5000 (V200, invoice OLD-1) and jcunique/ecunique at 1000.
//
// sampleInvoiceTask: INV-1 of V100 on job J100, dated 2024-05-10, no PO:
//   line 1  Copper pipe  2.5 at 40  ext 100  with tax 108.25  01-100/M1 cost type M
// poInvoiceTask: INV-2 of V100 against PO-100 (written first by the PO
// writer: line 1 10 FT cost type O, line 2 40 C cost type M):
//   line 1  bills PO line 1:  5 FT at 20   ext 100  with tax 108.25 (ST, rate 0.0825)
//   line 2  bills PO line 2: 50 C  at 250  ext 125  with tax 125 (over-billing: 40 ordered)
#include <string>
#include <vector>

#include "computerease/invoice/insert_invoice.h"
#include "computerease/purchase_order/insert_po_orders.h"
#include "computerease/writer_test_base.h"
#include "testing/scoped_time_zone.h"

namespace mavrel::computerease::testing {

// The zones farthest ahead of and behind UTC: a date taken from the machine's
// zone instead of the payload's UTC day is off by one in one of them.
inline const std::vector<const char*> kFarZones = {"Pacific/Kiritimati", "Pacific/Pago_Pago"};

inline InvoiceItem invoiceLine(int lineNumber, std::string description, double shipQuantity, std::string uom,
                               double unitPrice, double extPrice, double extPriceIncludingTax, std::string phase,
                               std::string category, std::string costType, int poLine = 0) {
  InvoiceItem i;
  i.LineNumber = lineNumber;
  i.Description = std::move(description);
  i.ShipQuantity = shipQuantity;
  i.UnitsOfMeasure = std::move(uom);
  i.UnitPriceFloat = unitPrice;
  i.ExtPriceFloat = extPrice;
  i.ExtPriceFloatIncludingTax = extPriceIncludingTax;
  i.PhaseCode = std::move(phase);
  i.CostCategory = std::move(category);
  i.CostType.Code = std::move(costType);
  if (poLine) i.OrderItems = {{poLine}};
  return i;
}

inline Task sampleInvoiceTask() {
  Task t;
  t.Id = "task-inv-1";
  t.Type = "INSERT";
  t.ClientId = "client-1";
  t.EntityType = EntityInvoice;
  t.IntegrationType = "computerEaseDirect";
  Invoice& inv = t.Data.Invoice;
  inv.InvoiceNumber = "INV-1";
  inv.Title = "Pipe for library";
  inv.InvoiceDate = "2024-05-10T00:00:00.000Z";
  inv.TotalDue = 108.25;
  inv.Subtotal = 100;
  inv.Job.Code = "J100";
  inv.InvoiceItems = {invoiceLine(1, "Copper pipe", 2.5, "EA", 40, 100, 108.25, "01-100", "M1", "M")};
  VendorInfo& v = t.Data.Vendor;
  v.Vennum = "V100";
  v.Address1 = "1 Main St";
  v.Address2 = "Suite 2";
  v.Address3 = "Springfield, IL 62701";
  return t;
}

inline Task poInvoiceTask() {
  Task t = sampleInvoiceTask();
  t.Id = "task-inv-2";
  Invoice& inv = t.Data.Invoice;
  inv.InvoiceNumber = "INV-2";
  inv.Title = "Copper and fittings, part 1";
  inv.TotalDue = 233.25;
  inv.Subtotal = 225;
  InvoiceItem pipe = invoiceLine(1, "Copper pipe", 5, "FT", 20, 100, 108.25, "01-100", "M1", "O", 1);
  pipe.TaxCode = "ST";
  pipe.TaxRate = 0.0825;
  inv.InvoiceItems = {pipe, invoiceLine(2, "Elbow fitting", 50, "C", 250, 125, 125, "01-200", "M2", "M", 2)};
  t.Data.Order = samplePOTask().Data.Order;
  return t;
}

// PO-100 as the PO writer writes it; line 1 with cost type O (5), so that its
// committed row is the one billing finds.
inline Task billedPOTask() {
  Task po = samplePOTask();
  po.Data.Order.Items[0].CostType.Code = "O";
  return po;
}

class InvoiceWriterTest : public WriterTest {
 protected:
  InvoiceWriterTest() : WriterTest(sampleInvoiceTask()) {}

  Result write(bool hasEquipmentModule = true) {
    return insertInvoice(CEDInvoice{{dialect, *db, task}}, hasEquipmentModule);
  }
  void writeSamplePO() { ASSERT_EQ(writeOrderQuietly(dialect, *db, billedPOTask()).Result, "SUCCESS"); }
  Rows rows(const std::string& sql) const { return ce.rows(sql); }

  Invoice& invoice = task.Data.Invoice;
};

}  // namespace mavrel::computerease::testing
