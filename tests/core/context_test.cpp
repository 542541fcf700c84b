#include "core/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace mavrel {
namespace {

TEST(Context, CancelEndsChildrenAndRunsCallbacksOnce) {
  auto [parent, cancelParent] = Context::withCancel(Context::background());
  auto [child, cancelChild] = Context::withCancel(parent);
  std::atomic<int> calls{0};
  auto sub = child.onDone([&] { ++calls; });
  EXPECT_FALSE(child.done());
  cancelParent();
  cancelParent();
  EXPECT_TRUE(child.done());
  EXPECT_EQ(child.err().text(), "context canceled");
  EXPECT_EQ(calls.load(), 1);
  cancelChild();
}

TEST(Context, DeadlineEndsWaits) {
  auto [ctx, cancel] = Context::withTimeout(Context::background(), 20ms);
  EXPECT_FALSE(ctx.waitFor(10s));
  EXPECT_TRUE(ctx.err().is(Context::deadlineExceededError()));
  EXPECT_EQ(ctx.err().text(), "context deadline exceeded");
}

TEST(Context, DeadlineFiresCallbacksWithNoOneAsking) {
  // A subscriber that only listens (a curl poll, a condition wait) must hear
  // of a passed deadline by itself.
  std::promise<Context::Clock::time_point> fired;
  const auto start = Context::Clock::now();
  auto [ctx, cancel] = Context::withTimeout(Context::background(), 50ms);
  auto sub = ctx.onDone([&] { fired.set_value(Context::Clock::now()); });
  auto when = fired.get_future();
  ASSERT_EQ(when.wait_for(5s), std::future_status::ready) << "onDone never ran";
  const auto late = when.get() - start;
  EXPECT_GE(late, 50ms);
  EXPECT_LT(late, 250ms) << "fired long after the deadline";
  // A cancelled context's pending deadline does not fire again.
  auto [early, cancelEarly] = Context::withTimeout(Context::background(), 30ms);
  std::atomic<int> calls{0};
  auto sub2 = early.onDone([&] { ++calls; });
  cancelEarly();
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(early.err().text(), "context canceled");
}

TEST(Context, MergeEndsWhenEitherParentEnds) {
  for (int which = 0; which < 2; ++which) {
    auto [a, cancelA] = Context::withCancel(Context::background());
    auto [b, cancelB] = Context::withCancel(Context::background());
    auto [m, stop] = Context::merge(a, b);
    std::thread t([&, which] { which == 0 ? cancelA() : cancelB(); });
    EXPECT_FALSE(m.waitFor(10s));
    t.join();
    stop();
  }
}

TEST(Context, MergeEndsWithEitherSideOrItsStop) {
  auto [a, cancelA] = Context::withCancel(Context::background());
  auto [b, cancelB] = Context::withCancel(Context::background());
  auto [m1, stop1] = Context::merge(a, b);
  auto [m2, stop2] = Context::merge(a, b);
  auto [m3, stop3] = Context::merge(Context::background(), b);
  EXPECT_FALSE(m1.done());
  stop3();
  EXPECT_TRUE(m3.done());
  cancelB();
  EXPECT_TRUE(m1.done());
  EXPECT_TRUE(m2.done());
  EXPECT_FALSE(a.done());
  stop1();
  stop2();
  cancelA();
}

TEST(Context, UnsubscribedCallbackNeverRuns) {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  bool ran = false;
  {
    auto sub = ctx.onDone([&] { ran = true; });
  }
  cancel();
  EXPECT_FALSE(ran);
}

TEST(SleepCtx, ZeroPauseReportsOnlyAnEndedContext) {
  EXPECT_TRUE(sleepCtx(Context::background(), 0s).ok());
  auto [ctx, cancel] = Context::withCancel(Context::background());
  cancel();
  EXPECT_EQ(sleepCtx(ctx, 0s).text(), "context canceled");
  EXPECT_EQ(sleepCtx(ctx, 1h).text(), "context canceled");
  EXPECT_TRUE(sleepCtx(Context::background(), 1ms).ok());
}

}  // namespace
}  // namespace mavrel
