// The three strategies of ParallelForEach: which threads run the items, that
// every item runs exactly once, and that it returns only when all are done.
#include "engines/parallel_for_each.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Record {
  std::mutex mutex;
  std::multiset<int> items;
  std::set<std::thread::id> threads;
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
};

// Runs the routine over 0..count-1 and records who ran what.
void RunRecorded(Record& record, size_t count, uint32_t threads) {
  std::vector<int> list;
  for (size_t i = 0; i < count; ++i) list.push_back(static_cast<int>(i));
  ParallelForEach(list, threads, [&record](const int& item) {
    const int now = ++record.running;
    int peak = record.peak.load();
    while (now > peak && !record.peak.compare_exchange_weak(peak, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    {
      std::lock_guard<std::mutex> lock(record.mutex);
      record.items.insert(item);
      record.threads.insert(std::this_thread::get_id());
    }
    --record.running;
  });
}

TEST(ParallelForEach, ThreadsUsedPerStrategy) {
  struct Case {
    size_t items;
    uint32_t threads;
    size_t expectedthreads;  // distinct threads that ran items
    bool oncaller;           // all on the calling thread
  };
  const Case cases[] = {
      {0, 1, 0, true},  {0, 8, 0, true},    // empty: nothing runs
      {1, 8, 1, true},  {1, 1, 1, true},    // one item: the caller
      {5, 1, 1, true},                      // one thread: the caller, in order
      {5, 2, 2, false}, {40, 3, 3, false},  // pool of exactly t workers
      {3, 8, 3, false}, {4, 4, 4, false},   // a thread per item
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("items " + std::to_string(c.items) + ", threads " + std::to_string(c.threads));
    Record record;
    RunRecorded(record, c.items, c.threads);
    std::multiset<int> expected;
    for (size_t i = 0; i < c.items; ++i) expected.insert(static_cast<int>(i));
    EXPECT_EQ(record.items, expected);    // every item exactly once
    EXPECT_EQ(record.running.load(), 0);  // all finished before the return
    if (c.oncaller) {
      EXPECT_LE(record.threads.size(), 1u);
      if (!record.threads.empty()) {
        EXPECT_EQ(*record.threads.begin(), std::this_thread::get_id());
      }
    } else {
      EXPECT_EQ(record.threads.count(std::this_thread::get_id()), 0u);
      EXPECT_LE(record.threads.size(), c.expectedthreads);
      EXPECT_LE(record.peak.load(), static_cast<int>(c.expectedthreads));
    }
  }
}

TEST(ParallelForEach, PerItemThreadsRunAtOnce) {
  // Three items on eight threads must all be running together: each waits
  // until the other two have started.
  std::atomic<int> started{0};
  std::vector<int> list{1, 2, 3};
  ParallelForEach(list, 8, [&started](const int&) {
    ++started;
    while (started.load() < 3) std::this_thread::yield();
  });
  EXPECT_EQ(started.load(), 3);
}

TEST(ParallelForEach, PoolWorkersShareTheItems) {
  // Two workers and five items: a long first item keeps one worker busy while
  // the other goes on through the rest of the list.
  std::mutex mutex;
  std::vector<std::pair<std::thread::id, int>> order;
  std::vector<std::string> list{"long", "b", "c", "d", "e"};
  std::atomic<bool> restdone{false};
  std::atomic<int> rest{0};
  ParallelForEach(list, 2, [&](const std::string& item) {
    if (item == "long") {
      while (!restdone.load()) std::this_thread::yield();
    } else if (++rest == 4) {
      restdone = true;
    }
    std::lock_guard<std::mutex> lock(mutex);
    order.emplace_back(std::this_thread::get_id(), item[0]);
  });
  ASSERT_EQ(order.size(), 5u);
  EXPECT_EQ(order.back().second, 'l');
  for (size_t i = 0; i + 1 < order.size(); ++i) EXPECT_NE(order[i].first, order.back().first);
}

TEST(ParallelForEach, AnEscapingExceptionIsRethrownAfterEveryItem) {
  for (uint32_t threads : {1u, 2u, 16u}) {
    SCOPED_TRACE(threads);
    std::atomic<int> done{0};
    std::vector<int> list{0, 1, 2, 3, 4, 5};
    EXPECT_THROW(ParallelForEach(list, threads,
                                 [&done](const int& item) {
                                   if (item == 2) throw std::runtime_error("task failed");
                                   ++done;
                                 }),
                 std::runtime_error);
    EXPECT_EQ(done.load(), 5);
  }
}

}  // namespace
