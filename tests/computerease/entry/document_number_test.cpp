// The number a task line and the live status name before a document is
// decoded must be the one the writer later records.
#include "computerease/entry/document_number.h"

#include <gtest/gtest.h>

namespace mavrel::computerease {
namespace {

// One document still in its JSON text, with the entity type that decides where its number is
// looked up. An empty want means the call gives an empty string: a missing or unusable number is
// no error here.
struct NumberCase {
  const char* name;
  const char* integration;
  const char* entity;
  const char* data;
  const char* want;
};

class DocumentNumber : public ::testing::TestWithParam<NumberCase> {};

// The data goes into the task as raw text and nothing is decoded first, which is the state a task
// is in when its status line needs the number.
TEST_P(DocumentNumber, IsReadWithoutDecodingTheDocument) {
  const NumberCase& c = GetParam();
  task::Task t;
  t.IntegrationType = c.integration;
  t.EntityType = c.entity;
  t.Data = c.data;
  EXPECT_EQ(documentNumberOf(t), c.want);
}

// The entity type picks the key. Both order types read order.purchaseOrderNumber, so the change
// order gives PO-2 and not the X beside it, while an invoice reads invoice.invoiceNumber and gives
// INV-9 although its order carries PO-3. A value of the wrong JSON type, such as the number 17 or
// a string in place of the order object, gives an empty string, as does empty data.
INSTANTIATE_TEST_SUITE_P(
    Cases, DocumentNumber,
    ::testing::Values(
        NumberCase{"PurchaseOrder", "computerEaseDirect", "PURCHASE_ORDER",
                   R"({"order":{"orderItems":[{"x":1}],"purchaseOrderNumber":"PO-1"}})", "PO-1"},
        NumberCase{"ChangeOrderByItsOrder", "computerEaseDirect", "CHANGE_ORDER",
                   R"({"changeOrder":{"purchaseOrderNumber":"X"},"order":{"purchaseOrderNumber":"PO-2"}})", "PO-2"},
        NumberCase{"InvoiceByItsOwnNumber", "computerEaseDirect", "INVOICE",
                   R"({"order":{"purchaseOrderNumber":"PO-3"},"invoice":{"invoiceNumber":"INV-9"}})", "INV-9"},
        // Keys match without regard to case, and a repeated key keeps its last value, as decoding does.
        NumberCase{"KeysInAnotherCase", "computerEaseDirect", "PURCHASE_ORDER",
                   R"({"Order":{"PurchaseOrderNumber":"PO-4"}})", "PO-4"},
        NumberCase{"RepeatedKeyKeepsTheLast", "computerEaseDirect", "PURCHASE_ORDER",
                   R"({"order":{"purchaseOrderNumber":"old","purchaseOrderNumber":"PO-5"}})", "PO-5"},
        NumberCase{"EscapedText", "computerEaseDirect", "PURCHASE_ORDER",
                   R"({"order":{"purchaseOrderNumber":"PO-\"6\""}})", "PO-\"6\""},
        NumberCase{"InventoryWithoutOrder", "computerEaseDirect", "INVENTORY_ADJUSTMENT", R"({"agentData":{}})", ""},
        NumberCase{"NumberIsNotText", "computerEaseDirect", "PURCHASE_ORDER",
                   R"({"order":{"purchaseOrderNumber":17}})", ""},
        NumberCase{"OrderIsNotAnObject", "computerEaseDirect", "PURCHASE_ORDER", R"({"order":"PO-7"})", ""},
        NumberCase{"NoData", "computerEaseDirect", "PURCHASE_ORDER", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mavrel::computerease
