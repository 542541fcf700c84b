// The metrics text: label values that would break the format are escaped, the
// histogram's buckets add up, and the kinds a cloud can make up stay bounded.
#include "metrics/exposition.h"

#include <gtest/gtest.h>

namespace mavrel::metrics {
namespace {

// The newline row pairs a real line break with a raw literal holding a backslash and an n: a line
// break inside a label would split the metric line.
TEST(Exposition, LabelValuesAreEscaped) {
  struct Case {
    const char* name;
    const char* value;
    const char* written;
  } cases[] = {
      {"plain", "PURCHASE_ORDER", "PURCHASE_ORDER"},
      {"a quote", R"(a"b)", R"(a\"b)"},
      {"a backslash", R"(a\b)", R"(a\\b)"},
      {"a newline", "a\nb", R"(a\nb)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(labelValue(c.value), c.written);
  }
}

TEST(Exposition, BucketsAreCumulativeAndKindsStayBounded) {
  Exposed e;
  e.tasks.add("QUERY", "SUCCESS", 0.05);
  e.tasks.add("QUERY", "SUCCESS", 3);
  e.tasks.add("PURCHASE_ORDER", "FAILED", 400);
  // QUERY and PURCHASE_ORDER already take two of the kMaxKinds places, so kMaxKinds - 2 made-up
  // types keep their names and the remaining 7 of kMaxKinds + 5 are counted as "other".
  for (size_t i = 0; i < TaskTally::kMaxKinds + 5; ++i) e.tasks.add("MADE_UP_" + std::to_string(i), "FAILED", 1);
  const std::string text = exposition(e);
  // The rows for 5 and 300 stop before the number because their counts grow with kMaxKinds; at 0.1
  // only the 0.05 task counts.
  for (const char* line : {R"(mavrel_task_duration_seconds_bucket{le="0.1"} 1)",
                           R"(mavrel_task_duration_seconds_bucket{le="5"} )",
                           R"(mavrel_task_duration_seconds_bucket{le="300"} )",
                           R"(mavrel_tasks_total{type="QUERY",result="SUCCESS"} 2)",
                           R"(mavrel_tasks_total{type="other",result="FAILED"} 7)"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  // The 400 second task exceeds the 300 bound but still counts here.
  EXPECT_NE(text.find("mavrel_task_duration_seconds_bucket{le=\"+Inf\"} " +
                      std::to_string(3 + TaskTally::kMaxKinds + 5)),
            std::string::npos);
  EXPECT_EQ(text.find("MADE_UP_" + std::to_string(TaskTally::kMaxKinds)), std::string::npos) << text;
}

}  // namespace
}  // namespace mavrel::metrics
