#include "config/sql_limits.h"

#include <gtest/gtest.h>

#include "testing/capture.h"

namespace mavrel::config {
namespace {

TEST(SqlLimits, WholeSecondsOrIgnoredWithALine) {
  struct Case {
    const char* value;  // null: absent
    int want;
    bool logged;
  } cases[] = {{nullptr, 0, false}, {"", 0, false},  {"0", 0, false},    {"30", 30, false},
               {"-5", 0, true},     {"1.5", 0, true}, {"soon", 0, true}, {"99999999999", 0, true}};
  for (const auto& c : cases) {
    config::Config cfg;
    if (c.value) {
      cfg.DBQueryTimeout = c.value;
      cfg.DBLoginTimeout = c.value;
    }
    testing::CaptureOutput out;
    SqlLimits l = sqlLimits(cfg);
    EXPECT_EQ(l.queryTimeoutSeconds, c.want) << (c.value ? c.value : "(absent)");
    EXPECT_EQ(l.loginTimeoutSeconds, c.want) << (c.value ? c.value : "(absent)");
    EXPECT_EQ(out.logLines().size(), c.logged ? 2u : 0u) << (c.value ? c.value : "(absent)");
  }
}

}  // namespace
}  // namespace mavrel::config
