// The change order's statement builders, conversions and reads on their own.
#include <cmath>
#include <limits>

#include "computerease/change_order/insert_change_order_orders.h"

namespace mavrel::computerease::testing {
namespace {

// The statement builders need only a dialect and no database, so their tests are plain TESTs that
// run once and not for each driver.
const sqlb::Dialect kDialect(DialectName);

// Each field of the change decides which table gets an update: the quantity goes to both, the unit
// price only to icpoitem, the price with tax only to icpodist. An empty text means that the table
// needs no statement.
TEST(ChangeOrderStatements, POLineUpdatesFollowTheFieldsPresent) {
  struct Case {
    const char* name;
    std::optional<double> quantity, unitPrice, extPriceIncludingTax;
    std::string item, dist;
  } cases[] = {
      {"quantity only", 12, {}, {}, R"(UPDATE "icpoitem" SET "outstanding"=12 WHERE (("itemid" = 2) AND ("ponum" = 'P1')))",
       R"(UPDATE "icpodist" SET "outstanding"=12 WHERE (("itemid" = 2) AND ("ponum" = 'P1')))"},
      {"unit price only", {}, 300, {},
       R"(UPDATE "icpoitem" SET "receiveprice"=3,"unitprice"=3 WHERE (("itemid" = 2) AND ("ponum" = 'P1')))", ""},
      // The tax is the snapshot's difference (1.125 - 1 = 0.125), rounded half away from zero.
      {"price with tax only", {}, {}, 5000, "",
       R"(UPDATE "icpodist" SET "outstandingtax"=0.13 WHERE (("itemid" = 2) AND ("ponum" = 'P1')))"},
      {"nothing", {}, {}, {}, "", ""},
  };
  // Ext price 1 and 1.125 with tax are exact in binary, so the difference is a true half at the
  // third decimal and really tests the rounding.
  ItemSnapshot snapshot = snapshotLine(2, "Elbow", 12, "C", 300, 1, 1.125, "01", "M");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChangeOrderItemChanges change = lineChange(2);
    change.Quantity = c.quantity;
    change.UnitPrice = c.unitPrice;
    change.ExtPriceIncludingTax = c.extPriceIncludingTax;
    // The last argument is the price that gets written. The change's own unit price, 300 per C,
    // only decides whether the columns appear, which is why the statement says 3.
    EXPECT_EQ(getUpdateIcPOItemSQL(kDialect, change, "P1", 3).value(), c.item);
    // The 5000 in the change likewise only switches the tax column on; the amount comes from the
    // snapshot.
    EXPECT_EQ(getUpdateIcPODistSQL(kDialect, change, snapshot, "P1").value(), c.dist);
  }
  ChangeOrderItemChanges tax = lineChange(2);
  tax.ExtPriceIncludingTax = 1;
  // The difference is now 0.875 - 1 = -0.125. Rounding away from zero gives -0.13, where rounding
  // half up would give -0.12.
  snapshot.ExtPriceIncludingTax = 0.875;
  EXPECT_EQ(getUpdateIcPODistSQL(kDialect, tax, snapshot, "P1").value(),
            R"(UPDATE "icpodist" SET "outstandingtax"=-0.13 WHERE (("itemid" = 2) AND ("ponum" = 'P1')))");
}

// A value that cannot be written is an error, never the empty text that
// would let the line pass unchanged.
TEST(ChangeOrderStatements, UnwritableValuesAreErrors) {
  // NaN and infinity have no SQL literal, so each builder has to refuse them.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ChangeOrderItemChanges change = lineChange(2);
  // The quantity is written to both tables, so both builders must reject it.
  change.Quantity = nan;
  EXPECT_FALSE(getUpdateIcPOItemSQL(kDialect, change, "P1", 1).ok());
  EXPECT_FALSE(getUpdateIcPODistSQL(kDialect, change, ItemSnapshot{}, "P1").ok());
  change = lineChange(2);
  change.UnitPrice = 1;
  // The change's own price is valid here; the converted price passed beside it is the one that
  // cannot be written.
  EXPECT_FALSE(getUpdateIcPOItemSQL(kDialect, change, "P1", nan).ok());
  POItemData item;
  item.Outstanding = nan;
  // The restore must fail too, or a bad earlier value would turn into a broken revert statement.
  EXPECT_FALSE(getRevertIcPOItemSQL(kDialect, item, "P1", 2).ok());
  EXPECT_FALSE(getUpdateIcPOSQL(kDialect, "P1", INFINITY, 0, 0).ok());
}

// The forward update finds its row by job-cost number and type alone, while the restore adds the
// serial number so that it can only hit the row that was read before. The delete names the
// purchase order as well.
TEST(ChangeOrderStatements, CommittedCostUpdateAndItsRevert) {
  JCDetailData prev;
  prev.PoNum = "PO-100";
  prev.JcUnique = 1002;
  prev.SerialNum = 3;
  prev.Cost = 107.5;
  prev.Quantity = 40;
  prev.Type = 20;
  POItemDistrubutionData dist;
  dist.JobDetUnique = 1002;
  // The cost is the snapshot's price with tax rounded to cents, so 159.004 is written as 159.
  const ItemSnapshot snapshot = snapshotLine(2, "Elbow", 60, "C", 250, 150, 159.004, "01", "M");
  EXPECT_EQ(getUpdateCommittedJCDetailSQL(kDialect, prev, snapshot, dist, "PO-100").value(),
            R"(UPDATE "jcdetail" SET "cost"=159,"quantity"=60 WHERE (("jcunique" = 1002) AND ("type" = 20)))");
  EXPECT_EQ(getRevertCommittedJCDetailSQL(kDialect, prev).value(),
            R"(UPDATE "jcdetail" SET "cost"=107.5,"quantity"=40 WHERE (("jcunique" = 1002) AND ("serialnum" = 3) AND ("type" = 20)))");
  EXPECT_EQ(getDeleteJcDetailSQL(kDialect, prev).value(),
            R"(DELETE FROM "jcdetail" WHERE (("jcunique" = 1002) AND ("ponum" = 'PO-100') AND ("serialnum" = 3) AND ("type" = 20)))");
  // Compared byte for byte.
  EXPECT_EQ(getUpdateCommittedJCDetailSQL(kDialect, prev, snapshot, dist, "po-100").error().text(),
            "po number of jcdetail entry (PO-100) did not match expected value (po-100)");
}

// The update takes one tax amount and writes it to both tax columns. The restore takes them
// separately, because the earlier row may hold different values: here 22.5 in total and 20
// outstanding.
TEST(ChangeOrderStatements, HeaderAndHistory) {
  EXPECT_EQ(getUpdateIcPOSQL(kDialect, "P1", 403.5, 23.5, 0).value(),
            R"(UPDATE "icpo" SET "complexdistsw"=0,"outstandingtax"=23.5,"total"=403.5,"totaltax"=23.5 WHERE ("ponum" = 'P1'))");
  EXPECT_EQ(getRevertIcPOSQL(kDialect, "P1", 322.5, 22.5, 20, 2).value(),
            R"(UPDATE "icpo" SET "complexdistsw"=2,"outstandingtax"=20,"total"=322.5,"totaltax"=22.5 WHERE ("ponum" = 'P1'))");
  Order order;
  order.PurchaseOrderNumber = "P1";
  // The title is cut to 30 characters before quoting, so the doubled apostrophe does not use up
  // any of them.
  order.Title = "It's a title of more than thirty characters";
  // Only the day of the timestamp is kept, and the amount keeps its sign, so a change order that
  // lowers the total can be recorded.
  EXPECT_EQ(getInsertIcPOHistSQL(kDialect, order, "V1", DateTime::make(2024, 5, 1, 13, 45), -4.5).value(),
            R"(INSERT INTO "icpohist" ("amount", "date", "des", "invnum", "ponum", "type", "vennum") VALUES (-4.5, {d '2024-05-01'}, 'It''s a title of more than thir', '', 'P1', 0, 'V1'))");
}

// An order counts as complex once two lines differ in their phase and category pair. No lines, a
// single line and repeated pairs all stay non-complex.
TEST(ChangeOrderConversions, ComplexDistributionOfSnapshots) {
  auto line = [](std::string phase, std::string category) {
    return snapshotLine(1, "x", 1, "EA", 1, 1, 1, std::move(phase), std::move(category));
  };
  EXPECT_EQ(getComplexPOValFromItemSnapshots({}), NonComplexPO);
  EXPECT_EQ(getComplexPOValFromItemSnapshots({line("A", "B")}), NonComplexPO);
  EXPECT_EQ(getComplexPOValFromItemSnapshots({line("A", "B"), line("A", "B")}), NonComplexPO);
  EXPECT_EQ(getComplexPOValFromItemSnapshots({line("A", "B"), line("C", "B")}), ComplexPO);
}

// The purchase order number, title, stock flag and tax code come from the snapshot, the creation
// date and job from the task's order, and the totals from the arguments.
TEST(ChangeOrderConversions, OrderFromTheSnapshot) {
  OrderSnapshot snapshot;
  snapshot.PurchaseOrderNumber = "P1";
  snapshot.Title = "New title";
  snapshot.GeneralStock = true;
  snapshot.TaxCode = {"ST", 6};
  Order task;
  task.PurchaseOrderNumber = "P2";
  task.Title = "Old title";
  task.CreatedAt = "2024-05-01T13:45:00.000Z";
  task.Job.Code = "J1";
  // The task is given two items so that the empty list in the result shows they are not carried
  // over.
  task.Items.resize(2);
  Order o = castOrderSnapshotToOrder(snapshot, task, 12.5, 0.75);
  EXPECT_EQ(o.PurchaseOrderNumber, "P1");
  EXPECT_EQ(o.Title, "New title");
  EXPECT_TRUE(o.GeneralStock);
  EXPECT_EQ(o.TaxCode.Code, "ST");
  EXPECT_EQ(o.CreatedAt, "2024-05-01T13:45:00.000Z");
  EXPECT_EQ(o.Job.Code, "J1");
  EXPECT_EQ(o.Total, 12.5);
  EXPECT_EQ(o.SalesTax, 0.75);
  EXPECT_TRUE(o.Items.empty());
}

using ChangeOrderReads = COWriterTest;

TEST_P(ChangeOrderReads, PurchaseOrderRows) {
  const Writer w{dialect, *db, task};
  // An unknown order gives an empty map and no error, unlike the header read further down, which
  // treats a missing row as a failure.
  auto none = getCEItemMapFromPO(w, "PO-404");
  ASSERT_TRUE(none.ok()) << none.error().text();
  EXPECT_TRUE(none->empty());

  EXPECT_TRUE(checkIfPurchaseOrderExists(w, "PO-100"));
  EXPECT_FALSE(checkIfPurchaseOrderExists(w, "PO-404"));
  // The result can hold an error as well as yes or no, so a check that could not run is not
  // mistaken for "no invoice".
  auto invoiced = checkIfInvoiceLinkedToPurchaseOrderExists(w, "PO-100");
  ASSERT_TRUE(invoiced.ok()) << invoiced.error().text();
  EXPECT_FALSE(*invoiced);

  // The committed row with the larger serial number.
  ce.exec("INSERT INTO jcdetail (jcunique, type, ponum, cost, date) VALUES (1002, 20, 'PO-100', 99, '2024-06-01');");
  auto recent = getMostRecentJCDetail(w, "PO-100", 20, 1002);
  ASSERT_TRUE(recent.ok()) << recent.error().text();
  // The row just inserted took serial number 5, after the four written with the purchase order,
  // and is returned ahead of the older one at 107.5.
  EXPECT_EQ(recent->Cost, 99);
  EXPECT_EQ(recent->SerialNum, 5);
  // Here a missing row is an error, so a caller cannot go on with an empty record.
  EXPECT_EQ(getMostRecentJCDetail(w, "PO-100", 20, 4242).error().text(), "sql: no rows in result set");

  auto header = getIcPO(w, "PO-100");
  ASSERT_TRUE(header.ok()) << header.error().text();
  EXPECT_EQ(header->Total, 322.5);
  EXPECT_EQ(header->ComplexDistSW, 0);
  EXPECT_EQ(getIcPO(w, "PO-404").error().text(), "error fetching icpo entry");
  // Two headers with the same number are ambiguous, and the read refuses them instead of picking
  // one.
  ce.exec("INSERT INTO icpo (serialnum, ponum) VALUES (99, 'PO-100');");
  EXPECT_EQ(getIcPO(w, "PO-100").error().text(), "multiple records found for the given icpo - expected only one");
}

// The PO lines come back through `SELECT *`: a table that declares its columns
// in another order still fills every field from its own column.
TEST_P(ChangeOrderReads, POLinesAreReadByColumnName) {
  // The copy names its columns on both sides, so the values stay with their columns while the
  // positions change. The extra column checks that an unknown name in the result does no harm.
  ce.exec(R"(
    CREATE TABLE icpoitem_reordered (
      expecteddate DATE, parentid INTEGER NOT NULL DEFAULT 0, itemid INTEGER NOT NULL DEFAULT 0,
      receivepricevalid INTEGER NOT NULL DEFAULT 0, receiveprice DOUBLE NOT NULL DEFAULT 0,
      taxable INTEGER NOT NULL DEFAULT 0, unitofmeasure VARCHAR(10) NOT NULL DEFAULT '',
      lotsw INTEGER NOT NULL DEFAULT 0, requireddate DATE, unitprice DOUBLE NOT NULL DEFAULT 0,
      unposted DOUBLE NOT NULL DEFAULT 0, received DOUBLE NOT NULL DEFAULT 0, outstanding DOUBLE NOT NULL DEFAULT 0,
      venitemnum VARCHAR(20) NOT NULL DEFAULT '', des VARCHAR(255) NOT NULL DEFAULT '',
      itemnum VARCHAR(20) NOT NULL DEFAULT '', "order" INTEGER NOT NULL DEFAULT 0, ponum VARCHAR(20) NOT NULL,
      extra TEXT);
    INSERT INTO icpoitem_reordered (expecteddate, parentid, itemid, receivepricevalid, receiveprice, taxable,
      unitofmeasure, lotsw, requireddate, unitprice, unposted, received, outstanding, venitemnum, des, itemnum,
      "order", ponum, extra)
      SELECT expecteddate, parentid, itemid, receivepricevalid, receiveprice, taxable, unitofmeasure, lotsw,
             requireddate, unitprice, unposted, received, outstanding, venitemnum, des, itemnum, "order", ponum, 'x'
      FROM icpoitem;
    DROP TABLE icpoitem;
    ALTER TABLE icpoitem_reordered RENAME TO icpoitem;
  )");
  // A connection that saw the old table would name the columns of its old
  // layout until its first step; the agent opens one per task.
  db = ce.open(GetParam());
  // Built after db is replaced, because it is made from the connection in use at that moment.
  const Writer w{dialect, *db, task};
  auto items = getCEItemMapFromPO(w, "PO-100");
  ASSERT_TRUE(items.ok()) << items.error().text();
  ASSERT_EQ(items->size(), 2u);
  const POItemData& line2 = items->at(2);
  EXPECT_EQ(line2.PoNum, "PO-100");
  EXPECT_EQ(line2.Order, 1);
  EXPECT_EQ(line2.Des, "Elbow fitting");
  EXPECT_EQ(line2.Outstanding, 40);
  // Stored per single unit: 250 per C is 2.5 each.
  EXPECT_EQ(line2.UnitPrice, 2.5);
  EXPECT_EQ(line2.ReceivePrice, 2.5);
  EXPECT_EQ(line2.UnitOfMeasure, "C");
  EXPECT_EQ(line2.Taxable, 1);
  EXPECT_EQ(line2.ItemId, 2);
  // A date that is NULL in the table comes back as an empty optional, not as some default day.
  EXPECT_FALSE(line2.RequiredDate.has_value());
  ASSERT_TRUE(line2.ExpectedDate.has_value());
  EXPECT_EQ(formatDate(*line2.ExpectedDate), "2024-05-01");

  // And the change order applied over it restores the right values on failure.
  const CeDatabase::Snapshot before = state();
  // The values read above, such as 40 and 2.5, are what the restore writes back. A field filled
  // from the wrong column would show up as a difference from the snapshot.
  ce.forceFailure("INSERT", "icpohist");
  EXPECT_EQ(write().Result, "FAILED");
  ce.clearForcedFailures();
  EXPECT_EQ(state(), before);
}

INSTANTIATE_TEST_SUITE_P(Drivers, ChangeOrderReads, ::testing::ValuesIn(kDrivers),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace mavrel::computerease::testing
