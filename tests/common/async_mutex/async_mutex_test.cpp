/*
 * Tests AsyncMutex, whose lock() takes a runtime and a continuation that is run with a Guard once
 * the lock is free. The lock stays held while any copy of the Guard is alive. One test shows that
 * queued waiters do not occupy the runtime's worker and run in the order they asked. The other
 * shows that a Guard copy that outlives its continuation still blocks the next lock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include "common/async_mutex.hpp"

namespace {

using common::AsyncMutex;
using namespace std::chrono_literals;

// Only a hang reaches this.
constexpr auto kHang = 10s;

TEST(AsyncMutex, WaitersHoldNoWorkerAndRunInTheOrderAsked) {
  common::TaskRuntime runtime(1, 1);
  AsyncMutex mutex;
  std::promise<AsyncMutex::Guard> first;
  // The Guard is passed out through a promise and kept in an optional, so reset() below is what
  // releases the lock.
  mutex.lock(runtime, [&](AsyncMutex::Guard guard) { first.set_value(guard); });
  auto future = first.get_future();
  ASSERT_EQ(future.wait_for(kHang), std::future_status::ready);
  std::optional<AsyncMutex::Guard> held = future.get();

  std::mutex order_mutex;
  std::vector<int> order;
  std::promise<void> all_ran;
  // Twenty continuations queue behind the held lock; each records its index under order_mutex.
  for (int i = 0; i < 20; ++i)
    mutex.lock(runtime, [&, i](AsyncMutex::Guard) {
      std::lock_guard lock(order_mutex);
      order.push_back(i);
      if (i == 19) all_ran.set_value();
    });
  // Twenty wait, and the runtime's one worker still takes other work.
  std::promise<void> other;
  // This task can complete only if no waiter is occupying the single worker.
  runtime.spawn([&] { other.set_value(); });
  ASSERT_EQ(other.get_future().wait_for(kHang), std::future_status::ready);
  {
    std::lock_guard lock(order_mutex);
    EXPECT_TRUE(order.empty()) << "nobody ran while the lock was held";
  }

  // Dropping the last Guard lets the waiters run, and they must run in the order 0 to 19.
  held.reset();
  ASSERT_EQ(all_ran.get_future().wait_for(kHang), std::future_status::ready);
  std::vector<int> expected;
  for (int i = 0; i < 20; ++i) expected.push_back(i);
  EXPECT_EQ(order, expected);
  runtime.shutdown();
}

TEST(AsyncMutex, ACopyOfTheGuardKeepsTheLock) {
  common::TaskRuntime runtime(3, 1);
  AsyncMutex mutex;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> copy_taken;
  mutex.lock(runtime, [&](AsyncMutex::Guard guard) {
    // The continuation ends, but a task on another worker keeps a copy.
    runtime.spawn([guard, released] { released.wait(); });
    copy_taken.set_value();
  });
  ASSERT_EQ(copy_taken.get_future().wait_for(kHang), std::future_status::ready);
  std::promise<void> second;
  auto second_ran = second.get_future();
  mutex.lock(runtime, [&](AsyncMutex::Guard) { second.set_value(); });
  // A zero wait shows only that the second lock has not run yet, while the copy still lives.
  EXPECT_NE(second_ran.wait_for(0s), std::future_status::ready);
  // Resolving the future lets the task finish and drop its copy, which frees the lock for the
  // second continuation.
  release.set_value();
  EXPECT_EQ(second_ran.wait_for(kHang), std::future_status::ready);
  runtime.shutdown();
}

}  // namespace
