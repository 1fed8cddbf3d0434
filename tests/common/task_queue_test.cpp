// TaskQueue: one worker runs the tasks in the order given, several run them
// side by side, a task's exception reaches its future, and the destructor
// runs every task still queued before it returns.
#include "common/task_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

TEST(TaskQueue, OneWorkerKeepsTheOrderAndResultsComeBack) {
  std::vector<int> order;  // touched by the one worker only
  std::vector<std::future<int>> results;
  {
    TaskQueue queue(1);
    for (int i = 0; i < 200; ++i) {
      results.push_back(queue.Submit([&order, i] {
        if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        order.push_back(i);
        return i * i;
      }));
    }
    for (int i = 0; i < 200; ++i) EXPECT_EQ(results[i].get(), i * i);
  }
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
}

TEST(TaskQueue, SeveralWorkersRunSideBySide) {
  TaskQueue queue(2);
  std::atomic<int> arrived{0};
  // Each task waits for the other: they finish only if both run at once.
  auto meet = [&arrived] {
    ++arrived;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (arrived < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    return arrived.load() >= 2;
  };
  std::future<bool> first = queue.Submit(meet);
  std::future<bool> second = queue.Submit(meet);
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
}

TEST(TaskQueue, ExceptionsReachTheFutureAndQueuedTasksRunBeforeTheEnd) {
  std::atomic<int> ran{0};
  std::future<void> failing;
  {
    TaskQueue queue(1);
    failing = queue.Submit([]() -> void { throw std::runtime_error("task failed"); });
    for (int i = 0; i < 100; ++i) {
      queue.Submit([&ran] {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        ++ran;
      });
    }
  }  // futures of the queued tasks dropped: the tasks still run
  EXPECT_EQ(ran.load(), 100);
  EXPECT_THROW(failing.get(), std::runtime_error);
}

}  // namespace
