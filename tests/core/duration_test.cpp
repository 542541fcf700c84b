#include "core/duration.h"

#include <gtest/gtest.h>

namespace mavrel {
namespace {

TEST(FormatDuration, CompactUnitForm) {
  struct Case {
    Duration d;
    const char* want;
  } cases[] = {
      {0s, "0s"},
      {5s, "5s"},
      {80s, "1m20s"},
      {300s, "5m0s"},
      {3600s, "1h0m0s"},
      {1500ms, "1.5s"},
      {300ms, "300ms"},
      {1500ns, "1.5µs"},
      {12ns, "12ns"},
      {90s, "1m30s"},
      {Duration(1'000'000'001), "1.000000001s"},
      {-5s, "-5s"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDuration(c.d), c.want);
}

}  // namespace
}  // namespace mavrel
