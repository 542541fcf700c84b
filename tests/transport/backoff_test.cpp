#include "transport/backoff.h"

#include <gtest/gtest.h>

#include <thread>

namespace mavrel::transport {
namespace {

using namespace std::chrono_literals;

TEST(BackoffDuration, StaysWithinTheDoubledCappedBound) {
  struct Case {
    int attempt;
    Duration base, cap, bound;
  } cases[] = {
      {0, 0s, 0s, 1s},       {1, 0s, 0s, 2s},     {5, 1s, 60s, 32s},   {6, 1s, 60s, 60s},
      {10, 1s, 60s, 60s},    {3, 10s, 25s, 25s},  {-4, 1s, 60s, 1s},   {2, -1s, -1s, 4s},
      {1000, 1s, Duration::max(), Duration::max()},  // a doubling that would overflow takes the cap
  };
  for (const auto& c : cases) {
    Duration largest = 0s;
    for (int i = 0; i < 2000; ++i) {
      Duration d = backoffDuration(c.attempt, c.base, c.cap);
      ASSERT_GE(d, 0s);
      ASSERT_LE(d, c.bound) << "attempt " << c.attempt;
      largest = std::max(largest, d);
    }
    // Uniform over the whole range: some draw lands in its upper half.
    EXPECT_GT(largest, c.bound / 2) << "attempt " << c.attempt;
  }
}

TEST(BackoffDuration, SharedGeneratorIsSafeAcrossThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 1000; ++i) EXPECT_LE(backoffDuration(i % 8, 1s, 60s), 60s);
    });
  }
  for (auto& t : threads) t.join();
}

TEST(SleepCtx, ZeroPauseReportsOnlyAnEndedContext) {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  EXPECT_TRUE(sleepCtx(ctx, 0s).ok());
  EXPECT_TRUE(sleepCtx(ctx, -1s).ok());
  cancel();
  EXPECT_EQ(sleepCtx(ctx, 0s).text(), "context canceled");
  EXPECT_EQ(sleepCtx(ctx, 1h).text(), "context canceled");
}

}  // namespace
}  // namespace mavrel::transport
