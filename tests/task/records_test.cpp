/*
 * Checks both ends of a task's life as JSON: a Result written by toJson, and a request body read
 * by parseTask into a Task whose data stays raw JSON text. The failed result built from a task
 * links the two.
 */
#include "task/records.h"

#include <gtest/gtest.h>

namespace mavrel::task {
namespace {

TEST(ResultJson, CompactKeysInOrderWithOptionalFieldsLeftOut) {
  // An empty errorMessage is still written, while empty externalId and supportedVersions are left
  // out.
  Result r{"t1", "SUCCESS", "", "", "", "v1.2.3"};
  EXPECT_EQ(toJson(r), R"({"id":"t1","result":"SUCCESS","errorMessage":"","version":"v1.2.3"})");
  r.ExternalId = "x";
  r.SupportedVersions = "13.0";
  r.ErrorMessage = "bad \"quote\"";
  EXPECT_EQ(toJson(r),
            R"({"id":"t1","result":"SUCCESS","externalId":"x","supportedVersions":"13.0","errorMessage":"bad \"quote\"","version":"v1.2.3"})");
}

// Unknown keys are skipped, and a null downloadUrl leaves the field empty.
TEST(TaskDecoding, KeysIgnoreCaseAndDataKeepsItsJson) {
  auto t = parseTask(R"({"ID":"1","Type":"INSERT","clientid":"c","data":{"a":[1,2]},"commands":{"inserts":["x"],"reverts":["y"]},
                        "attachments":[{"id":"a","name":"n","url":"u"}],"unknown":5,"downloadUrl":null})");
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(t->Id, "1");
  EXPECT_EQ(t->Type, "INSERT");
  EXPECT_EQ(t->ClientId, "c");
  EXPECT_EQ(t->Data, R"({"a":[1,2]})");
  EXPECT_EQ(t->Commands.Inserts, std::vector<std::string>{"x"});
  EXPECT_EQ(t->Commands.Reverts, std::vector<std::string>{"y"});
  ASSERT_EQ(t->Attachments.size(), 1u);
  EXPECT_EQ(t->Attachments[0].Url, "u");
  EXPECT_EQ(t->DownloadUrl, "");
}

// `data` is copied from the text rather than rebuilt from parsed JSON; it
// reads as the same document, without blanks.
TEST(TaskDecoding, DataIsTheMembersTextWithoutBlanks) {
  struct Case {
    const char* body;
    const char* want;
  };
  const Case cases[] = {
      {R"({"data" : { "a" : [ 1 , 2 ] ,
                      "s" : "two  blanks, \"quoted\" \u00e9" } })",
       R"({"a":[1,2],"s":"two  blanks, \"quoted\" \u00e9"})"},
      {R"({"Data": {"x": 1}, "DATA": {"x": 2}})", R"({"x":2})"},
      {R"({"Data": {"x": 1}, "data": {"x": 2}, "DATA": {"x": 3}})", R"({"x":2})"},
      {R"({"data": {"x": 1}, "data": {"x": 2}})", R"({"x":2})"},
      {R"({"d\u0061ta": "escaped name"})", R"("escaped name")"},
      {R"({"data": null})", ""},
      {R"({"id": "1"})", ""},
      {R"({"data": 12.50})", "12.50"},
  };
  for (const Case& c : cases) {
    auto t = parseTask(c.body);
    ASSERT_TRUE(t) << c.body << ": " << t.error().text();
    EXPECT_EQ(t->Data, c.want) << c.body;
  }
  // Column 30 counts from the start of the whole body, not from the start of data.
  EXPECT_EQ(parseTask(R"({"id": "1", "data": {"a": [1,}})").error().text(),
            "json: parse error at line 1, column 30: syntax error while parsing value - unexpected '}'; expected '[', '{', or a literal")
      << "the part left out of the parse is still checked";
}

TEST(TaskDecoding, WrongKindsAreErrors) {
  EXPECT_FALSE(parseTask(R"({"id":5})"));
  EXPECT_FALSE(parseTask(R"([1,2])"));
  EXPECT_FALSE(parseTask("not json"));
  EXPECT_FALSE(parseTask(R"({"commands":{"inserts":"x"}})"));
}

TEST(FailedResult, CarriesIdAndMessageOnly) {
  Task t;
  t.Id = "7";
  t.Command = "SELECT 1";
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(t.NewFailedTask("boom"), (Result{"7", "FAILED", "", "", "boom", ""}));
}

}  // namespace
}  // namespace mavrel::task
