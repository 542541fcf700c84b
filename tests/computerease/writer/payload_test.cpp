/*
 * Feeds literal JSON to parseData and checks the resulting Data tree, the text of decoding errors
 * and the size limits on lists. Documents that must decode go through decodeOk; refused ones are
 * passed to parseData directly, mostly with their whole message compared. The limits test swaps
 * the task limits for small ones, so that short documents can exceed them. A last test checks the
 * results a Task builds and involves no parsing.
 */
#include "computerease/writer/payload.h"

#include <gtest/gtest.h>

#include "computerease/writer/limits.h"
#include "testing/scoped_override.h"

namespace mavrel::computerease {
namespace {

// Returns an empty Data when parsing fails, after recording the failure. It has to use
// EXPECT_TRUE, because the ASSERT macros of GoogleTest need a function that returns void. Callers
// therefore go on after a failed parse and must check list sizes before indexing.
Data decodeOk(std::string_view text) {
  auto d = parseData(text);
  // The streamed message is evaluated only when the expectation fails, so error() is not called on
  // a successful parse.
  EXPECT_TRUE(d) << d.error().text();
  return d ? *d : Data{};
}

TEST(Payload, DecodesAPurchaseOrder) {
  // Besides plain values the document carries a key in another case (potaxmethod), a nested key
  // that Data does not know (unknownKey) and a primaryLocation that competes with
  // whLocationExternalId. It must still decode without an error.
  Data d = decodeOk(R"({
    "integrationData": {"computerEaseDirect": {"disableTaxCodeLinking": true, "potaxmethod": "LINE_ITEM",
                                               "omitUOMFromQuantityField": true}},
    "order": {
      "purchaseOrderNumber": "P100", "title": "Pipes", "createdAt": "2024-05-01T13:45:00.000Z",
      "generalStock": true, "taxCode": {"code": "ST", "taxPercent": 6.25},
      "job": {"code": "J100"}, "total": 106.25, "salesTax": 6.25,
      "whLocationExternalId": "main", "primaryLocation": "ignored",
      "deliveryLocation": {"addressLine1": "1 Main", "city": "Springfield", "zipcode": "62701"},
      "items": [{"id": "a", "lineNumber": 2, "description": "Pipe", "extPrice": 100, "unitPrice": 25,
                 "extPriceIncludingTax": 106.25, "quantity": 4, "unitsOfMeasure": "EA",
                 "costType": {"code": "M", "description": "Material"}, "phase": {"code": "100"},
                 "costCategory": {"code": "20"}, "taxCode": {"code": "ST", "taxPercent": 0.0625},
                 "lumpSumItemIds": ["x", "y"], "unknownKey": {"deep": [1, 2]}}],
      "lumpSumItems": []
    },
    "attachments": [{"id": "77", "name": "Q.pdf", "url": "http://h/Q.pdf"}],
    "agentData": {"enableAttachments": true, "defaultPOAttachmentsFolder": "POs", "taxAsDirectPayCode": true},
    "vendor": {"vennum": "V100", "name": "Acme", "addressCity": "Springfield"},
    "costTypesToExternalIds": {"M": "ext-m", "L": "ext-l"}
  })");
  EXPECT_TRUE(d.IntegrationData.ComputerEaseDirect.DisableTaxCodeLinking);
  EXPECT_TRUE(d.IntegrationData.ComputerEaseDirect.OmitUOMFromQuantityField);
  EXPECT_EQ(d.IntegrationData.ComputerEaseDirect.POTaxMethod, "LINE_ITEM") << "key matched without regard to case";
  const Order& o = d.Order;
  EXPECT_EQ(o.PurchaseOrderNumber, "P100") << "embedded BaseOrder keys at the order's level";
  EXPECT_EQ(o.CreatedAt, "2024-05-01T13:45:00.000Z");
  EXPECT_TRUE(o.GeneralStock);
  EXPECT_EQ(o.TaxCode.Code, "ST");
  // Percentages come through as written: 6.25 here and 0.0625 on the line below stay different,
  // and the decoder does not scale one to match the other.
  EXPECT_EQ(o.TaxCode.TaxPercent, 6.25);
  EXPECT_EQ(o.Job.Code, "J100");
  EXPECT_EQ(o.PrimaryLocation, "main") << "from whLocationExternalId only";
  EXPECT_EQ(o.DeliveryLocation.Zipcode, "62701");
  // An ASSERT, since indexing Items[0] in an empty vector would be undefined behaviour.
  ASSERT_EQ(o.Items.size(), 1u);
  const Item& it = o.Items[0];
  EXPECT_EQ(it.Id, "a");
  EXPECT_EQ(it.LineNumber, 2);
  EXPECT_EQ(it.ExtPriceIncludingTax, 106.25);
  EXPECT_EQ(it.ExtPrice, 100);
  EXPECT_EQ(it.UnitPrice, 25);
  EXPECT_EQ(it.CostType.Code, "M");
  EXPECT_EQ(it.CostType.Description, "Material");
  EXPECT_EQ(it.TaxCode.TaxPercent, 0.0625);
  EXPECT_EQ(it.LumpSumItemIds, (std::vector<std::string>{"x", "y"}));
  ASSERT_EQ(d.Attachments.size(), 1u);
  EXPECT_EQ(d.Attachments[0].Url, "http://h/Q.pdf");
  EXPECT_TRUE(d.AgentData.EnableAttachments);
  EXPECT_EQ(d.AgentData.DefaultPOAttachmentsFolder, "POs");
  EXPECT_EQ(d.Vendor.Vennum, "V100");
  EXPECT_EQ(d.CostTypesToExternalIds.at("L"), "ext-l");
  EXPECT_FALSE(d.ChangeOrder.has_value()) << "absent change order stays absent";
}

// The same key taxCode has a different shape by place: an object with code and taxPercent on an
// order and its snapshot, plain text on invoice lines and item snapshots. A shared decoder for the
// key would break one of the two.
TEST(Payload, TaxCodeIsAnObjectOnOrdersButTextOnSnapshotsAndInvoiceLines) {
  Data d = decodeOk(R"({
    "invoice": {"invoiceNumber": "INV-1", "totalDue": 10, "vendor": {"code": "V1"},
                "invoiceItems": [{"lineNumber": 1, "taxCode": "ST", "taxRate": 0.06, "extPriceFloat": 5,
                                  "orderItems": [{"lineNumber": 3}], "costType": {"code": "M"}}]},
    "changeOrder": {
      "compareVersion": {"number": 2,
        "orderSnapshot": {"purchaseOrderNumber": "P1", "taxCode": {"code": "ST", "taxPercent": 6}, "jobId": "j",
                          "integrationData": {"computerEaseDirect": {"phaseCodeId": "ph"}}},
        "itemSnapshots": [{"lineNumber": 1, "taxCode": "UT", "extPriceFloat": 10, "unitPriceFloat": 2.5,
                           "extPrice": 999, "quantity": 4,
                           "integrationData": {"computerEaseDirect": {"costType": "M", "phaseCode": "100"}}}]},
      "modifiedOrderValues": {"total": 0, "taxExempt": false, "salesTax": null},
      "modifiedItems": [{"lineNumber": 1, "quantity": 0, "lumpSumItemIds": []}],
      "addedItems": [{"lineNumber": 2}]
    }
  })");
  ASSERT_EQ(d.Invoice.InvoiceItems.size(), 1u);
  EXPECT_EQ(d.Invoice.InvoiceItems[0].TaxCode, "ST");
  EXPECT_EQ(d.Invoice.InvoiceItems[0].OrderItems.at(0).LineNumber, 3);
  EXPECT_EQ(d.Invoice.Vendor.Code, "V1");
  // Must stop the test when the change order is missing, because the lines below dereference the
  // optional.
  ASSERT_TRUE(d.ChangeOrder.has_value());
  const OrderVersion& v = d.ChangeOrder->CompareVersion;
  // The JSON key is plain "number", while the field is called VersionNumber.
  EXPECT_EQ(v.VersionNumber, 2);
  EXPECT_EQ(v.OrderSnapshot.TaxCode.TaxPercent, 6);
  EXPECT_EQ(v.OrderSnapshot.IntegrationData.ComputerEaseDirect.PhaseCodeId, "ph");
  ASSERT_EQ(v.ItemSnapshots.size(), 1u);
  const ItemSnapshot& s = v.ItemSnapshots[0];
  EXPECT_EQ(s.TaxCodeCode, "UT");
  // The document gives both extPriceFloat 10 and extPrice 999, so reading the wrong key shows up
  // as 999.
  EXPECT_EQ(s.ExtPrice, 10) << "extPriceFloat, not extPrice";
  EXPECT_EQ(s.UnitPrice, 2.5);
  EXPECT_EQ(s.Quantity, 4);
  EXPECT_EQ(s.IntegrationData.ComputerEaseDirect.CostTypeCode, "M");
  EXPECT_EQ(s.IntegrationData.ComputerEaseDirect.PhaseCodeCode, "100");

  const ModifiedOrderValues& m = d.ChangeOrder->ModifiedOrderValues;
  // Comparing an optional with a plain value is true only if it holds that value, so this checks
  // presence and content at once. An absent total would not equal 0.0.
  EXPECT_EQ(m.Total, 0.0) << "a given zero is present";
  EXPECT_EQ(m.TaxExempt, false);
  EXPECT_FALSE(m.SalesTax.has_value()) << "null is absent";
  EXPECT_FALSE(m.TaxCode.has_value());
  const ChangeOrderItemChanges& mod = d.ChangeOrder->ModifiedItems.at(0);
  EXPECT_EQ(mod.Quantity, 0.0);
  EXPECT_FALSE(mod.UnitPrice.has_value());
  // An empty array counts as given: the optional is set and holds an empty list. A missing key
  // leaves it unset, so the two cases stay distinguishable.
  ASSERT_TRUE(mod.LumpSumItemIds.has_value());
  EXPECT_TRUE(mod.LumpSumItemIds->empty());
  EXPECT_FALSE(d.ChangeOrder->AddedItems.at(0).Quantity.has_value());
}

// "TITLE" fills Title because no exact key competes with it. For the number both spellings are
// present, and the exact one decides.
TEST(Payload, ExactKeyWinsOverAFoldedOne) {
  Data d = decodeOk(R"({"order": {"PurchaseOrderNumber": "upper", "purchaseOrderNumber": "exact", "TITLE": "t"}})");
  EXPECT_EQ(d.Order.PurchaseOrderNumber, "exact");
  EXPECT_EQ(d.Order.Title, "t");
}

// Pins the whole message, including the path. List positions count from 0, so a bad second line is
// items[1]. Scalar targets read "into field" and, when the value is a number, quote it; object
// targets read "into" and leave the number out.
TEST(Payload, ErrorsNameTheField) {
  struct Case {
    const char* doc;
    const char* want;
  };
  // The first two cases are numbers that do not fit int32: 1.5 has a fraction, and 4294967296 is 2
  // to the power of 32, beyond the maximum of 2147483647. Both must be refused rather than rounded
  // or wrapped.
  const Case cases[] = {
      {R"({"order": {"items": [{}, {"lineNumber": 1.5}]}})",
       "json: cannot unmarshal number 1.5 into field Data.order.items[1].lineNumber of type int32"},
      {R"({"order": {"items": [{"lineNumber": 4294967296}]}})",
       "json: cannot unmarshal number 4294967296 into field Data.order.items[0].lineNumber of type int32"},
      {R"({"order": {"total": "12"}})", "json: cannot unmarshal string into field Data.order.total of type float64"},
      {R"({"order": {"taxCode": "ST"}})", "json: cannot unmarshal string into Data.order.taxCode of type object"},
      {R"({"invoice": {"invoiceItems": [{"taxCode": {"code": "ST"}}]}})",
       "json: cannot unmarshal object into field Data.invoice.invoiceItems[0].taxCode of type string"},
      {R"({"attachments": {}})", "json: cannot unmarshal object into field Data.attachments of type array"},
      {R"({"agentData": {"enableAttachments": "yes"}})",
       "json: cannot unmarshal string into field Data.agentData.enableAttachments of type bool"},
      {R"("text")", "json: cannot unmarshal string into Data of type object"},
      // Lines are decoded as they are read; their errors still come in field order.
      {R"({"order": {"items": [{"lineNumber": 1.5}]}, "integrationData": 5})",
       "json: cannot unmarshal number into Data.integrationData of type object"},
      {R"({"order": {"items": [7]}})", "json: cannot unmarshal number into Data.order.items[0] of type object"},
      {R"({"changeOrder": {"baseVersion": {"itemSnapshots": [{}, {"taxCode": 1}]}}})",
       "json: cannot unmarshal number 1 into field Data.changeOrder.baseVersion.itemSnapshots[1].taxCode of type string"},
  };
  for (const Case& c : cases) {
    auto d = parseData(c.doc);
    // Ends the test at the first document that is wrongly accepted, since there would be no error
    // to read on the next line.
    ASSERT_FALSE(d) << c.doc;
    EXPECT_EQ(d.error().text(), c.want);
  }
  EXPECT_EQ(parseData("").error().text(), "unexpected end of JSON input") << "absent data";
  // For a document cut off in the middle only the refusal is checked, not its wording.
  EXPECT_FALSE(parseData("{\"order\": "));
}

TEST(Payload, ExactListKeyWinsToo) {
  // The exact "items" stands between two folded spellings, so neither "first wins" nor "last wins"
  // would pass. The 1.5 in the losing "Items" would be an error if it counted, so errors from a
  // list that loses must be dropped with it. For attachments the exact empty list replaces the
  // folded one with an element.
  Data d = decodeOk(R"({"order": {"Items": [{"lineNumber": 1.5}], "items": [{"lineNumber": 3}], "ITEMS": []},
                        "Attachments": [{"id": "a"}], "attachments": []})");
  ASSERT_EQ(d.Order.Items.size(), 1u);
  EXPECT_EQ(d.Order.Items[0].LineNumber, 3);
  EXPECT_TRUE(d.Attachments.empty());
}

// A document at the task size limit could hold tens of thousands of lines;
// the lists are refused while they are read, at the first line past the limit.
TEST(Payload, ListsPastTheirLimitsAreRefused) {
  // The override is a whole new TaskLimits: a member not named here takes its default, not the
  // value in force before.
  mavrel::testing::ScopedOverride limits(taskLimits(), TaskLimits{.maxDocumentLines = 2, .maxTaskAttachments = 1});
  struct Case {
    const char* doc;
    const char* want;  // empty: accepted
  };
  // A limit is the highest count still accepted: two lines and one attachment pass, one more of
  // either is refused. The line limit applies to each list shown here, and attachments have their
  // own. Elements count whatever they hold, as the bare numbers in lumpSumItems show.
  const Case cases[] = {
      {R"({"order": {"items": [{}, {}]}, "attachments": [{}]})", ""},
      {R"({"order": {"items": [{}, {}, {}]}})",
       "the document has more than 2 lines in Data.order.items (setting MaxDocumentLines)"},
      {R"({"order": {"lumpSumItems": [1, 2, 3]}})",
       "the document has more than 2 lines in Data.order.lumpSumItems (setting MaxDocumentLines)"},
      {R"({"invoice": {"invoiceItems": [{}, {}, {}]}})",
       "the document has more than 2 lines in Data.invoice.invoiceItems (setting MaxDocumentLines)"},
      {R"({"changeOrder": {"addedItems": [{}, {}, {}]}})",
       "the document has more than 2 lines in Data.changeOrder.addedItems (setting MaxDocumentLines)"},
      {R"({"changeOrder": {"compareVersion": {"itemSnapshots": [{}, {}, {}]}}})",
       "the document has more than 2 lines in Data.changeOrder.compareVersion.itemSnapshots (setting MaxDocumentLines)"},
      {R"({"attachments": [{}, {}]})",
       "the task has more than 1 attachments in Data.attachments (setting MaxTaskAttachments)"},
      // Refused before the rest is read: the broken end is never reached.
      {R"({"order": {"items": [{}, {}, {}, )", "the document has more than 2 lines in Data.order.items (setting MaxDocumentLines)"},
  };
  for (const Case& c : cases) {
    auto d = parseData(c.doc);
    // An accepted document is mapped to the empty text, so one comparison serves both outcomes;
    // error() is read only on refusal.
    EXPECT_EQ(d ? "" : d.error().text(), c.want) << c.doc;
  }
}

TEST(Payload, TaskResults) {
  Task t;
  t.Id = "t1";
  // The failure text belongs in the fifth member of Result, and the other text members stay empty.
  EXPECT_EQ(t.NewFailedTask("boom"), (Result{"t1", "FAILED", "", "", "boom", ""}));
  EXPECT_EQ(t.NewSuccess(), (Result{"t1", "SUCCESS", "", "", "", ""}));
}

}  // namespace
}  // namespace mavrel::computerease
