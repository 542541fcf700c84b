#include "core/json.h"

#include <gtest/gtest.h>

namespace mavrel {
namespace {

std::string nested(size_t depth, const std::string& open = "[", const std::string& close = "]") {
  std::string s;
  s.reserve(depth * (open.size() + close.size()));
  for (size_t i = 0; i < depth; ++i) s += open;
  for (size_t i = 0; i < depth; ++i) s += close;
  return s;
}

TEST(JsonDepth, DeeperThan256LevelsIsRefusedWithoutBuildingIt) {
  struct Case {
    std::string name, text;
    bool ok;
  } cases[] = {
      {"arrays 256", nested(256), true},
      {"arrays 257", nested(257), false},
      {"objects 257", "{\"a\":" + nested(256, "{\"a\":", "}") + "1}", false},
      {"mixed 1M", nested(1'000'000, "[{\"k\":", "}]"), false},
      {"brackets inside strings do not count", "[\"" + std::string(1000, '[') + "\\\"[\"]", true},
  };
  for (const auto& c : cases) {
    auto doc = json::parse(c.text);
    EXPECT_EQ(doc.ok(), c.ok) << c.name << ": " << (doc.ok() ? "" : doc.error().text());
    if (!c.ok) {
      EXPECT_EQ(doc.error().text(), "json: nesting exceeds 256 levels") << c.name;
      EXPECT_TRUE(doc.error().is(json::errTooDeep())) << c.name;
    }
  }
}

// A number beyond a double is an untrusted task's error, not an exception through the task loop.
TEST(JsonParse, NumberOutOfRangeIsAnErrorNotAThrow) {
  auto doc = json::parse(R"({"id":"1","n":1e400})");
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().text().rfind("json: ", 0), 0u) << doc.error().text();
  EXPECT_NE(doc.error().text().find("1e400"), std::string::npos) << doc.error().text();
}

TEST(JsonDepth, TopLevelScalarsOfADeepDocument) {
  std::string deep = R"({"id":"t-1","type":"INSERT","data":)" + nested(1'000'000) + R"(,"n":2})";
  Json top = json::topLevelScalars(deep);
  ASSERT_TRUE(top.is_object());
  EXPECT_EQ(top, Json::parse(R"({"id":"t-1","type":"INSERT","n":2})"));
  EXPECT_TRUE(json::topLevelScalars("[1]").is_null());
  EXPECT_TRUE(json::topLevelScalars("{broken").is_null());
}

TEST(JsonField, CaseInsensitiveWithExactMatchWinning) {
  auto doc = json::parse(R"({"ID":"upper","id":"exact","Other":null})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(*json::field(*doc, "id"), "exact");
  EXPECT_EQ(*json::field(*doc, "ID"), "upper") << "exact match wins over a later folded one";
  EXPECT_EQ(json::field(*doc, "other"), nullptr) << "null counts as absent";
  EXPECT_EQ(json::field(*doc, "missing"), nullptr);
}

TEST(JsonDecoder, ZeroValuesOptionalsAndIntegerChecks) {
  auto doc = json::parse(R"({"name":"x","count":3,"ratio":1.5,"flag":true,"gone":null})");
  ASSERT_TRUE(doc);
  json::Decoder d(*doc, "Rec");
  std::string name, gone = "kept";
  int32_t count = 0;
  std::optional<double> ratio, absent;
  bool flag = false;
  d.text("NAME", name);
  d.text("gone", gone);
  d.int32("count", count);
  d.number("ratio", ratio);
  d.number("absent", absent);
  d.boolean("flag", flag);
  EXPECT_TRUE(d.error().ok());
  EXPECT_EQ(name, "x");
  EXPECT_EQ(gone, "kept");
  EXPECT_EQ(count, 3);
  EXPECT_EQ(ratio, 1.5);
  EXPECT_FALSE(absent.has_value());
  EXPECT_TRUE(flag);

  int32_t bad = 0;
  d.int32("ratio", bad);
  EXPECT_EQ(d.error().text(), "json: cannot unmarshal number 1.5 into field Rec.ratio of type int32");
}

TEST(JsonDecoder, RefusesWrongKindsAndOutOfRange) {
  auto doc = json::parse(R"({"big":4294967296,"s":5})");
  ASSERT_TRUE(doc);
  {
    json::Decoder d(*doc, "R");
    int32_t x;
    d.int32("big", x);
    EXPECT_TRUE(d.error().failed());
  }
  {
    json::Decoder d(*doc, "R");
    std::string s;
    d.text("s", s);
    EXPECT_EQ(d.error().text(), "json: cannot unmarshal number 5 into field R.s of type string");
  }
  EXPECT_FALSE(json::parse("not json"));
}

}  // namespace
}  // namespace mavrel
